# Data files of both programs: paths, key, coded texts, byte windows, and the test maker of them.
qwn_add_test(test_DataFiles SOURCES test_DataFiles.cpp LIBS scanner_core)
