# What `cmake --install build --prefix P` lays down:
#   P/include/QelMtpLib.h, P/include/QelMtpSim.h   (the simulated platform's control API, for
#                                                    host developers' own tests)
#   P/lib/libQelMtpLib.so, P/lib/libQelMtpSim.so   (the library finds the simulated platform
#                                                    beside itself: RUNPATH $ORIGIN)
#   P/lib/cmake/QelMtpLib/QelMtpLibConfig.cmake (+ ConfigVersion)  find_package(QelMtpLib CONFIG)
#   P/lib/pkgconfig/qelmtplib.pc
#   P/lib/pkgconfig/qelmtpsim.pc                    (the simulated platform's control API)
#   P/bin/qelmtp                                    (finds ../lib from where it is)
#   P/share/doc/QelMtpLib/                          (README.md, the guides, LICENSE)
# Every file finds the others relative to itself, so the tree can be moved after installing.
include(CMakePackageConfigHelpers)

set(QEL_INSTALL_CMAKE_DIR lib/cmake/QelMtpLib)
set(QEL_INSTALL_LIB_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}QelMtpLib${CMAKE_SHARED_LIBRARY_SUFFIX})

install(FILES ${CMAKE_SOURCE_DIR}/include/QelMtpLib.h ${CMAKE_SOURCE_DIR}/sim/include/QelMtpSim.h DESTINATION include)
install(TARGETS QelMtpLib QelMtpSim LIBRARY DESTINATION lib)
if(TARGET qelmtp)
  install(TARGETS qelmtp RUNTIME DESTINATION bin)
endif()

# A hand-written package config: the library's build target carries source-tree include paths
# and a private link to the simulated platform, neither of which a consumer should see.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/QelMtpLibConfig.cmake @ONLY CONTENT [=[
# QelMtpLib @PROJECT_VERSION@: find_package(QelMtpLib CONFIG) gives the imported target
# QelMtpLib::QelMtpLib (the shared library and its header).
get_filename_component(_qelmtp_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET QelMtpLib::QelMtpLib)
  add_library(QelMtpLib::QelMtpLib SHARED IMPORTED)
  set_target_properties(QelMtpLib::QelMtpLib PROPERTIES
    IMPORTED_LOCATION "${_qelmtp_prefix}/lib/@QEL_INSTALL_LIB_FILE@"
    IMPORTED_SONAME "@QEL_INSTALL_LIB_FILE@"
    INTERFACE_INCLUDE_DIRECTORIES "${_qelmtp_prefix}/include")
endif()
set(QelMtpLib_LIBRARY_DIR "${_qelmtp_prefix}/lib")
unset(_qelmtp_prefix)
]=])
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/QelMtpLibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/QelMtpLibConfig.cmake
  ${CMAKE_BINARY_DIR}/package/QelMtpLibConfigVersion.cmake DESTINATION ${QEL_INSTALL_CMAKE_DIR})

file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/qelmtplib.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/../..
libdir=${prefix}/lib
includedir=${prefix}/include

Name: QelMtpLib
Description: Flat access to portable media devices through the portable-device service
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lQelMtpLib
Cflags: -I${includedir}
]=])
install(FILES ${CMAKE_BINARY_DIR}/package/qelmtplib.pc DESTINATION lib/pkgconfig)

file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/qelmtpsim.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/../..
libdir=${prefix}/lib
includedir=${prefix}/include

Name: QelMtpSim
Description: The simulated portable-device platform of QelMtpLib, for testing hosts without a device
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lQelMtpSim
Cflags: -I${includedir}
]=])
install(FILES ${CMAKE_BINARY_DIR}/package/qelmtpsim.pc DESTINATION lib/pkgconfig)

file(GLOB QEL_GUIDES ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${QEL_GUIDES} ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/QelMtpLib)
