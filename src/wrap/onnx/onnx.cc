#include "wrap/onnx/onnx.h"

#include <onnxruntime_c_api.h>

namespace tess::onnx {
namespace {

const OrtApi* api() {
  static const OrtApi* const kApi = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return kApi;
}

Error take_status(OrtStatus* status) {
  std::string message = api()->GetErrorMessage(status);
  api()->ReleaseStatus(status);
  return Error::text("onnx runtime: " + message);
}

struct Environment {
  OrtEnv* env = nullptr;
  Status status;
};

const Environment& environment() {
  static const Environment kEnv = [] {
    Environment e;
    if (api() == nullptr) {
      e.status = Error::text("onnx runtime: the library does not offer the C API this build needs");
      return e;
    }
    if (OrtStatus* s = api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "tessaloom", &e.env)) {
      e.status = take_status(s);
    }
    return e;
  }();
  return kEnv;
}

}  // namespace

Status ensure_environment() { return environment().status; }

std::string runtime_version() { return OrtGetApiBase()->GetVersionString(); }

}  // namespace tess::onnx
