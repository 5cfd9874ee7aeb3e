# Mapped files: whether an identity still tells a file's contents.
qwn_add_test(test_WinMapping SOURCES test_WinMapping.cpp LIBS platform_win)
