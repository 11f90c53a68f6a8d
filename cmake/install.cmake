# What `cmake --install build --prefix P` lays down:
#   P/include/QelMtpLib.h, P/include/QelMtpSim.h   (the simulated platform's control API, for
#                                                    host developers' own tests)
#   P/lib/libQelMtpLib.so, P/lib/libQelMtpSim.so   (the library finds the simulated platform
#                                                    beside itself: RUNPATH $ORIGIN)
#   P/lib/cmake/QelMtpLib/QelMtpLibConfig.cmake (+ ConfigVersion, + the exported targets)
#                                                   find_package(QelMtpLib CONFIG)
#   P/lib/pkgconfig/qelmtplib.pc
#   P/lib/pkgconfig/qelmtpsim.pc                    (the simulated platform's control API)
#   P/bin/qelmtp                                    (finds ../lib from where it is)
#   P/share/doc/QelMtpLib/                          (README.md, the guides, LICENSE)
# Every file finds the others relative to itself, so the tree can be moved after installing.
include(CMakePackageConfigHelpers)

set(QEL_INSTALL_CMAKE_DIR lib/cmake/QelMtpLib)

install(FILES ${CMAKE_SOURCE_DIR}/include/QelMtpLib.h ${CMAKE_SOURCE_DIR}/sim/include/QelMtpSim.h DESTINATION include)
install(TARGETS QelMtpLib QelMtpSim EXPORT QelMtpLibTargets LIBRARY DESTINATION lib)
if(TARGET qelmtp)
  install(TARGETS qelmtp RUNTIME DESTINATION bin)
endif()

# The package configuration: the imported targets QelMtpLib::QelMtpLib (the library and its
# header) and QelMtpLib::QelMtpSim (the simulated platform's control API, which the library
# loads beside itself) as install(EXPORT) writes them from the build's targets, whose include
# folders name the installed include/ there; neither the source tree nor the libraries' private
# compile rules reach a consumer.
install(EXPORT QelMtpLibTargets NAMESPACE QelMtpLib:: DESTINATION ${QEL_INSTALL_CMAKE_DIR})
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/QelMtpLibConfig.cmake @ONLY CONTENT [=[
# QelMtpLib @PROJECT_VERSION@: find_package(QelMtpLib CONFIG) gives the imported targets
# QelMtpLib::QelMtpLib (the shared library and its header) and QelMtpLib::QelMtpSim.
include("${CMAKE_CURRENT_LIST_DIR}/QelMtpLibTargets.cmake")
get_filename_component(_qelmtp_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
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
