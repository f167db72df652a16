# quarn_library(<name> [DEPS <lib>...] [PACKAGES <imported target>...])
# Builds every .cpp below the calling folder into the static library
# quarn_<name>. Headers are included from the source root, as
# "foundation/binstr.h".
function(quarn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PACKAGES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(quarn_${name} STATIC ${sources})
  target_include_directories(quarn_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(quarn_${name} PUBLIC quarn_${dep})
  endforeach()
  if(ARG_PACKAGES)
    target_link_libraries(quarn_${name} PUBLIC ${ARG_PACKAGES})
  endif()
endfunction()

# quarn_test_suite(<subsystem> [DEPS <lib>...])
# One test program per subsystem folder of tests/, built from every .cpp in it.
function(quarn_test_suite subsystem)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target test_${subsystem})
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(${target} PRIVATE quarn_${dep})
  endforeach()
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE QUARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
