# The Delphi units as users get them, under Free Pascal: `cmake --install` into a fresh prefix, the
# test program built with fpc in Delphi mode against the units of the install tree (its unit
# output in a folder of its own, so the install tree may be read-only: the build must leave it as
# it was) and linked to its libraries, then run.
#   cmake -DFPC=... -DBUILD=... -DWORK=... -DSOURCE=... -DVERSION=... -P run_tests.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../tests/install_tree.cmake)
set(delphi ${WORK}/prefix/bindings/delphi)
file(READ ${delphi}/QelMtpVersion.pas unit)
if(NOT unit MATCHES "QelMtpBindingVersion = '${VERSION}'")
  message(FATAL_ERROR "QelMtpVersion.pas does not carry ${VERSION}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES true ${WORK}/prefix/*)
file(MAKE_DIRECTORY ${WORK}/units ${WORK}/bin)
step(${FPC} -Mdelphi -vewn -Sew -Fu${delphi} -FU${WORK}/units -FE${WORK}/bin -Fl${WORK}/prefix/lib
  -k-rpath=${WORK}/prefix/lib ${SOURCE}/tests/QelMtpLibTest.dpr)
file(GLOB_RECURSE built LIST_DIRECTORIES true ${WORK}/prefix/*)
if(NOT built STREQUAL installed)
  list(REMOVE_ITEM built ${installed})
  message(FATAL_ERROR "the build wrote into the install tree: ${built}")
endif()
step(${WORK}/bin/QelMtpLibTest)
# A library without the fifteenth export, found where the real one would be: refused at load.
file(MAKE_DIRECTORY ${WORK}/old)
step(${FPC} -Mdelphi -vewn -Sew -FU${WORK}/old -o${WORK}/old/libQelMtpLib.so ${SOURCE}/tests/OldLibrary.dpr)
step(${FPC} -Mdelphi -vewn -Sew -Fu${delphi} -FU${WORK}/units -FE${WORK}/bin -k-rpath=${WORK}/old
  ${SOURCE}/tests/OldLibraryTest.dpr)
step(${WORK}/bin/OldLibraryTest)
