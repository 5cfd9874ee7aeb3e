# The per-file check and the platform pieces it calls: hex view, size query and shell start,
# thread components, heuristic matcher, scanning window.
qwn_add_test(test_HexView SOURCES test_HexView.cpp LIBS platform_hexview)
qwn_add_test(test_Jcl SOURCES test_Jcl.cpp LIBS platform_jcl)
qwn_add_test(test_Heuristics SOURCES test_Heuristics.cpp LIBS scanner_core)
qwn_add_test(test_BMDThread SOURCES test_BMDThread.cpp LIBS platform_bmdthread)
qwn_add_test(test_Unit3 SOURCES test_Unit3.cpp LIBS scanner_core)
qwn_add_test(test_ScanForm SOURCES test_ScanForm.cpp LIBS scanner_core)
qwn_add_test(test_CheckBoundary SOURCES test_CheckBoundary.cpp LIBS scanner_core)
