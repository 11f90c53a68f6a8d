# The tests of the Windows build: the library's suite (tests/lib) and the Windows-only tests
# (tests/windows) against the system's runtime and the simulated service as a COM server, built
# with GoogleTest from Debian's source package. Cross-built, ctest runs them under Wine, in a
# throwaway prefix of the build, where the simulated service is registered with regsvr32.

set(QEL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian: googletest)")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${QEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QEL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(QEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  # Wine maps drive Z: to the root of the build host.
  set(QEL_HOST_DRIVE "Z:")
  add_test(NAME wine_prefix COMMAND ${CMAKE_BINARY_DIR}/wine-run --setup $<TARGET_FILE:QelMtpSim>)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)
  set(QEL_WINE_FIXTURE wine)
endif()

add_library(qel_test_common STATIC ${CMAKE_SOURCE_DIR}/tests/common/sim_fixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/common/lib_fixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/windows/windows_conditions.cpp)
target_include_directories(qel_test_common PUBLIC ${CMAKE_SOURCE_DIR}/tests/common ${CMAKE_SOURCE_DIR}/tests/windows)
if(MSVC)
  target_compile_options(qel_test_common PUBLIC /FI${CMAKE_SOURCE_DIR}/tests/windows/char16_api.h)
else()
  target_compile_options(qel_test_common PUBLIC "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/windows/char16_api.h")
endif()
target_compile_definitions(qel_test_common PUBLIC UNICODE _UNICODE
  QEL_TEST_DATA_DIR="${QEL_HOST_DRIVE}${CMAKE_SOURCE_DIR}/tests/data")
target_link_libraries(qel_test_common PUBLIC qel_ids GTest::gtest QelMtpSim QelMtpLib ole32 nlohmann_json::nlohmann_json)
qel_compile_rules(qel_test_common)

# The library's suite, but the files that test the POSIX build's own mechanics; what the
# system's runtime cannot do under Wine is skipped by name (tests/windows/windows_conditions.cpp).
file(GLOB QEL_LIB_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/lib/*.cpp)
# Unloading through dlopen: tests/windows/unload_test.cpp does it with LoadLibrary.
list(FILTER QEL_LIB_TESTS EXCLUDE REGEX "/device_unload_test\\.cpp$")
file(GLOB QEL_WINDOWS_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)
# The interface slots, here against the toolchain's own declarations of IUnknown, the streams,
# the value set and the collections.
add_executable(lib_tests ${QEL_LIB_TESTS} ${QEL_WINDOWS_TESTS} ${CMAKE_SOURCE_DIR}/tests/sim/platform_slots_test.cpp)
target_link_libraries(lib_tests PRIVATE qel_test_common GTest::gtest_main)
qel_compile_rules(lib_tests)
# GCC 12's -Wrestrict misreads std::string's operator+ with a temporary (a known false positive).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(lib_tests PRIVATE -Wno-restrict)
endif()

# Registration for the calling process only, in a prefix where the registry has no such classes.
if(QEL_WINE_FIXTURE)
  add_test(NAME windows_process_classes COMMAND ${CMAKE_BINARY_DIR}/wine-run --bare $<TARGET_FILE:lib_tests>
    --gtest_filter=ProcessClasses.*)
  set_tests_properties(windows_process_classes PROPERTIES LABELS windows FAIL_REGULAR_EXPRESSION "SKIPPED")
endif()

include(GoogleTest)
gtest_discover_tests(lib_tests NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS windows FIXTURES_REQUIRED "${QEL_WINE_FIXTURE}")

# The Windows half of the differential check of the runtime: the same program against the
# system's runtime (with the UCRT, as the library), compared with the native one's answers.
add_executable(runtime_diff ${CMAKE_SOURCE_DIR}/tests/windows/runtime_diff.cpp)
target_compile_definitions(runtime_diff PRIVATE UNICODE _UNICODE)
target_link_libraries(runtime_diff PRIVATE qel_ids ole32 shlwapi uuid)
qel_compile_rules(runtime_diff)
qel_use_ucrt(runtime_diff)
# Against the native program's live answers when QEL_NATIVE_RUNTIME_DIFF names it (a Linux build's
# bin/runtime_diff), else against the table Wine's runtime gave when it was last recorded.
set(QEL_NATIVE_RUNTIME_DIFF "" CACHE FILEPATH "runtime_diff of a native build, for the live differential check")
if(QEL_NATIVE_RUNTIME_DIFF)
  set(_qel_other -DNATIVE=${QEL_NATIVE_RUNTIME_DIFF})
else()
  set(_qel_other -DEXPECTED=${CMAKE_SOURCE_DIR}/tests/windows/runtime_diff_wine.txt)
endif()
add_test(NAME runtime_diff COMMAND ${CMAKE_COMMAND} ${_qel_other}
  "-DWINDOWS=${CMAKE_CROSSCOMPILING_EMULATOR};$<TARGET_FILE:runtime_diff>" -DHOST_DRIVE=${QEL_HOST_DRIVE}
  -DWORK=${CMAKE_BINARY_DIR}/runtime_diff_work -DKNOWN=${CMAKE_SOURCE_DIR}/tests/windows/runtime_diff_known.txt
  -DRECORD=${QEL_RECORD_RUNTIME_DIFF} -P ${CMAKE_SOURCE_DIR}/tests/windows/runtime_diff.cmake)
set_tests_properties(runtime_diff PROPERTIES LABELS windows FIXTURES_REQUIRED "${QEL_WINE_FIXTURE}")

# The host check: one host session through the exports (tests/windows/host_diff.cpp), built for
# Windows against QelMtpLib.dll and the registered service, compared line by line with the same
# program on a native build (-DQEL_NATIVE_HOST_DIFF=<native build>/bin/host_diff): status records,
# list files and downloaded bytes must be the same on both platforms.
add_executable(host_diff ${CMAKE_SOURCE_DIR}/tests/windows/host_diff.cpp)
target_link_libraries(host_diff PRIVATE QelMtpLib QelMtpSim)
qel_compile_rules(host_diff)
set(QEL_NATIVE_HOST_DIFF "" CACHE FILEPATH "host_diff of a native build, for the host check")
if(QEL_NATIVE_HOST_DIFF)
  add_test(NAME host_diff COMMAND ${CMAKE_COMMAND} -DNATIVE=${QEL_NATIVE_HOST_DIFF}
    "-DWINDOWS=${CMAKE_CROSSCOMPILING_EMULATOR};$<TARGET_FILE:host_diff>" -DHOST_DRIVE=${QEL_HOST_DRIVE}
    -DWORK=${CMAKE_BINARY_DIR}/host_diff_work -DKNOWN=${CMAKE_SOURCE_DIR}/tests/windows/host_diff_known.txt
    -DLABEL=host_diff -P ${CMAKE_SOURCE_DIR}/tests/windows/runtime_diff.cmake)
  set_tests_properties(host_diff PROPERTIES LABELS windows FIXTURES_REQUIRED "${QEL_WINE_FIXTURE}")
endif()

# The command-line host on both platforms: qelmtp.exe under Wine prints what a native build's
# qelmtp prints (-DQEL_NATIVE_QELMTP=<native build>/bin/qelmtp) and downloads the same bytes.
set(QEL_NATIVE_QELMTP "" CACHE FILEPATH "qelmtp of a native build, for the host program check")
if(QEL_NATIVE_QELMTP AND QEL_WINE_FIXTURE)
  add_test(NAME qelmtp_diff COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/qelmtp_diff.sh ${QEL_NATIVE_QELMTP}
    ${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:qelmtp> ${CMAKE_BINARY_DIR}/qelmtp_diff_work ${QEL_HOST_DRIVE})
  set_tests_properties(qelmtp_diff PROPERTIES LABELS windows FIXTURES_REQUIRED "${QEL_WINE_FIXTURE}")
endif()

# The guide's complete C host (docs/host-guide.md), built with the test service and run under
# Wine with this build's DLLs by the guide-examples test, which also runs the guide's Python host
# on the install tree of a native build (QEL_NATIVE_BUILD: by default the build of
# QEL_NATIVE_HOST_DIFF, brought up to date first; the C# and Pascal hosts run in the native suite).
set(QEL_NATIVE_BUILD "" CACHE PATH "a native build, for the guide-examples test under Wine (default: QEL_NATIVE_HOST_DIFF's)")
set(_qel_native_build "${QEL_NATIVE_BUILD}")
if(NOT _qel_native_build AND QEL_NATIVE_HOST_DIFF)
  get_filename_component(_qel_native_bin ${QEL_NATIVE_HOST_DIFF} DIRECTORY)
  get_filename_component(_qel_native_build ${_qel_native_bin} DIRECTORY)
endif()
find_program(QEL_HOST_PYTHON NAMES python3 NO_CMAKE_FIND_ROOT_PATH)
find_program(QEL_MINGW_DLLTOOL NAMES x86_64-w64-mingw32-dlltool NO_CMAKE_FIND_ROOT_PATH)
if(_qel_native_build AND QEL_WINE AND QEL_HOST_PYTHON AND QEL_MINGW_DLLTOOL)
  add_test(NAME guide_examples COMMAND sh -c "\"$0\" --build \"$1\" >/dev/null && exec \"$2\" \"$3\" \"$1\" \"$4\""
    ${CMAKE_COMMAND} ${_qel_native_build} ${QEL_HOST_PYTHON} ${CMAKE_SOURCE_DIR}/bindings/tests/check_guide_examples.py
    ${CMAKE_BINARY_DIR}/guide-examples)
  set_tests_properties(guide_examples PROPERTIES LABELS windows TIMEOUT 900
    ENVIRONMENT "CMAKE=${CMAKE_COMMAND};MCS=;MONO=;FPC=;PYTHON=${QEL_HOST_PYTHON};MINGW_CC=${CMAKE_C_COMPILER};DLLTOOL=${QEL_MINGW_DLLTOOL};WINDOWS_BUILD=${CMAKE_BINARY_DIR};WINE=${QEL_WINE}")
endif()
