#include "wrap/onnx/onnx.h"

#include "wrap/onnx/internal/ort_api.h"

namespace tess::onnx {
namespace internal {

const OrtApi* api() {
  static const OrtApi* const kApi = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return kApi;
}

std::string take_message(OrtStatus* status) {
  const StatusHandle owned(status);
  return api()->GetErrorMessage(status);
}

Status check(OrtStatus* status, std::string_view code) {
  if (status == nullptr) return ok_status();
  return Error::coded(code, take_message(status));
}

const Result<OrtEnv*>& environment() {
  // Never released: sessions may outlive any owner we could name, and the process ends with it.
  static const Result<OrtEnv*> kEnv = []() -> Result<OrtEnv*> {
    const std::string prefix = "ort environment init failed: ";
    if (api() == nullptr) {
      return Error::text(prefix + "the runtime library does not offer C API version " +
                         std::to_string(ORT_API_VERSION));
    }
    OrtEnv* env = nullptr;
    if (OrtStatus* s = api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "tessaloom", &env)) {
      return Error::text(prefix + take_message(s));
    }
    return env;
  }();
  return kEnv;
}

}  // namespace internal

Status ensure_environment() {
  const Result<OrtEnv*>& env = internal::environment();
  if (!env.ok()) return env.error();
  return ok_status();
}

std::string runtime_version() { return OrtGetApiBase()->GetVersionString(); }

}  // namespace tess::onnx
