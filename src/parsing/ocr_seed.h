// Seeding of the OCR models: the program ships a detection model, a recognition model and
// a character dictionary among its resources ("ocr"), but OCR reads them from the data
// root's "ocr" folder, where the user may keep models of their own. At every start the
// shipped files that are missing there are copied in; existing files are never replaced.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/shell.h"

namespace tess::parsing {

// The seeded files, in the order they are copied.
inline constexpr const char* kSeededOcrFiles[] = {"det_model.onnx", "rec_model.onnx", "dict.txt"};

// Copies each seeded file that exists in the resource folder "ocr" and not in
// `data_root`/"ocr"; returns how many were copied (0 to 3). A file is copied under a
// temporary name and takes its own name only when complete, so an interrupted copy never
// looks like a model. Errors, at the first failure (files copied before it stay):
// "resolve resource dir failed: {}", "create ocr dir failed: {}", "copy {file} failed: {}".
Result<int> seed_ocr_models(platform::Shell& shell, const std::filesystem::path& data_root);

}  // namespace tess::parsing
