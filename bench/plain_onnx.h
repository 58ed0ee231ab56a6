// The plain side of the model benches: what a user writes with ONNX Runtime alone. It
// creates the environment and a session with the runtime's default options, only the thread
// count set (to ours), runs it on tensors over the caller's data and reads the first output
// where it lies. Any failure ends the program with the runtime's message.
#pragma once

#include <benchmark/benchmark.h>
#include <onnxruntime_c_api.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tess::bench {

struct PlainInput {
  const char* name;  // nullptr: the model's first input
  std::span<const int64_t> shape;
  const void* data;
  size_t bytes;
  ONNXTensorElementDataType type;
};

class PlainOnnxSession {
 public:
  PlainOnnxSession(const std::filesystem::path& model, int threads)
      : api_(OrtGetApiBase()->GetApi(ORT_API_VERSION)) {
    check(api_->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "plain", &env_));
    OrtSessionOptions* options = nullptr;
    check(api_->CreateSessionOptions(&options));
    check(api_->SetIntraOpNumThreads(options, threads));
    check(api_->CreateSession(env_, model.string().c_str(), options, &session_));
    api_->ReleaseSessionOptions(options);
    OrtAllocator* allocator = nullptr;
    check(api_->GetAllocatorWithDefaultOptions(&allocator));
    char* name = nullptr;
    check(api_->SessionGetInputName(session_, 0, allocator, &name));
    first_input_ = name;
    check(api_->AllocatorFree(allocator, name));
    check(api_->SessionGetOutputName(session_, 0, allocator, &name));
    first_output_ = name;
    check(api_->AllocatorFree(allocator, name));
    check(api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory_));
  }
  PlainOnnxSession(const PlainOnnxSession&) = delete;
  PlainOnnxSession& operator=(const PlainOnnxSession&) = delete;
  ~PlainOnnxSession() {
    api_->ReleaseMemoryInfo(memory_);
    api_->ReleaseSession(session_);
    api_->ReleaseEnv(env_);
  }

  // One run computing the first output.
  void run(std::span<const PlainInput> inputs) {
    std::vector<OrtValue*> values;
    std::vector<const char*> names;
    for (const PlainInput& input : inputs) {
      OrtValue* value = nullptr;
      check(api_->CreateTensorWithDataAsOrtValue(memory_, const_cast<void*>(input.data),
                                                 input.bytes, input.shape.data(),
                                                 input.shape.size(), input.type, &value));
      values.push_back(value);
      names.push_back(input.name != nullptr ? input.name : first_input_.c_str());
    }
    const char* output_name = first_output_.c_str();
    OrtValue* output = nullptr;
    check(api_->Run(session_, nullptr, names.data(), values.data(), values.size(), &output_name, 1,
                    &output));
    float* data = nullptr;
    check(api_->GetTensorMutableData(output, reinterpret_cast<void**>(&data)));
    benchmark::DoNotOptimize(data[0]);
    api_->ReleaseValue(output);
    for (OrtValue* value : values) api_->ReleaseValue(value);
  }

 private:
  void check(OrtStatus* status) {
    if (status == nullptr) return;
    std::fprintf(stderr, "plain onnx: %s\n", api_->GetErrorMessage(status));
    std::exit(1);
  }

  const OrtApi* api_;
  OrtEnv* env_ = nullptr;
  OrtSession* session_ = nullptr;
  OrtMemoryInfo* memory_ = nullptr;
  std::string first_input_, first_output_;
};

}  // namespace tess::bench
