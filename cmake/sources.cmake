# The source lists of both builds, written once: the native build (CMakeLists.txt) and the
# Windows build (windows/build.cmake) include this file and add only what is their own.

# The library: the logic of every subsystem and the exports.
file(GLOB QEL_LIB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/status/*.cpp
  ${CMAKE_SOURCE_DIR}/src/device/*.cpp
  ${CMAKE_SOURCE_DIR}/src/catalogue/*.cpp
  ${CMAKE_SOURCE_DIR}/src/transfer/*.cpp
  ${CMAKE_SOURCE_DIR}/src/edit/*.cpp
  ${CMAKE_SOURCE_DIR}/src/exports/*.cpp)

# The simulated service and its machinery, on both platforms. The native build adds the
# simulated runtime (sim/runtime); the Windows build uses the system's and adds windows/service.
file(GLOB QEL_SIM_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/sim/core/*.cpp
  ${CMAKE_SOURCE_DIR}/sim/service/*.cpp)
file(GLOB QEL_SIM_RUNTIME_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/runtime/*.cpp)

# The command-line host, but its main: the benchmark of the host's memory runs these in its own
# process.
set(QEL_QELMTP_HOST_SOURCES
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/account.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/api.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/copy_phases.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/download.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/edits.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/errors.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/filter.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/get_tree.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/host_platform.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/job.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/list_file.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/listing.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/names.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/progress.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/put_tree.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/replace.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/session.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/single.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/text.cpp)
set(QEL_QELMTP_SOURCES
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/main.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/options.cpp
  ${CMAKE_SOURCE_DIR}/tools/qelmtp/shell.cpp
  ${QEL_QELMTP_HOST_SOURCES})

# The platform seam's headers (src/platform, included as "platform/..."), for every target that
# talks to the platform types: the library, the simulated service, the tests and benchmarks.
add_library(qel_platform INTERFACE)
target_include_directories(qel_platform INTERFACE ${CMAKE_SOURCE_DIR}/src)

# The identifiers' values (the SDK's GUIDs and property keys), compiled once. Every module that
# uses them links these objects, since no build links PortableDeviceGuids; hidden, so that a
# shared library keeps them to itself.
add_library(qel_ids OBJECT ${CMAKE_SOURCE_DIR}/src/platform/qel_ids.cpp)
set_target_properties(qel_ids PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(qel_ids PUBLIC qel_platform)
qel_compile_rules(qel_ids)
