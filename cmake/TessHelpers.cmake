# tess_add_library(<area> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   Builds tess_<area> (alias tess::<area>) from the sources of one area.
# tess_add_module(<name> SOURCES ... [DEPS ...])
#   Builds lib<name>.so, a shared module that a wrapper loads with dlopen on first use, in
#   TESS_MODULE_DIR (lib/ beside the executables; scripts/dev package copies it).
# tess_add_test(<area> SOURCES ... [DEPS ...])
#   Builds tess_<area>_test, registered with CTest and labelled <area>.
# tess_check_layers()
#   Run once after every area is added: fails the configure step when the areas stop being
#   layered in the order in which their libraries are defined, and writes the layers with
#   what each links to layers.md in the build folder.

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
  set_property(GLOBAL APPEND PROPERTY TESS_LAYERS ${target})
endfunction()

set(TESS_MODULE_DIR ${PROJECT_BINARY_DIR}/src/app/lib)

# A module holds only its own sources and the libraries it wraps, none of our areas: what it
# shares with the program crosses as our own types through its one extern "C" entry.
function(tess_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TESS_WARNINGS} -fvisibility=hidden)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${TESS_MODULE_DIR})
endfunction()

# Test code keeps line tables only in the default build: full debug information for the
# expansions of the test macros is about a third of a test file's build time, and a failing
# test is read from its messages and line numbers. The libraries under test keep theirs.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(TESS_TEST_DEBUG_INFO -g1)
endif()

function(tess_add_test area)
  if(NOT TESS_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target tess_${area}_test)
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${TESS_WARNINGS} ${TESS_TEST_DEBUG_INFO})
  target_compile_definitions(${target} PRIVATE
    TESS_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata"
    TESS_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # The tests are listed when ctest runs, not after every link: a rebuild of an executable
  # no longer waits for it to start and print its list.
  gtest_discover_tests(${target} PROPERTIES LABELS ${area} DISCOVERY_TIMEOUT 30
    DISCOVERY_MODE PRE_TEST)
endfunction()

# The libraries in the order of their definition are the layers, lowest first: a library may
# link only libraries defined before it, and a file under src/ may include only headers of
# its own library's folder or of libraries defined before it (a file belongs to the library
# whose folder holds it most closely). Test code is left out: a test executable may link any
# area, and its fixtures with it.
function(tess_check_layers)
  get_property(layers GLOBAL PROPERTY TESS_LAYERS)
  set(src ${PROJECT_SOURCE_DIR}/src)
  set(problems "")
  set(rank 0)
  foreach(lib IN LISTS layers)
    set(rank_${lib} ${rank})
    math(EXPR rank "${rank} + 1")
  endforeach()

  foreach(lib IN LISTS layers)
    get_target_property(deps ${lib} LINK_LIBRARIES)
    foreach(dep IN LISTS deps)
      string(REGEX REPLACE "^tess::" "tess_" dep "${dep}")
      if(DEFINED rank_${dep} AND rank_${dep} GREATER rank_${lib})
        string(APPEND problems "\n  ${lib} links ${dep}, which is defined after it")
      endif()
    endforeach()
  endforeach()

  # The library of each folder: the one defined in it, else that of the folder above.
  file(GLOB_RECURSE files RELATIVE ${src} ${src}/*.h ${src}/*.cc)
  set(dirs "")
  foreach(file IN LISTS files)
    get_filename_component(dir ${file} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(lib IN LISTS layers)
    get_target_property(lib_dir ${lib} SOURCE_DIR)
    file(RELATIVE_PATH lib_dir ${src} ${lib_dir})
    set(lib_of_${lib_dir} ${lib})
  endforeach()
  foreach(dir IN LISTS dirs)
    set(up ${dir})
    while(NOT DEFINED lib_of_${up} AND NOT up STREQUAL "")
      get_filename_component(up ${up} DIRECTORY)
    endwhile()
    if(DEFINED lib_of_${up})
      set(lib_of_${dir} ${lib_of_${up}})
    endif()
  endforeach()

  foreach(file IN LISTS files)
    get_filename_component(dir ${file} DIRECTORY)
    if(file MATCHES "(^|/)testing/|_test\\.cc$|test_(support|fixture|server)\\.(h|cc)$")
      continue()
    endif()
    if(NOT DEFINED lib_of_${dir})
      continue()
    endif()
    set(lib ${lib_of_${dir}})
    file(STRINGS ${src}/${file} includes REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      get_filename_component(header_dir ${header} DIRECTORY)
      if(NOT DEFINED lib_of_${header_dir} OR NOT EXISTS ${src}/${header})
        continue()
      endif()
      set(owner ${lib_of_${header_dir}})
      if(rank_${owner} GREATER rank_${lib})
        string(APPEND problems "\n  ${file} (${lib}) includes ${header} of ${owner}")
      endif()
    endforeach()
  endforeach()

  if(problems)
    message(FATAL_ERROR "Areas out of layer order (src/CMakeLists.txt):${problems}")
  endif()

  # The layers as they stand, lowest first, with what each library links of ours.
  set(table "| library | folder | links |\n|---|---|---|\n")
  foreach(lib IN LISTS layers)
    get_target_property(lib_dir ${lib} SOURCE_DIR)
    file(RELATIVE_PATH lib_dir ${PROJECT_SOURCE_DIR} ${lib_dir})
    get_target_property(deps ${lib} LINK_LIBRARIES)
    set(ours "")
    foreach(dep IN LISTS deps)
      string(REGEX REPLACE "^tess::" "tess_" dep "${dep}")
      if(DEFINED rank_${dep})
        list(APPEND ours ${dep})
      endif()
    endforeach()
    list(JOIN ours ", " ours)
    string(APPEND table "| ${lib} | ${lib_dir} | ${ours} |\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layers.md "${table}")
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
  target_compile_options(${target} PRIVATE ${TESS_WARNINGS} ${TESS_TEST_DEBUG_INFO})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()
