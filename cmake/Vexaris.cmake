# Shared build rules: warnings, sanitizers and the per-area library/test helpers.

set(VEXARIS_ROOT ${CMAKE_CURRENT_SOURCE_DIR})

set(VEXARIS_SANITIZER_FLAGS "")
if(VEXARIS_SANITIZE)
  set(VEXARIS_SANITIZER_FLAGS -fsanitize=${VEXARIS_SANITIZE} -fno-omit-frame-pointer)
  if(VEXARIS_SANITIZE MATCHES "undefined")
    # GCC's undefined group leaves out float-to-integer conversions that overflow.
    list(APPEND VEXARIS_SANITIZER_FLAGS -fsanitize=float-cast-overflow
         -fno-sanitize-recover=undefined,float-cast-overflow)
  endif()
endif()
if(VEXARIS_FUZZ)
  # Every sanitizer report ends the run, as in the test build: a report that scrolls past is lost.
  list(APPEND VEXARIS_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow
       -fno-sanitize-recover=all
       -fno-omit-frame-pointer)
endif()
add_compile_options(${VEXARIS_SANITIZER_FLAGS})
add_link_options(${VEXARIS_SANITIZER_FLAGS})

# Builds a target as a program of a user's would be, without the sanitizers.
function(vexaris_unsanitized target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(REMOVE_ITEM options ${VEXARIS_SANITIZER_FLAGS})
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endfunction()

# Our own code builds warning-free; third-party headers are included as system headers. Warnings
# are errors only where we ask (the test command and CI): another compiler's new warning must not
# stop a user's build.
function(vexaris_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VEXARIS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # g++ 12 reports false -Wrestrict positives inside std::string at -O3 (a known compiler bug).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  target_compile_definitions(${target} PUBLIC VEXARIS_LINUX=1)
endfunction()

# g++ 12 at -O3 reports false -Wstringop-overflow and -Warray-bounds positives inside the
# standard library's char_traits copies that the test programs inline (a known compiler bug): in
# an optimised build of the tests they stay warnings, everywhere else errors.
function(vexaris_optimised_false_positives target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-error=stringop-overflow;-Wno-error=array-bounds>")
  endif()
endfunction()

# Batches of up to 16 sources per compile when VEXARIS_UNITY is on. A file's private helpers then
# share one translation unit with its neighbours' and need names of their own.
function(vexaris_unity target)
  if(VEXARIS_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
endfunction()

# vexaris_library(NAME SOURCES <globs...> DEPS <targets...>)
# A library target from its folder's globbed sources (not its sub-folders, which are libraries of
# their own); new files are picked up without editing CMake.
function(vexaris_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(srcs "")
  if(ARG_SOURCES)
    file(GLOB srcs CONFIGURE_DEPENDS ${ARG_SOURCES})
  endif()
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_compile_features(${name} INTERFACE cxx_std_20)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    target_include_directories(${name} INTERFACE ${VEXARIS_ROOT}/lib ${VEXARIS_ROOT}/platform)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  # A program that links the library compiles its headers as C++20 too.
  target_compile_features(${name} PUBLIC cxx_std_20)
  vexaris_defaults(${name})
  vexaris_unity(${name})
  target_include_directories(${name} PUBLIC ${VEXARIS_ROOT}/lib ${VEXARIS_ROOT}/platform)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# vexaris_keep_object(TARGET SYMBOL)
# Every program that links TARGET keeps the archive member defining the extern "C" SYMBOL, and so
# its static initialisers (a unit's initialisation, the registrar that lets the class registry
# find the library's classes), though the program names nothing in it: the library's own link
# interface asks the linker for the symbol. Nothing else changes in the program.
function(vexaris_keep_object target symbol)
  target_link_options(${target} INTERFACE "LINKER:--undefined=${symbol}")
endfunction()

# With VEXARIS_MEASURE_RSS every test runs through scripts/measure-rss.sh, which keeps its peak
# resident set in <build>/peak-rss for scripts/peak-rss.sh.
set(VEXARIS_RSS_LAUNCHER "")
set(VEXARIS_RSS_RECORDS "")
if(VEXARIS_MEASURE_RSS)
  set(VEXARIS_RSS_LAUNCHER ${VEXARIS_ROOT}/scripts/measure-rss.sh)
  set(VEXARIS_RSS_RECORDS ${CMAKE_BINARY_DIR}/peak-rss)
endif()

# vexaris_add_test(NAME COMMAND...): add_test, through the measuring launcher where it is on. A
# target as the command is given as $<TARGET_FILE:target>.
function(vexaris_add_test name)
  if(VEXARIS_RSS_LAUNCHER)
    add_test(NAME ${name} COMMAND ${VEXARIS_RSS_LAUNCHER} ${VEXARIS_RSS_RECORDS} ${name} ${ARGN})
  else()
    add_test(NAME ${name} COMMAND ${ARGN})
  endif()
endfunction()

set(VEXARIS_TEST_PCH <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cmath> <cstdint>
    <cstring> <filesystem> <functional> <map> <memory> <mutex> <set> <string> <thread>
    <unordered_map> <vector>)

# vexaris_test_area(DIR LABEL [TIMEOUT <seconds>] DEPS <targets...>)
# One GoogleTest executable per test folder, each of its suites one CTest test under the area's label.
# TIMEOUT gives the area's tests a limit of their own (tests that run whole programs).
function(vexaris_test_area dir label)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    if(NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  set(exe vexaris_tests_${label})
  add_executable(${exe} ${srcs})
  vexaris_defaults(${exe})
  vexaris_optimised_false_positives(${exe})
  vexaris_unity(${exe})
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} vexaris_test_support GTest::gtest GTest::gmock)
  target_compile_definitions(${exe} PRIVATE VEXARIS_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  # The test code itself runs little of a test's time; unoptimised it compiles much faster.
  target_compile_options(${exe} PRIVATE $<$<CONFIG:Debug>:-O0>)
  # GoogleTest and the standard headers, compiled once for every test area.
  get_property(pch_owner GLOBAL PROPERTY VEXARIS_TEST_PCH_OWNER)
  if(pch_owner)
    target_precompile_headers(${exe} REUSE_FROM ${pch_owner})
  else()
    target_precompile_headers(${exe} PRIVATE ${VEXARIS_TEST_PCH})
    set_property(GLOBAL PROPERTY VEXARIS_TEST_PCH_OWNER ${exe})
  endif()
  # The test environment (sanitizer options, headless GL and SDL) is set by the test main itself.
  set(limit 300)
  if(ARG_TIMEOUT)
    set(limit ${ARG_TIMEOUT})
  endif()
  # One CTest test per GoogleTest suite, listed after each link (cmake/VexarisTestSuites.cmake).
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake)
  add_custom_command(TARGET ${exe} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${exe}> -D OUT=${ctest_file} -D LABEL=${label}
            -D LIMIT=${limit} -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
            -D RSS_LAUNCHER=${VEXARIS_RSS_LAUNCHER} -D RSS_RECORDS=${VEXARIS_RSS_RECORDS}
            -P ${VEXARIS_ROOT}/cmake/VexarisTestSuites.cmake
    BYPRODUCTS ${ctest_file} VERBATIM)
  # A changed listing script relinks, so the list is written again.
  set_property(TARGET ${exe} APPEND PROPERTY LINK_DEPENDS ${VEXARIS_ROOT}/cmake/VexarisTestSuites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test([==[${exe}_NOT_BUILT]==] [==[${exe}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# vexaris_forbid(TARGET <target> LINKS <targets...> INCLUDES <regex>)
# Fails the configuration when TARGET reaches one of LINKS through its link closure, or when one
# of its folder's files includes a header matching the regex: keeps an API-neutral library neutral.
function(vexaris_forbid target)
  cmake_parse_arguments(ARG "" "INCLUDES" "LINKS" ${ARGN})
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t IN_LIST ARG_LINKS)
      message(FATAL_ERROR "${target} must not link ${t}")
    endif()
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND todo ${libs})
    endif()
  endwhile()
  get_target_property(dir ${target} SOURCE_DIR)
  file(GLOB files ${dir}/*.h ${dir}/*.cpp)
  foreach(f IN LISTS files)
    file(STRINGS ${f} hits REGEX "#include [<\"](${ARG_INCLUDES})")
    if(hits)
      message(FATAL_ERROR "${f} includes a header ${target} must not use: ${hits}")
    endif()
  endforeach()
endfunction()
