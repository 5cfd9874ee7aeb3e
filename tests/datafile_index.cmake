# Scans against data files answered from the index of their bytes.
qwn_add_test(test_DataFileIndex SOURCES test_DataFileIndex.cpp LIBS scanner_core)
