# The Delphi unit as users get it, under Free Pascal: `cmake --install` into a fresh prefix, the
# test program built with fpc in Delphi mode against the units of the install tree and linked to
# its libraries, then run.
#   cmake -DFPC=... -DBUILD=... -DWORK=... -DSOURCE=... -DVERSION=... -P run_tests.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../tests/install_tree.cmake)
set(delphi ${WORK}/prefix/bindings/delphi)
file(READ ${delphi}/QelMtpVersion.pas unit)
if(NOT unit MATCHES "QelMtpBindingVersion = '${VERSION}'")
  message(FATAL_ERROR "QelMtpVersion.pas does not carry ${VERSION}")
endif()
file(MAKE_DIRECTORY ${WORK}/units ${WORK}/bin)
step(${FPC} -Mdelphi -vewn -Sew -Fu${delphi} -FU${WORK}/units -FE${WORK}/bin -Fl${WORK}/prefix/lib
  -k-rpath=${WORK}/prefix/lib ${SOURCE}/tests/QelMtpLibTest.dpr)
step(${WORK}/bin/QelMtpLibTest)
