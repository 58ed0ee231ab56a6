// What the wrapper's own .cc files share: the C API table, the process environment and
// RAII handles around the runtime's objects. Included only inside src/wrap/onnx.
#pragma once

#include <onnxruntime_c_api.h>

#include <string>
#include <string_view>

#include "base/c_handle.h"
#include "base/error.h"

namespace tess::onnx::internal {

// Null when the runtime library cannot be loaded (environment() says why) or does not offer
// the API version this build was compiled with.
const OrtApi* api();

// OrtSessionOptionsAppendExecutionProvider_CPU of the loaded library; only once api() is set.
using AppendCpuProvider = OrtStatus*(ORT_API_CALL*)(OrtSessionOptions* options, int use_arena);
AppendCpuProvider append_cpu_provider();

// The environment, created once per process; the error is kept and returned every time.
const Result<OrtEnv*>& environment();

// The runtime's message of a failed call; releases the status.
std::string take_message(OrtStatus* status);

// Success, or Error::coded(code, <runtime message>).
Status check(OrtStatus* status, std::string_view code);

inline void release_options(OrtSessionOptions* p) noexcept { api()->ReleaseSessionOptions(p); }
inline void release_value(OrtValue* p) noexcept { api()->ReleaseValue(p); }
inline void release_memory_info(OrtMemoryInfo* p) noexcept { api()->ReleaseMemoryInfo(p); }
inline void release_shape_info(OrtTensorTypeAndShapeInfo* p) noexcept {
  api()->ReleaseTensorTypeAndShapeInfo(p);
}
inline void release_status(OrtStatus* p) noexcept { api()->ReleaseStatus(p); }
inline void release_run_options(OrtRunOptions* p) noexcept { api()->ReleaseRunOptions(p); }

using OptionsHandle = CHandle<OrtSessionOptions, release_options>;
using ValueHandle = CHandle<OrtValue, release_value>;
using MemoryInfoHandle = CHandle<OrtMemoryInfo, release_memory_info>;
using ShapeInfoHandle = CHandle<OrtTensorTypeAndShapeInfo, release_shape_info>;
using StatusHandle = CHandle<OrtStatus, release_status>;
using RunOptionsHandle = CHandle<OrtRunOptions, release_run_options>;

}  // namespace tess::onnx::internal
