# Scan components: MD5 digest, text coder, pattern search and the index of a data file's bytes.
qwn_add_test(test_Md5 SOURCES test_Md5.cpp LIBS components)
qwn_add_test(test_JvCipher SOURCES test_JvCipher.cpp LIBS components)
qwn_add_test(test_Searches SOURCES test_Searches.cpp LIBS components)
qwn_add_test(test_ByteIndex SOURCES test_ByteIndex.cpp LIBS components)
