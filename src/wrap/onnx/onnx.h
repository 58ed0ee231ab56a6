// ONNX Runtime through its C API. The process keeps one runtime environment, created on
// first use by whichever caller needs it first and never torn down: the sessions of the
// embedding and OCR models all hang off it.
#pragma once

#include <string>

#include "base/error.h"

namespace tess::onnx {

// The process-wide environment. Its creation is attempted once; a failure is kept and given
// to every later caller as "ort environment init failed: <runtime message>". Safe to call from
// any thread.
Status ensure_environment();

// The version text of the loaded runtime library, e.g. "1.30.0".
std::string runtime_version();

}  // namespace tess::onnx
