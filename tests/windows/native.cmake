# The native half of the differential check of the runtime (tests/windows/runtime_diff.cpp):
# the program against the simulated runtime, and its answers compared with those Wine's runtime
# gave (runtime_diff_wine.txt, written by scripts/windows-test.sh --record), differences allowed
# only where runtime_diff_known.txt names them with their reason.
add_executable(runtime_diff ${CMAKE_CURRENT_LIST_DIR}/runtime_diff.cpp)
target_link_libraries(runtime_diff PRIVATE qel_ids QelMtpSim Threads::Threads)
qel_compile_rules(runtime_diff)
add_test(NAME runtime_diff_recorded COMMAND ${CMAKE_COMMAND} -DNATIVE=$<TARGET_FILE:runtime_diff>
  -DWORK=${CMAKE_CURRENT_BINARY_DIR}/runtime_diff_work -DEXPECTED=${CMAKE_CURRENT_LIST_DIR}/runtime_diff_wine.txt
  -DKNOWN=${CMAKE_CURRENT_LIST_DIR}/runtime_diff_known.txt -P ${CMAKE_CURRENT_LIST_DIR}/runtime_diff.cmake)

# The native half of the host check (tests/windows/host_diff.cpp): a host session through the
# exports on the simulated runtime. The Windows build runs the same program under Wine and
# compares the two tables (scripts/windows-test.sh gives it this build's program).
add_executable(host_diff ${CMAKE_CURRENT_LIST_DIR}/host_diff.cpp)
target_link_libraries(host_diff PRIVATE QelMtpLib QelMtpSim)
qel_compile_rules(host_diff)
