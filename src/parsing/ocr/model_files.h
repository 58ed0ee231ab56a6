// Where the OCR model files are: each role has a list of file names, tried in order in the
// OCR folder, so that a folder with models of another release works under their own names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::parsing::ocr {

inline constexpr std::string_view kDetectionModelNames[] = {
    "det_model.onnx", "det.onnx", "inference.onnx", "PP-OCRv6_tiny_det.onnx",
    "PP-OCRv5_mobile_det.onnx"};
inline constexpr std::string_view kRecognitionModelNames[] = {
    "rec_model_int8.onnx", "rec_model.onnx",         "rec.onnx",
    "inference.onnx",      "PP-OCRv6_tiny_rec.onnx", "PP-OCRv5_mobile_rec.onnx"};
inline constexpr std::string_view kDictionaryNames[] = {
    "dict.txt",          "ppocrv5_dict.txt",       "ppocr_keys_v1.txt",
    "ppocr_keys_v5.txt", "ppocr_keys_v6_tiny.txt", "ppocr_keys_v6.txt",
    "ppocrv6_dict.txt",  "ppocrv6_tiny_dict.txt"};

// The first candidate whose metadata can be read (links followed), or nothing.
std::optional<std::filesystem::path> find_model_file(const std::filesystem::path& folder,
                                                     std::span<const std::string_view> names);

// The largest model or dictionary file read: ONNX Runtime loads no model over 2 GiB.
inline constexpr uint64_t kMaxModelFileBytes = 2ull << 30;

// The bytes of a model or dictionary file, which must be a regular file: a FIFO, socket or
// device in the OCR folder fails at once instead of blocking the index run. Errors name
// the path: "<path>: No such file or directory", "<path>: Not a regular file (FIFO)".
Result<std::string> read_model_file(const std::filesystem::path& path);

}  // namespace tess::parsing::ocr
