# The program qwn: main window, target choice and scan run, results window, the program as a
# whole, and the headless scan driver over the demo folder.
qwn_add_test(test_Unit1 SOURCES test_Unit1.cpp LIBS qwn_forms)
qwn_add_test(test_Unit2 SOURCES test_Unit2.cpp LIBS qwn_forms)
qwn_add_test(test_Unit5 SOURCES test_Unit5.cpp LIBS qwn_forms)
qwn_add_test(test_QwnEndToEnd SOURCES test_QwnEndToEnd.cpp LIBS qwn_forms)
qwn_add_test(test_ScanDriver SOURCES test_ScanDriver.cpp LIBS qwn_forms)
target_compile_definitions(test_ScanDriver PRIVATE QWN_BIN_DIR="${QWN_BIN_DIR}"
                           QWN_SAMPLE_MAKER="$<TARGET_FILE:make-sample-data>")
add_dependencies(test_ScanDriver scan-driver make-sample-data)
