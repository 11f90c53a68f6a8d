# The MSVC check: the project configured as for cl.exe (CMake's MSVC path: MSVC is true, its flags
# and definitions), compiled by windows/msvc-check/clang-cl, which is clang-cl in MSVC mode against the
# mingw-w64 headers, refusing options cl.exe does not take and POSIX headers the project includes.
# Only objects are built (scripts/msvc-check.sh): there is no Windows SDK here to link against.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/clang-cl)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/clang-cl)
find_program(CMAKE_LINKER NAMES lld-link lld-link-14)
find_program(CMAKE_AR NAMES llvm-lib llvm-lib-14 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc llvm-rc-14 REQUIRED)
find_program(CMAKE_MT NAMES llvm-mt llvm-mt-14 mt)
# Compiler checks compile and archive, never link.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The header-only JSON package, staged as for the mingw-w64 cross build.
set(QEL_HOST_PACKAGES ${CMAKE_BINARY_DIR}/host-packages)
if(NOT EXISTS ${QEL_HOST_PACKAGES}/share/cmake/nlohmann_json AND EXISTS /usr/share/cmake/nlohmann_json)
  file(COPY /usr/include/nlohmann DESTINATION ${QEL_HOST_PACKAGES}/include)
  file(COPY /usr/share/cmake/nlohmann_json DESTINATION ${QEL_HOST_PACKAGES}/share/cmake)
endif()
set(CMAKE_FIND_ROOT_PATH ${QEL_HOST_PACKAGES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
