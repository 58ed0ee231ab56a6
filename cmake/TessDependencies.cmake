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
