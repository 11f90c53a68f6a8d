# The project's own compile rules, linked PRIVATE into each of its targets by name, never set for
# the whole tree: a third party's target (the GoogleTest the Windows build compiles) keeps its
# own, and an installed target hands none of them to its consumers.
#   qel_warnings   the warnings as each compiler spells them: cl (and clang-cl) at level 4 without
#                  C4100 (unused parameters, which interface implementations have by the dozen),
#                  sources and strings in UTF-8; GCC and Clang with their own names for the same
#   qel_sanitizer  the sanitizer build QEL_SANITIZE names, compiled and linked (empty without one)

add_library(qel_warnings INTERFACE)
if(MSVC)
  target_compile_options(qel_warnings INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:/W4> $<$<COMPILE_LANGUAGE:C,CXX>:/wd4100>
    $<$<COMPILE_LANGUAGE:C,CXX>:/utf-8> $<$<COMPILE_LANGUAGE:CXX>:/permissive->)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(qel_warnings INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-Wall> $<$<COMPILE_LANGUAGE:C,CXX>:-Wextra>
    $<$<COMPILE_LANGUAGE:C,CXX>:-Wno-unused-parameter>)
endif()

add_library(qel_sanitizer INTERFACE)
if(QEL_SANITIZE AND (MSVC OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"))
  message(FATAL_ERROR "QEL_SANITIZE needs GCC or Clang")
endif()
if(QEL_SANITIZE)
  # Tests that only measure scale (a 4 GiB download) skip themselves in sanitizer builds.
  target_compile_definitions(qel_sanitizer INTERFACE QEL_SANITIZE_BUILD)
endif()
if(QEL_SANITIZE STREQUAL "address")
  target_compile_options(qel_sanitizer INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  target_link_options(qel_sanitizer INTERFACE -fsanitize=address,undefined)
elseif(QEL_SANITIZE STREQUAL "thread")
  target_compile_options(qel_sanitizer INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qel_sanitizer INTERFACE -fsanitize=thread)
endif()

# Both rules for a target of ours.
function(qel_compile_rules)
  foreach(target IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE qel_warnings qel_sanitizer)
  endforeach()
endfunction()
