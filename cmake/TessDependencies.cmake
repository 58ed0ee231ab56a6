# System libraries come from Debian's -dev packages (scripts/dev setup installs them);
# ONNX Runtime is unpacked by the same script under third_party/onnxruntime.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
if(TESS_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TESS_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

set(TESS_ORT_DIR ${PROJECT_SOURCE_DIR}/third_party/onnxruntime)
if(NOT EXISTS ${TESS_ORT_DIR}/lib/libonnxruntime.so.1
   OR NOT EXISTS ${TESS_ORT_DIR}/include/onnxruntime_c_api.h)
  message(FATAL_ERROR "ONNX Runtime is missing under ${TESS_ORT_DIR}; run scripts/dev setup")
endif()
add_library(onnxruntime::onnxruntime SHARED IMPORTED)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${TESS_ORT_DIR}/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${TESS_ORT_DIR}/include)

# Document parsing: PDF text, ZIP containers, linear-time regular expressions, ICU tables;
# the backtracking regular expressions of tokenizer files (Oniguruma).
pkg_check_modules(poppler_cpp REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(libzip REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(re2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(oniguruma REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(icu_uc REQUIRED IMPORTED_TARGET icu-uc)

# SQLite and RE2 as the executables link them: from their archives for one that sets the
# property TESS_STATIC_LIBS (tessaloom-host, whose start would otherwise spend about 2 ms
# loading and binding them and the shared C++ runtime RE2 needs), else shared.
function(tess_archive_or_shared name archive shared)
  set(static "$<BOOL:$<TARGET_PROPERTY:TESS_STATIC_LIBS>>")
  add_library(tess_${name} INTERFACE)
  add_library(tess::${name} ALIAS tess_${name})
  target_link_libraries(tess_${name} INTERFACE
    "$<${static}:${archive};${ARGN}>" "$<$<NOT:${static}>:${shared}>")
  target_include_directories(tess_${name} INTERFACE
    $<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()
find_library(TESS_SQLITE3_ARCHIVE NAMES libsqlite3.a REQUIRED)
find_library(TESS_RE2_ARCHIVE NAMES libre2.a REQUIRED)
tess_archive_or_shared(sqlite3 ${TESS_SQLITE3_ARCHIVE} SQLite::SQLite3 m dl)
tess_archive_or_shared(re2 ${TESS_RE2_ARCHIVE} PkgConfig::re2)

# Loopback HTTP servers of the tests (cpp-httplib, built as a shared library by Debian).
if(TESS_BUILD_TESTS AND NOT TARGET PkgConfig::cpp_httplib)
  pkg_check_modules(cpp_httplib REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

# Embedded interface assets (Brotli) and the desktop window (GTK 3 with WebKitGTK 4.1).
pkg_check_modules(brotli REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(webkit2gtk REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

# OCR: resizing, contours and perspective crops (OpenCV's core and imgproc from Debian, which
# ships no CMake package for them alone; imgcodecs only for the tests, which make and compare
# images with it), image decoding by the format libraries, and the round offset that grows a
# detected text region (Clipper).
find_path(TESS_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(module core imgproc imgcodecs)
  find_library(TESS_OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
  add_library(opencv::${module} SHARED IMPORTED)
  set_target_properties(opencv::${module} PROPERTIES
    IMPORTED_LOCATION ${TESS_OPENCV_${module}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${TESS_OPENCV_INCLUDE_DIR})
endforeach()
pkg_check_modules(polyclipping REQUIRED IMPORTED_TARGET polyclipping)
pkg_check_modules(libpng REQUIRED IMPORTED_TARGET libpng16)
pkg_check_modules(libjpeg REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(libwebp REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(libtiff REQUIRED IMPORTED_TARGET libtiff-4)
# The image tests build PNG files with zlib.
if(TESS_BUILD_TESTS)
  find_package(ZLIB REQUIRED)
endif()
