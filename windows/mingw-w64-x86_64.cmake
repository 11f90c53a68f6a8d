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

if(QEL_WINDOWS_CRT STREQUAL "ucrt")
  set(_qel_specs ${CMAKE_BINARY_DIR}/qel-ucrt.specs)
  if(NOT EXISTS ${_qel_specs})
    execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpspecs OUTPUT_VARIABLE _qel_dump RESULT_VARIABLE _qel_rc)
    if(NOT _qel_rc EQUAL 0)
      message(FATAL_ERROR "${CMAKE_C_COMPILER} -dumpspecs failed")
    endif()
    string(REGEX MATCH "\\*libgcc:\n[^\n]*" _qel_libgcc "${_qel_dump}")
    if(NOT _qel_libgcc MATCHES "-lmsvcrt")
      message(FATAL_ERROR "the driver's libgcc spec names no -lmsvcrt; cannot switch it to the UCRT")
    endif()
    string(REPLACE "-lmsvcrt" "-lucrt" _qel_libgcc "${_qel_libgcc}")
    file(WRITE ${_qel_specs} "${_qel_libgcc}\n\n")
  endif()
  set(_qel_crt_defs "-D_UCRT -D__MSVCRT_VERSION__=0xE00")
  set(CMAKE_C_FLAGS_INIT "${_qel_crt_defs}")
  set(CMAKE_CXX_FLAGS_INIT "${_qel_crt_defs}")
  # The one symbol of Debian's static winpthread (built against msvcrt) that the UCRT names
  # differently: the two-argument setjmp of x64, __intrinsic_setjmp there.
  foreach(_kind EXE SHARED MODULE)
    set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-specs=${_qel_specs} -Wl,--defsym,_setjmp=__intrinsic_setjmp")
  endforeach()
endif()

# Everything of the compiler's own (libgcc, libstdc++, winpthread) goes into each module, so a
# DLL needs nothing beside it but the system's DLLs, as an MSVC build with a static runtime
# library of its own would.
foreach(_kind EXE SHARED MODULE)
  string(APPEND CMAKE_${_kind}_LINKER_FLAGS_INIT " -static")
endforeach()
