# Whether an open file's bytes are still those it held when it was watched.
qwn_add_test(test_ContentWatch SOURCES test_ContentWatch.cpp LIBS platform_win)
