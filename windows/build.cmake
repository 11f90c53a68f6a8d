# The Windows build (mingw-w64 cross build or MSVC with the Windows SDK): the library DLL with
# its exports from the .def file, the simulated service as an in-process COM server DLL (its
# module definition generated from the control API's headers), and,
# with QEL_BUILD_TESTS, the tests that run against Wine's (or Windows') own runtime.

# The product's C runtime: the UCRT, as an MSVC build has it (with mingw-w64, through the
# toolchain file's specs; MSVC needs nothing).
function(qel_use_ucrt target)
  if(MINGW AND QEL_UCRT_LINK_OPTIONS)
    target_compile_definitions(${target} PRIVATE ${QEL_UCRT_COMPILE_DEFINITIONS})
    target_link_options(${target} PRIVATE ${QEL_UCRT_LINK_OPTIONS})
  endif()
endfunction()

# Each module carries the project's version as a Windows version resource.
enable_language(RC)
function(qel_version_resource target file type description)
  set(QEL_RC_FILE ${file})
  set(QEL_RC_NAME ${target})
  set(QEL_RC_TYPE ${type})
  set(QEL_RC_DESCRIPTION ${description})
  configure_file(${CMAKE_SOURCE_DIR}/windows/version.rc.in ${CMAKE_BINARY_DIR}/version/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/version/${target}.rc)
endfunction()

# The identifiers' objects (cmake/sources.cmake), compiled as the modules that link them are.
target_compile_definitions(qel_ids PRIVATE UNICODE _UNICODE)
qel_use_ucrt(qel_ids)

# ---- the library: the logic against the platform's own headers, exports from the .def file
add_library(QelMtpLib SHARED ${QEL_LIB_SOURCES} ${CMAKE_SOURCE_DIR}/src/exports/QelMtpLib.def)
set_target_properties(QelMtpLib PROPERTIES PREFIX "")
target_include_directories(QelMtpLib PUBLIC ${CMAKE_SOURCE_DIR}/include PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(QelMtpLib PRIVATE QELMTP_BUILDING UNICODE _UNICODE)
target_link_libraries(QelMtpLib PRIVATE qel_ids ole32 shlwapi)
qel_compile_rules(QelMtpLib)
qel_use_ucrt(QelMtpLib)
qel_version_resource(QelMtpLib QelMtpLib.dll 0x2L "QelMtpLib: portable devices through fifteen flat functions")

option(QEL_BUILD_SIM "Build the simulated service QelMtpSim.dll (its scenario reader needs nlohmann-json)" ON)
if(QEL_BUILD_TESTS AND NOT QEL_BUILD_SIM)
  message(FATAL_ERROR "the tests need the simulated service: QEL_BUILD_SIM=OFF needs QEL_BUILD_TESTS=OFF")
endif()

if(QEL_BUILD_SIM)
  # ---- the simulated service as an in-process COM server: the device model, the call log, the
  # faults and the accounting of service objects; the runtime (task memory, PROPVARIANTs, file
  # streams, the C runtime) is the system's own, so sim/runtime is not part of it.
  file(GLOB QEL_SIM_WINDOWS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/windows/service/*.cpp)
  list(APPEND QEL_SIM_SOURCES ${QEL_SIM_WINDOWS_SOURCES})
  # The folder-backed device walks a POSIX directory tree; windows/service/ has its own.
  list(FILTER QEL_SIM_SOURCES EXCLUDE REGEX "/sim/service/folder_store\\.cpp$")
  # Its exports: the COM server's entry points and the control API, whose one list is the
  # headers' declarations; the module definition is made from them at build time, and the
  # release bundle makes QelMtpSim.lib from the same file.
  set(QEL_SIM_API_HEADERS ${CMAKE_SOURCE_DIR}/sim/include/QelMtpSim.h ${CMAKE_SOURCE_DIR}/windows/include/QelMtpSimWindows.h)
  set(QEL_SIM_DEF ${CMAKE_BINARY_DIR}/exports/QelMtpSim.def)
  add_custom_command(OUTPUT ${QEL_SIM_DEF}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${QEL_SIM_DEF} -P ${CMAKE_SOURCE_DIR}/windows/sim_def.cmake -- ${QEL_SIM_API_HEADERS}
    DEPENDS ${CMAKE_SOURCE_DIR}/windows/sim_def.cmake ${QEL_SIM_API_HEADERS}
    COMMENT "Generating QelMtpSim.def from the control API's headers" VERBATIM)
  add_library(QelMtpSim SHARED ${QEL_SIM_SOURCES} ${QEL_SIM_DEF})
  set_target_properties(QelMtpSim PROPERTIES PREFIX "")
  target_include_directories(QelMtpSim PUBLIC ${CMAKE_SOURCE_DIR}/sim/include ${CMAKE_SOURCE_DIR}/windows/include
    PRIVATE ${CMAKE_SOURCE_DIR}/sim)
  target_compile_definitions(QelMtpSim PRIVATE QELSIM_BUILDING UNICODE _UNICODE)
  target_link_libraries(QelMtpSim PRIVATE qel_ids ole32 oleaut32 advapi32)
  qel_compile_rules(QelMtpSim)
  qel_use_ucrt(QelMtpSim)
  qel_version_resource(QelMtpSim QelMtpSim.dll 0x2L "QelMtpLib simulated portable-device service, for tests")
  # The scenario reader's JSON library (header-only), through CMake's package search: with MSVC
  # from vcpkg or an install of nlohmann_json (CMAKE_PREFIX_PATH), in the mingw-w64 cross build
  # from the prefix the toolchain file stages.
  find_package(nlohmann_json 3 REQUIRED)
  target_link_libraries(QelMtpSim PRIVATE nlohmann_json::nlohmann_json)
endif()

# ---- the command-line host, as on Linux: it loads QelMtpLib.dll (and QelMtpSim.dll beside it)
# with LoadLibrary and resolves the exports by name.
add_executable(qelmtp ${QEL_QELMTP_SOURCES})
target_include_directories(qelmtp PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(qelmtp PRIVATE QELMTP_VERSION="${PROJECT_VERSION}" UNICODE _UNICODE)
target_link_libraries(qelmtp PRIVATE shell32)
qel_compile_rules(qelmtp)
add_dependencies(qelmtp QelMtpLib)
if(QEL_BUILD_SIM)
  add_dependencies(qelmtp QelMtpSim)
endif()
qel_version_resource(qelmtp qelmtp.exe 0x1L "QelMtpLib command-line host")

if(QEL_BUILD_TESTS)
  enable_testing()
  include(${CMAKE_CURRENT_LIST_DIR}/tests.cmake)
endif()
