# The functions that build quarn's libraries, test programs and the map of
# which folder may include which for the layering check.

# quarn_unity_sources(<target> [BATCH <count>] [ALONE <source>...] SOURCES <source>...)
# Adds the sources to <target>. With QUARN_UNITY they are compiled in
# even batches of at most BATCH sources (QUARN_UNITY_BATCH unless given; 0 puts them all
# in one batch), each a generated file that includes its
# sources by their path below the source root, so that a batch reads the
# same in every checkout and the compiler cache serves them all; the ALONE
# sources (file names relative to the calling folder) are compiled by
# themselves.
function(quarn_unity_sources target)
  cmake_parse_arguments(ARG "" "BATCH" "ALONE;SOURCES" ${ARGN})
  if(NOT DEFINED ARG_BATCH)
    set(ARG_BATCH ${QUARN_UNITY_BATCH})
  endif()
  set(alone "")
  foreach(name IN LISTS ARG_ALONE)
    list(APPEND alone ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endforeach()
  if(NOT QUARN_UNITY)
    target_sources(${target} PRIVATE ${ARG_SOURCES})
    return()
  endif()
  # The batches are made even: the fewest batches of at most BATCH sources,
  # all of about the same size, so that no large batch of a target is left
  # to compile alone at the end of a build while the others are long done.
  set(batched ${ARG_SOURCES})
  if(alone)
    list(REMOVE_ITEM batched ${alone})
  endif()
  list(LENGTH batched total)
  set(size ${total})
  if(ARG_BATCH GREATER 0 AND total GREATER 0)
    math(EXPR batches "(${total} + ${ARG_BATCH} - 1) / ${ARG_BATCH}")
    math(EXPR size "(${total} + ${batches} - 1) / ${batches}")
  endif()
  set(batch "")
  set(count 0)
  set(index 0)
  # Writes the batch gathered so far and adds it to the target.
  macro(write_batch)
    if(count GREATER 0)
      set(output ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${output} @ONLY
        CONTENT "// Generated: one unity batch of ${target}.\n${batch}")
      target_sources(${target} PRIVATE ${output})
      set(batch "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endmacro()
  foreach(source IN LISTS ARG_SOURCES)
    if(source IN_LIST alone)
      target_sources(${target} PRIVATE ${source})
      continue()
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL size)
      write_batch()
    endif()
  endforeach()
  write_batch()
endfunction()

# The standard headers most sources include. With QUARN_PCH they are parsed
# once into a precompiled header that the sources of every library (and,
# with GoogleTest's, of every test program) are compiled against.
set(QUARN_PCH_HEADERS <algorithm> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <ctime>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
  <thread> <unordered_map> <utility> <vector>)

# quarn_precompiled_headers(<target> [TEST])
# With QUARN_PCH, compiles <target>'s sources against a precompiled header
# built once by an object library made when first asked for: quarn_pch with
# the libraries' flags, or with TEST quarn_test_pch with the test programs'
# (QUARN_TEST_COMPILE_OPTIONS, and GoogleTest's header too). A precompiled header serves only
# sources compiled at its own optimisation level, hence two.
function(quarn_precompiled_headers target)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  if(NOT QUARN_PCH)
    return()
  endif()
  set(donor quarn_pch)
  if(ARG_TEST)
    set(donor quarn_test_pch)
  endif()
  if(NOT TARGET ${donor})
    set(source ${CMAKE_BINARY_DIR}/pch/${donor}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Generated: the source that builds ${donor}'s header.\n")
    add_library(${donor} OBJECT ${source})
    set(headers ${QUARN_PCH_HEADERS})
    if(ARG_TEST)
      target_compile_options(${donor} PRIVATE ${QUARN_TEST_COMPILE_OPTIONS})
      target_link_libraries(${donor} PRIVATE GTest::gtest)
      list(PREPEND headers <gtest/gtest.h>)
    endif()
    target_precompile_headers(${donor} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# quarn_layer(<target> <folder> [LIBRARY])
# Records that the sources below <folder> (relative to the source root)
# belong to <target>: they may include headers of the folders whose targets
# <target> links, directly or through their own links, and of no other.
# With LIBRARY (quarn_library's own targets) only the targets it links
# directly, each of which it must include.
function(quarn_layer target folder)
  cmake_parse_arguments(ARG "LIBRARY" "" "" ${ARGN})
  set(kind target)
  if(ARG_LIBRARY)
    set(kind library)
  endif()
  set_property(GLOBAL APPEND PROPERTY QUARN_LAYERS ${target})
  set_property(GLOBAL PROPERTY QUARN_LAYER_FOLDER_${target} ${folder})
  set_property(GLOBAL PROPERTY QUARN_LAYER_KIND_${target} ${kind})
endfunction()

# quarn_write_layer_map(<file>)
# Writes one line per recorded target: the target, its kind ("library" or
# "target", see quarn_layer), its folder, then the recorded targets it links
# directly. Called once, after every folder.
function(quarn_write_layer_map file)
  get_property(layers GLOBAL PROPERTY QUARN_LAYERS)
  set(text "# Generated by CMake: target, kind, folder, linked targets.\n")
  foreach(layer IN LISTS layers)
    get_property(folder GLOBAL PROPERTY QUARN_LAYER_FOLDER_${layer})
    get_property(kind GLOBAL PROPERTY QUARN_LAYER_KIND_${layer})
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(named ${layer} ${property})
      if(named)
        list(APPEND links ${named})
      endif()
    endforeach()
    # Static libraries list their private links as $<LINK_ONLY:target>.
    list(TRANSFORM links REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
    set(deps "")
    foreach(link IN LISTS links)
      if(link IN_LIST layers AND NOT link IN_LIST deps)
        list(APPEND deps ${link})
      endif()
    endforeach()
    list(JOIN deps " " deps)
    string(APPEND text "${layer} ${kind} ${folder} ${deps}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
endfunction()

# quarn_library(<name> [DEPS <lib>...] [PACKAGES <imported target>...] [ALONE <source>...])
# Builds every .cpp below the calling folder into the static library
# quarn_<name>. Headers are included from the source root, as
# "foundation/text/binstr.h". DEPS are the libraries whose headers its sources
# include, each of them and no other (the layering test checks both). A
# folder with no sources yet becomes an interface library, so the libraries
# above it can already name it. ALONE sources stay out of the unity batches
# (see quarn_unity_sources).
function(quarn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PACKAGES;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    set(scope PUBLIC)
    add_library(quarn_${name} STATIC)
    quarn_unity_sources(quarn_${name} ALONE ${ARG_ALONE} SOURCES ${sources})
    quarn_precompiled_headers(quarn_${name})
  else()
    set(scope INTERFACE)
    add_library(quarn_${name} INTERFACE)
  endif()
  target_include_directories(quarn_${name} ${scope} ${PROJECT_SOURCE_DIR})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(quarn_${name} ${scope} quarn_${dep})
  endforeach()
  if(ARG_PACKAGES)
    target_link_libraries(quarn_${name} ${scope} ${ARG_PACKAGES})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  quarn_layer(quarn_${name} ${folder} LIBRARY)
endfunction()

# quarn_test_suite(<subsystem> [DEPS <lib>...] [SUPPORT <helpers>...] [GROUP <tests>]
#                  [EXCLUDE <folder>...])
# One test program per subsystem folder of tests/, built from every .cpp in
# it and in its subfolders, which mirror the library's own (tests/spam/checks/
# for spam/checks/), but for the subfolders EXCLUDE names (programs of their
# own). It links the shared test helpers of tests/support/, and with SUPPORT
# also those of tests/support/<helpers>/ (for instance "net"). CTest runs its
# suites in groups of about half a minute each, by the suites' times in
# tests/suite-times.txt; a suite not timed there is taken to cost half a
# minute per GROUP tests (default 200) (cmake/QuarnTestSuites.cmake).
function(quarn_test_suite subsystem)
  cmake_parse_arguments(ARG "" "GROUP" "DEPS;SUPPORT;EXCLUDE" ${ARGN})
  if(NOT ARG_GROUP)
    set(ARG_GROUP 200)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(target test_${subsystem})
  add_executable(${target})
  quarn_unity_sources(${target} BATCH ${QUARN_TEST_UNITY_BATCH} SOURCES ${sources})
  target_compile_options(${target} PRIVATE ${QUARN_TEST_COMPILE_OPTIONS})
  quarn_precompiled_headers(${target} TEST)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(${target} PRIVATE quarn_${dep})
  endforeach()
  foreach(helpers IN LISTS ARG_SUPPORT)
    target_link_libraries(${target} PRIVATE quarn_test_support_${helpers})
  endforeach()
  target_link_libraries(${target} PRIVATE quarn_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  # CTest tests of whole suites in groups, listed when CTest starts once the
  # program is newer than its list (cmake/QuarnTestSuites.cmake).
  set(program ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${target})
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(CONFIGURE OUTPUT ${include_file} @ONLY CONTENT [=[
if(EXISTS "@program@")
  if(NOT EXISTS "@list_file@" OR "@program@" IS_NEWER_THAN "@list_file@"
     OR "@PROJECT_SOURCE_DIR@/cmake/QuarnTestSuites.cmake" IS_NEWER_THAN "@list_file@"
     OR "@PROJECT_SOURCE_DIR@/tests/suite-times.txt" IS_NEWER_THAN "@list_file@")
    execute_process(COMMAND "@CMAKE_COMMAND@" -D "TEST_PROGRAM=@program@"
      -D "TEST_FILE=@list_file@" -D "TEST_FOLDER=@CMAKE_CURRENT_BINARY_DIR@"
      -D "TESTS_PER_GROUP=@ARG_GROUP@" -D "SUITE_TIMES=@PROJECT_SOURCE_DIR@/tests/suite-times.txt"
      -P "@PROJECT_SOURCE_DIR@/cmake/QuarnTestSuites.cmake")
  endif()
  include("@list_file@")
else()
  add_test(@target@_NOT_BUILT @target@_NOT_BUILT)
endif()
]=])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  quarn_layer(${target} tests/${subsystem})
endfunction()

# quarn_embed_file(<target> <file> <symbol> [SIZE <bytes>])
# Compiles the bytes of <file> (relative to the calling folder) into <target>
# as `const unsigned char <symbol>[]` and `const int32_t <symbol>Length`, so
# data the program cannot run without needs no path at run time. The file is
# read when CMake configures; editing it configures again. With SIZE the
# configure step fails when the file holds another number of bytes.
function(quarn_embed_file target file symbol)
  cmake_parse_arguments(ARG "" "SIZE" "" ${ARGN})
  set(path ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(SIZE ${path} size)
  if(size EQUAL 0 OR (DEFINED ARG_SIZE AND NOT size EQUAL ARG_SIZE))
    message(FATAL_ERROR "${file} holds ${size} bytes, expected ${ARG_SIZE}")
  endif()
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  file(CONFIGURE OUTPUT ${output} @ONLY CONTENT
"// Generated from ${file}; edit that file instead.
#include <cstdint>
extern const unsigned char @symbol@[];
extern const int32_t @symbol@Length;
const unsigned char @symbol@[] = {@bytes@};
const int32_t @symbol@Length = @size@;
")
  target_sources(${target} PRIVATE ${output})
endfunction()
