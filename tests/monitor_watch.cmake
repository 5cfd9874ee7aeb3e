# The change notification of the win layer and the directory watcher.
qwn_add_test(test_ChangeNotify SOURCES test_ChangeNotify.cpp LIBS platform_win components)
qwn_add_test(test_DirMonitor SOURCES test_DirMonitor.cpp LIBS monitor_watch components)
