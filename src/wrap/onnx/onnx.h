// ONNX Runtime through its C API. The process keeps one runtime environment, created on
// first use and never torn down (sessions of the embedding and OCR models hang off it).
#pragma once

#include <string>

#include "base/error.h"

namespace tess::onnx {

// The process-wide environment; the error is the runtime's own message when it cannot be
// created. Safe to call from any thread.
Status ensure_environment();

// The version text of the loaded runtime library, e.g. "1.30.0".
std::string runtime_version();

}  // namespace tess::onnx
