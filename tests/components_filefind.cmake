# File walker.
qwn_add_test(test_FileFind SOURCES test_FileFind.cpp LIBS components)
