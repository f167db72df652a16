# quarn_library(<name> [DEPS <lib>...] [PACKAGES <imported target>...])
# Builds every .cpp below the calling folder into the static library
# quarn_<name>. Headers are included from the source root, as
# "foundation/binstr.h". A folder with no sources yet becomes an interface
# library, so the libraries above it can already name it.
function(quarn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PACKAGES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    set(scope PUBLIC)
    add_library(quarn_${name} STATIC ${sources})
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
endfunction()

# quarn_test_suite(<subsystem> [DEPS <lib>...])
# One test program per subsystem folder of tests/, built from every .cpp in it.
function(quarn_test_suite subsystem)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target test_${subsystem})
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(${target} PRIVATE quarn_${dep})
  endforeach()
  target_link_libraries(${target} PRIVATE quarn_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE QUARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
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
