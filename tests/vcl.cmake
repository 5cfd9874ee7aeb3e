# The GUI layer: application object, message loop and queues, forms, controls, boxes, threads.
find_package(Qt6 REQUIRED COMPONENTS Test)
qwn_add_test(test_Threads SOURCES test_Threads.cpp LIBS platform_vcl)
qwn_add_test(test_Forms SOURCES test_Forms.cpp LIBS platform_vcl)
qwn_add_test(test_StdCtrls SOURCES test_StdCtrls.cpp LIBS platform_vcl Qt6::Test)
qwn_add_test(test_ComCtrls SOURCES test_ComCtrls.cpp LIBS platform_vcl Qt6::Test)
qwn_add_test(test_ExtCtrls SOURCES test_ExtCtrls.cpp LIBS platform_vcl)
qwn_add_test(test_Dialogs SOURCES test_Dialogs.cpp LIBS platform_vcl)
