# The monitor program doxu end to end: its windows, watchers, checks, tray menu and schedule run.
qwn_add_test(test_DoxuEndToEnd SOURCES test_DoxuEndToEnd.cpp LIBS monitor_doxu)
