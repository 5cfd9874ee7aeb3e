# The component pack layer: schedule, tray icon and popup menu, dialogs, buttons and pictures.
qwn_add_test(test_JvSchedule SOURCES test_JvSchedule.cpp LIBS platform_jvcl)
qwn_add_test(test_JvDialogs SOURCES test_JvDialogs.cpp LIBS platform_jvcl)
qwn_add_test(test_JvTray SOURCES test_JvTray.cpp LIBS platform_jvcl)
qwn_add_test(test_JvControls SOURCES test_JvControls.cpp jvcl_test.qrc LIBS platform_jvcl)
set_target_properties(test_JvControls PROPERTIES AUTORCC ON)
