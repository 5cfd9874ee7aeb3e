# The settings window of both programs and its settings file.
qwn_add_test(test_Unit4 SOURCES test_Unit4.cpp LIBS scanner_core)
