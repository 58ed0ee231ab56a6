#include "wrap/onnx/onnx.h"

#include <string>
#include <vector>

#include "base/shared_library.h"
#include "wrap/onnx/internal/ort_api.h"

namespace tess::onnx {
namespace {

// The runtime is loaded by the first embedding or OCR session, not at start: it is one of
// the largest libraries of the program. Its whole API is the one table OrtGetApiBase gives.
// It is looked for in lib/ beside the executable (the release tree), then where this build
// took it from, then as the loader finds libraries.
// The two entries of the runtime that live outside its API table.
struct RuntimeEntries {
  const OrtApiBase* base = nullptr;
  internal::AppendCpuProvider append_cpu = nullptr;
};

Result<RuntimeEntries> load_runtime() {
  std::vector<std::string> places = {module_path("libonnxruntime.so.1").string()};
  places.push_back(std::string(TESS_ORT_LIB_DIR) + "/libonnxruntime.so.1");
  places.push_back("libonnxruntime.so.1");
  std::string tried;
  for (const std::string& place : places) {
    Result<SharedLibrary> library = SharedLibrary::open(place);
    if (!library.ok()) {
      tried += (tried.empty() ? "" : "; ") + library.error().message();
      continue;
    }
    const OrtApiBase* (*get_api_base)() = nullptr;
    RuntimeEntries entries;
    Status resolved = library->resolve(get_api_base, "OrtGetApiBase");
    if (resolved.ok()) {
      resolved = library->resolve(entries.append_cpu,
                                  "OrtSessionOptionsAppendExecutionProvider_CPU");
    }
    // A runtime without these entries (another release under the same name) is passed over
    // for the next place, as one that does not load is.
    if (!resolved.ok()) {
      tried += (tried.empty() ? "" : "; ") + resolved.error().message();
      continue;
    }
    entries.base = get_api_base();
    return entries;
  }
  return Error::text(tried);
}

const Result<RuntimeEntries>& runtime() {
  static const Result<RuntimeEntries> kRuntime = load_runtime();
  return kRuntime;
}

}  // namespace

namespace internal {

const OrtApi* api() {
  static const OrtApi* const kApi =
      runtime().ok() ? runtime()->base->GetApi(ORT_API_VERSION) : nullptr;
  return kApi;
}

AppendCpuProvider append_cpu_provider() { return runtime()->append_cpu; }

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
    if (!runtime().ok()) return Error::text(prefix + runtime().error().message());
    if (api() == nullptr) {
      return Error::text(prefix + "the runtime library does not offer C API version " +
                         std::to_string(ORT_API_VERSION));
    }
    // Every failure of the runtime comes back to its caller as a status, which reports it in
    // the system's own words; the runtime's own log lines would only repeat it on stderr.
    OrtEnv* env = nullptr;
    if (OrtStatus* s = api()->CreateEnv(ORT_LOGGING_LEVEL_FATAL, "tessaloom", &env)) {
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

std::string runtime_version() {
  return runtime().ok() ? runtime()->base->GetVersionString() : std::string();
}

}  // namespace tess::onnx
