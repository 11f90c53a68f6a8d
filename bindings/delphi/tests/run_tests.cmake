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
# The example host of examples/delphi, built the same way in a folder of its own.
file(MAKE_DIRECTORY ${WORK}/example)
step(${FPC} -Mdelphi -vewn -Sew -Fu${delphi} -FU${WORK}/example -FE${WORK}/example -Fl${WORK}/prefix/lib
  -k-rpath=${WORK}/prefix/lib ${SOURCE}/../../examples/delphi/qelmtp_host.dpr)
file(GLOB_RECURSE built LIST_DIRECTORIES true ${WORK}/prefix/*)
if(NOT built STREQUAL installed)
  list(REMOVE_ITEM built ${installed})
  message(FATAL_ERROR "the build wrote into the install tree: ${built}")
endif()
step(${WORK}/bin/QelMtpLibTest)
# The example on the demo device: a listing with dates; a download, refused the second time
# (the file as it was), done with --overwrite.
function(example expected_rc pattern)
  execute_process(COMMAND ${WORK}/example/qelmtp_host ${ARGN} WORKING_DIRECTORY ${WORK}/example
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc OR NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "qelmtp_host ${ARGN}: exit ${rc}, expected ${expected_rc} and '${pattern}':\n${out}${err}")
  endif()
endfunction()
example(0 "FILE +2457613  2024-05-12 10:15  IMG_20240512_101530.jpg \\[o3\\]" list o2)
example(0 "downloaded 2457613 bytes" get o3 photo.jpg)
file(WRITE ${WORK}/example/photo.jpg "the user's")
example(1 "exists" get o3 photo.jpg)
file(READ ${WORK}/example/photo.jpg kept)
if(NOT kept STREQUAL "the user's")
  message(FATAL_ERROR "a refused download changed the file")
endif()
example(0 "downloaded 2457613 bytes" get --overwrite o3 photo.jpg)
file(SIZE ${WORK}/example/photo.jpg size)
if(NOT size EQUAL 2457613)
  message(FATAL_ERROR "--overwrite did not replace the file (${size} bytes)")
endif()
# A library without the fifteenth export, found where the real one would be: refused at load.
file(MAKE_DIRECTORY ${WORK}/old)
step(${FPC} -Mdelphi -vewn -Sew -FU${WORK}/old -o${WORK}/old/libQelMtpLib.so ${SOURCE}/tests/OldLibrary.dpr)
step(${FPC} -Mdelphi -vewn -Sew -Fu${delphi} -FU${WORK}/units -FE${WORK}/bin -k-rpath=${WORK}/old
  ${SOURCE}/tests/OldLibraryTest.dpr)
step(${WORK}/bin/OldLibraryTest)
