# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads), linked against the
# Universal C Runtime (ucrtbase / api-ms-win-crt-*), as an MSVC build is.
#
# Debian's mingw-w64 10 defaults to msvcrt.dll: its gcc driver ends every link with -lmsvcrt.
# The toolchain also ships the UCRT import library (libucrt.a, which carries the few startup
# helpers the mingw runtime objects expect), and its libmoldname.a and startup objects are
# runtime-neutral. So a UCRT build takes two things: the headers in their UCRT form
# (_UCRT, __MSVCRT_VERSION__ 0xE00) and a specs file whose libgcc line names -lucrt where the
# default names -lmsvcrt. The specs file is derived from the driver's own at configure time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(QEL_WINDOWS_CRT ucrt CACHE STRING "C runtime of the Windows build: ucrt (as MSVC) or msvcrt")
set_property(CACHE QEL_WINDOWS_CRT PROPERTY STRINGS ucrt msvcrt)

# The product's DLLs (and the differential program) use the UCRT; windows/build.cmake applies
# these to them (qel_use_ucrt). Programs that only test them (the GoogleTest suite) keep the
# toolchain's default msvcrt.dll: Debian's libstdc++ is built against msvcrt's headers, and its
# streams and code conversions (std::filesystem's paths) do not link against the UCRT's
# (mbstate_t is another type there). A host with a runtime of its own is what a DLL meets anyway.
if(QEL_WINDOWS_CRT STREQUAL "ucrt")
  set(QEL_UCRT_SPECS ${CMAKE_BINARY_DIR}/qel-ucrt.specs)
  if(NOT EXISTS ${QEL_UCRT_SPECS})
    execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpspecs OUTPUT_VARIABLE _qel_dump RESULT_VARIABLE _qel_rc)
    if(NOT _qel_rc EQUAL 0)
      message(FATAL_ERROR "${CMAKE_C_COMPILER} -dumpspecs failed")
    endif()
    string(REGEX MATCH "\\*libgcc:\n[^\n]*" _qel_libgcc "${_qel_dump}")
    if(NOT _qel_libgcc MATCHES "-lmsvcrt")
      message(FATAL_ERROR "the driver's libgcc spec names no -lmsvcrt; cannot switch it to the UCRT")
    endif()
    string(REPLACE "-lmsvcrt" "-lucrt" _qel_libgcc "${_qel_libgcc}")
    file(WRITE ${QEL_UCRT_SPECS} "${_qel_libgcc}\n\n")
  endif()
  set(QEL_UCRT_COMPILE_DEFINITIONS _UCRT __MSVCRT_VERSION__=0xE00)
  # The one symbol of Debian's static winpthread (built against msvcrt) that the UCRT names
  # differently: the two-argument setjmp of x64, __intrinsic_setjmp there.
  set(QEL_UCRT_LINK_OPTIONS -specs=${QEL_UCRT_SPECS} -Wl,--defsym,_setjmp=__intrinsic_setjmp)
endif()

# Everything of the compiler's own (libgcc, libstdc++, winpthread) goes into each module, so a
# DLL needs nothing beside it but the system's DLLs, as an MSVC build with a static runtime
# library of its own would.
foreach(_kind EXE SHARED MODULE)
  string(APPEND CMAKE_${_kind}_LINKER_FLAGS_INIT " -static")
endforeach()

# Header-only libraries of the build host that the cross build uses (nlohmann-json for the
# scenario reader): copied with their CMake package files into a prefix of the build, which
# joins the cross root, so find_package finds them there and no other host header can reach the
# cross build.
set(QEL_HOST_JSON_HEADERS /usr/include/nlohmann CACHE PATH "The build host's nlohmann-json headers")
set(QEL_HOST_JSON_PACKAGE /usr/share/cmake/nlohmann_json CACHE PATH "The build host's nlohmann-json CMake package")
set(QEL_HOST_PACKAGES ${CMAKE_BINARY_DIR}/host-packages)
if(NOT EXISTS ${QEL_HOST_PACKAGES}/share/cmake/nlohmann_json AND EXISTS ${QEL_HOST_JSON_PACKAGE})
  file(COPY ${QEL_HOST_JSON_HEADERS} DESTINATION ${QEL_HOST_PACKAGES}/include)
  file(COPY ${QEL_HOST_JSON_PACKAGE} DESTINATION ${QEL_HOST_PACKAGES}/share/cmake)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${QEL_HOST_PACKAGES})
