# Whether an open file's bytes, or a folder's entries, are still those of when they were watched.
qwn_add_test(test_ContentWatch SOURCES test_ContentWatch.cpp LIBS platform_win)
