qwn_add_test(test_IniFiles SOURCES test_IniFiles.cpp LIBS platform_vcl)
qwn_add_test(test_StringList SOURCES test_StringList.cpp LIBS platform_vcl)
