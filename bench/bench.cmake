# The benchmark programs (run by bench/run-bench.py through `make bench`).
add_executable(make-bench-data MakeBenchData.cpp ${CMAKE_SOURCE_DIR}/tests/support/DataFileMaker.cpp)
target_link_libraries(make-bench-data PRIVATE scanner_core)
add_executable(digest-bench DigestBench.cpp)
target_link_libraries(digest-bench PRIVATE components)
add_executable(doxu-bench DoxuBench.cpp)
target_link_libraries(doxu-bench PRIVATE monitor_doxu Qt6::Widgets)
set_target_properties(make-bench-data digest-bench doxu-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QWN_BIN_DIR})
add_custom_target(bench_programs DEPENDS make-bench-data digest-bench doxu-bench scan-driver)
