# tess_add_library(<area> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   Builds tess_<area> (alias tess::<area>) from the sources of one area.
# tess_add_test(<area> SOURCES ... [DEPS ...])
#   Builds tess_<area>_test, registered with CTest and labelled <area>.

set(TESS_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpedantic)
if(TESS_WERROR)
  list(APPEND TESS_WARNINGS -Werror)
endif()

function(tess_add_library area)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target tess_${area})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(tess::${area} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${TESS_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

function(tess_add_test area)
  if(NOT TESS_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target tess_${area}_test)
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${TESS_WARNINGS})
  target_compile_definitions(${target} PRIVATE
    TESS_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata"
    TESS_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} PROPERTIES LABELS ${area} DISCOVERY_TIMEOUT 30)
endfunction()

# tess_add_test_library(<name> SOURCES ... [DEPS ...])
#   Builds tess_<name> (alias tess::<name>): helpers that only tests and benchmarks link, so
#   they stay out of the executables. Kept in the area's testing/ folder; one that links
#   GoogleTest is only built with the tests.
function(tess_add_test_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TESS_BUILD_TESTS AND (NOT TESS_BUILD_BENCH OR "GTest::gtest" IN_LIST ARG_DEPS))
    return()
  endif()
  set(target tess_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(tess::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${TESS_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()
