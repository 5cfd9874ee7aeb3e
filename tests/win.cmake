qwn_add_test(test_WinPaths SOURCES test_WinPaths.cpp LIBS platform_win)
qwn_add_test(test_WinFile SOURCES test_WinFile.cpp LIBS platform_win)
qwn_add_test(test_WinFind SOURCES test_WinFind.cpp LIBS platform_win)
qwn_add_test(test_WinDelete SOURCES test_WinDelete.cpp LIBS platform_win)
