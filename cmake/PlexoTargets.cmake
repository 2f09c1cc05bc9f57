# Precompiled headers. Parsing the standard headers (and, in tests, GoogleTest) is about half of an
# unoptimised compile, and every translation unit does it again; CI builds everything twice on two
# cores. One precompiled copy per kind is built and every target reuses it (all targets share the
# same compile flags, which GCC requires; where it cannot use it, it reads the header as text).
# Unoptimised builds only: with -O2, GCC 12 loses the system-header mark of code inlined from a
# precompiled header and reports its known false -Warray-bounds on std::string in our files.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(plexo_pch_default ON)
else()
  set(plexo_pch_default OFF)
endif()
option(PLEXO_PCH "Precompile the common standard headers" ${plexo_pch_default})
if(PLEXO_PCH)
  add_library(plexo_pch_std OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_precompile_headers(plexo_pch_std PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/pch_std.h>")
endif()

# Reuses a shared precompiled header (plexo_pch_std, or plexo_pch_tests for test programs).
function(plexo_use_pch target owner)
  if(PLEXO_PCH AND TARGET ${owner})
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

# One static library per subsystem folder. Sources are every .cpp directly inside the folder
# (sub-folders are libraries of their own), so adding a file needs no edit here.
#
#   plexo_library(NAME <target> [EXCLUDE <file>...] [DEPS <target>...] [PRIVATE_DEPS <target>...])
function(plexo_library)
  cmake_parse_arguments(ARG "" "NAME" "EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${ARG_NAME} PRIVATE -Wall -Wextra)
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    plexo_use_pch(${ARG_NAME} plexo_pch_std)
  else()
    # A subsystem with no sources yet still gives its dependents its include path and dependencies.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# One test program per test folder: every .cpp in it, linked with the shared test main
# (tests/support/test_main.cpp).
#
#   plexo_test(NAME <target> [DEPS <target>...] [LABELS <label>...] [EXCLUDE <file>...])
# Tests run with the build's bin/ folder as working directory, like the program itself.
function(plexo_test)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;LABELS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources})
  target_compile_options(${ARG_NAME} PRIVATE -Wall -Wextra)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} test_support GTest::gtest GTest::gmock test_main)
  add_dependencies(${ARG_NAME} plexo_runtime_files)
  plexo_use_pch(${ARG_NAME} plexo_pch_tests)
  # An empty label list would make the next word a label, so only pass LABELS when there are some.
  set(properties TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${ARG_NAME}
    WORKING_DIRECTORY ${PLEXO_BIN_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${properties})
endfunction()
