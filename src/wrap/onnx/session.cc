/*
 * Opens ONNX models as sessions and runs them on tensors that the caller lends. Both ways to open
 * a model go through open_session, which takes the shared environment, builds the options, creates
 * the session and reads its input and output names. The names are kept because a run passes them
 * back to the runtime. The three public run methods end in run_with, which wraps the inputs
 * without copying them and shows the outputs to a callback as views; run() is the case whose
 * callback copies them. A step that fails returns early, and the owning handles release what was
 * created before it.
 */
#include "wrap/onnx/session.h"

#include <cpu_provider_factory.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <functional>
#include <numeric>
#include <utility>

#include "wrap/onnx/internal/ort_api.h"

namespace tess::onnx {
namespace internal {

// Defined here so that session.h needs only a forward declaration of OrtSession and none of the
// runtime's headers.
void release_session(OrtSession* session) noexcept { api()->ReleaseSession(session); }

}  // namespace internal

namespace {

using internal::api;
using internal::check;

// The handle owns the raw options before the first setting is made, so a setting that fails
// releases them on return.
Result<internal::OptionsHandle> build_options(const SessionOptions& options) {
  OrtSessionOptions* raw = nullptr;
  TESS_TRY(check(api()->CreateSessionOptions(&raw), "session_options"));
  internal::OptionsHandle handle(raw);
  if (options.allow_spinning) {
    // Spinning pays while the parallel steps of a run follow each other; after the run it
    // would only burn a core while the program waits for its next piece of work.
    TESS_TRY(check(api()->AddSessionConfigEntry(raw, "session.force_spinning_stop", "1"),
                   "session_options"));
  } else {
    // Without spinning, idle threads block until work arrives. The intra-op pool splits the work
    // of one operator and the inter-op pool runs operators side by side, so each has its own
    // entry.
    TESS_TRY(check(api()->AddSessionConfigEntry(raw, "session.intra_op.allow_spinning", "0"),
                   "session_options"));
    TESS_TRY(check(api()->AddSessionConfigEntry(raw, "session.inter_op.allow_spinning", "0"),
                   "session_options"));
  }
  // The arena choice is made in several places: the entry and the call here, and the flag given to
  // the CPU provider below. Change them together.
  if (!options.cpu_mem_arena) {
    TESS_TRY(check(api()->AddSessionConfigEntry(raw, "session.enable_cpu_mem_arena", "0"),
                   "session_options"));
    TESS_TRY(check(api()->DisableCpuMemArena(raw), "session_options"));
  }
  TESS_TRY(check(internal::append_cpu_provider()(raw, options.cpu_mem_arena ? 1 : 0),
                 "execution_provider"));
  // The int is cast as it stands, so it must be one of the values listed beside the field in
  // session.h.
  TESS_TRY(check(api()->SetSessionGraphOptimizationLevel(
                     raw, static_cast<GraphOptimizationLevel>(options.graph_optimization)),
                 "graph_optimization"));
  // A count of 1 keeps the work on the thread that calls the run; 0 leaves the choice to the
  // runtime.
  TESS_TRY(
      check(api()->SetIntraOpNumThreads(raw, static_cast<int>(options.intra_threads)), "threads"));
  return handle;
}

using NameGetter = OrtStatus* (*)(const OrtSession*, size_t, OrtAllocator*, char**);
using CountGetter = OrtStatus* (*)(const OrtSession*, size_t*);

// Serves inputs and outputs alike: the caller passes the matching pair of count and name
// functions. The result is in the model's index order, which run_with relies on for outputs.
Result<std::vector<std::string>> read_names(const OrtSession* session, CountGetter count_of,
                                            NameGetter name_of) {
  // This default allocator belongs to the runtime and must not be released here.
  OrtAllocator* allocator = nullptr;
  TESS_TRY(check(api()->GetAllocatorWithDefaultOptions(&allocator), "model_load"));
  size_t count = 0;
  TESS_TRY(check(count_of(session, &count), "model_load"));
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    TESS_TRY(check(name_of(session, i, allocator, &name), "model_load"));
    names.emplace_back(name);
    // The runtime allocated the name with this allocator, so it goes back to the same one, after
    // the copy into `names` is made.
    TESS_TRY(check(api()->AllocatorFree(allocator, name), "model_load"));
  }
  return names;
}

using SessionHandle = CHandle<OrtSession, internal::release_session>;

struct OpenedSession {
  SessionHandle session;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// Creates the session with `create` once the environment and the options are ready.
template <typename Create>
Result<OpenedSession> open_session(const SessionOptions& options, Create create) {
  // Bound by reference: the environment belongs to the process, and a session only borrows it.
  const Result<OrtEnv*>& env = internal::environment();
  if (!env.ok()) return env.error();
  TESS_ASSIGN_OR_RETURN(internal::OptionsHandle opts, build_options(options));
  OrtSession* raw = nullptr;
  // `create` is the only step that differs between a file and a byte buffer.
  TESS_TRY(check(create(*env, opts.get(), &raw), "model_load"));
  // Owned before the names are read, so that a failure there still releases the session.
  SessionHandle owned(raw);
  TESS_ASSIGN_OR_RETURN(std::vector<std::string> inputs,
                        read_names(raw, api()->SessionGetInputCount, api()->SessionGetInputName));
  TESS_ASSIGN_OR_RETURN(std::vector<std::string> outputs,
                        read_names(raw, api()->SessionGetOutputCount, api()->SessionGetOutputName));
  return OpenedSession{std::move(owned), std::move(inputs), std::move(outputs)};
}

// Once a releasing run is over (its tensors freed too), the blocks the arena gave back are
// free memory of the C library's heap, which keeps them in the process until trimmed.
class HeapTrim {
 public:
  explicit HeapTrim(bool on) : on_(on) {}
  HeapTrim(const HeapTrim&) = delete;
  HeapTrim& operator=(const HeapTrim&) = delete;
  ~HeapTrim() {
#if defined(__GLIBC__)
    // The argument 0 asks for no spare room to be kept at the top of the heap. The call is
    // specific to glibc, hence the guard.
    if (on_) malloc_trim(0);
#endif
  }

 private:
  bool on_;
};

// Multiplies the dimensions, starting from 1: {2, 3} gives 6, a scalar's empty shape gives 1, and
// a dimension of 0 gives 0. The int64_t start value keeps the product in 64 bits.
int64_t element_count(const std::vector<int64_t>& shape) {
  return std::accumulate(shape.begin(), shape.end(), int64_t{1}, std::multiplies<>());
}

// The shape and data of a float32 output; `shape` is the storage of the view's shape.
Result<FloatTensorView> view_output(OrtValue* value, const std::string& name,
                                    std::vector<int64_t>& shape) {
  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  TESS_TRY(check(api()->GetTensorTypeAndShape(value, &raw_info), "run"));
  const internal::ShapeInfoHandle info(raw_info);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  TESS_TRY(check(api()->GetTensorElementType(raw_info, &type), "run"));
  // Must come before the cast to const float* below, which would otherwise read other element
  // types as floats.
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return Error::coded("run", "output " + name + " is not a float32 tensor");
  }
  size_t rank = 0;
  TESS_TRY(check(api()->GetDimensionsCount(raw_info, &rank), "run"));
  shape.resize(rank);
  TESS_TRY(check(api()->GetDimensions(raw_info, shape.data(), rank), "run"));
  size_t count = 0;
  TESS_TRY(check(api()->GetTensorShapeElementCount(raw_info, &count), "run"));
  void* data = nullptr;
  TESS_TRY(check(api()->GetTensorMutableData(value, &data), "run"));
  // Nothing is copied: the view points into `shape` and into the memory of `value`, so both must
  // outlive it.
  return FloatTensorView{shape, std::span<const float>(static_cast<const float*>(data), count)};
}

}  // namespace

Session::Session(Handle session, std::vector<std::string> inputs, std::vector<std::string> outputs,
                 bool arena)
    : session_(std::move(session)),
      arena_(arena),
      input_names_(std::move(inputs)),
      output_names_(std::move(outputs)) {}

Result<Session> Session::from_file(const std::filesystem::path& model,
                                   const SessionOptions& options) {
  const std::string path = model.string();
  TESS_ASSIGN_OR_RETURN(
      OpenedSession opened,
      open_session(options, [&](OrtEnv* env, const OrtSessionOptions* opts, OrtSession** out) {
        return api()->CreateSession(env, path.c_str(), opts, out);
      }));
  return Session(std::move(opened.session), std::move(opened.inputs), std::move(opened.outputs),
                 options.cpu_mem_arena);
}

// An empty span is passed on unchecked; the runtime refuses it and the error has the code
// "model_load".
Result<Session> Session::from_bytes(std::span<const std::byte> model,
                                    const SessionOptions& options) {
  TESS_ASSIGN_OR_RETURN(
      OpenedSession opened,
      open_session(options, [&](OrtEnv* env, const OrtSessionOptions* opts, OrtSession** out) {
        return api()->CreateSessionFromArray(env, model.data(), model.size(), opts, out);
      }));
  return Session(std::move(opened.session), std::move(opened.inputs), std::move(opened.outputs),
                 options.cpu_mem_arena);
}

Status Session::run_in_place(std::span<const Input> inputs, const OutputUser& use,
                             const RunOptions& run_options) {
  // With a null buffer run_with ignores the index, so the 0 selects nothing.
  return run_with(inputs, 0, nullptr, use, run_options);
}

Status Session::run_in_place(std::span<const Input> inputs, size_t index, const OutputBuffer& into,
                             const OutputUser& use, const RunOptions& run_options) {
  // Comes first because the index is used below to look up the output's name and in run_with to
  // pick its slot.
  if (index >= output_names_.size()) {
    return Error::coded("run", "the model has no output " + std::to_string(index));
  }
  // Only the number of values is compared. A buffer of 3 with shape {3, 1} passes here even if the
  // model gives {1, 3}; the runtime then refuses it during the run.
  if (static_cast<int64_t>(into.data.size()) != element_count(into.shape)) {
    return Error::coded("run", "the buffer of output " + output_names_[index] + " holds " +
                                   std::to_string(into.data.size()) +
                                   " values, which does not fit its shape");
  }
  return run_with(inputs, index, &into, use, run_options);
}

Status Session::run_with(std::span<const Input> inputs, size_t index, const OutputBuffer* into,
                         const OutputUser& use, const RunOptions& run_options) {
  internal::RunOptionsHandle release;
  // If either condition is false, `release` stays null and the run uses the runtime's default run
  // options.
  if (run_options.release_arena && arena_) {
    // The runtime shrinks an arena only at the end of a run that asks for it.
    OrtRunOptions* raw = nullptr;
    TESS_TRY(check(api()->CreateRunOptions(&raw), "run"));
    release.reset(raw);
    TESS_TRY(check(api()->AddRunConfigEntry(raw, "memory.enable_memory_arena_shrinkage", "cpu:0"),
                   "run"));
  }
  // Declared before the tensor handles below, and so destroyed after them: the trim comes when
  // their memory has already been freed. Moving it down would trim too early.
  const HeapTrim trim(release != nullptr);
  OrtMemoryInfo* raw_memory = nullptr;
  TESS_TRY(
      check(api()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory), "run"));
  const internal::MemoryInfoHandle memory(raw_memory);

  std::vector<internal::ValueHandle> values;
  std::vector<const OrtValue*> value_ptrs;
  std::vector<const char*> input_names;
  // Iterates by reference because input_names keeps pointers into the caller's strings; a copy per
  // turn would leave them dangling.
  for (const Input& input : inputs) {
    // std::get<0> and std::get<1> below depend on the order of the alternatives in Input::data:
    // int64 first, float second.
    const bool is_int = std::holds_alternative<std::span<const int64_t>>(input.data);
    const size_t count = is_int ? std::get<0>(input.data).size() : std::get<1>(input.data).size();
    if (static_cast<int64_t>(count) != element_count(input.shape)) {
      return Error::coded("run", "input " + input.name + " holds " + std::to_string(count) +
                                     " values, which does not fit its shape");
    }
    // The C call takes a non-const pointer, hence the casts. The tensor borrows this memory and
    // does not copy it.
    void* data = is_int ? const_cast<int64_t*>(std::get<0>(input.data).data())
                        : static_cast<void*>(const_cast<float*>(std::get<1>(input.data).data()));
    // The runtime wants bytes, not values: 3 int64 values are 24 bytes, 3 floats are 12.
    const size_t bytes = count * (is_int ? sizeof(int64_t) : sizeof(float));
    OrtValue* value = nullptr;
    TESS_TRY(check(
        api()->CreateTensorWithDataAsOrtValue(
            raw_memory, data, bytes, input.shape.data(), input.shape.size(),
            is_int ? ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 : ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
            &value),
        "run"));
    values.emplace_back(value);
    value_ptrs.push_back(value);
    input_names.push_back(input.name.c_str());
  }

  std::vector<const char*> output_names;
  for (const std::string& name : output_names_) output_names.push_back(name.c_str());
  // A null slot tells the runtime to allocate that output; a filled slot is written in place. Slot
  // i belongs to output_names_[i].
  std::vector<OrtValue*> raw_outputs(output_names_.size(), nullptr);
  if (into != nullptr) {
    // The caller's buffer as a value the runtime writes into; released with the outputs.
    OrtValue* value = nullptr;
    TESS_TRY(check(
        api()->CreateTensorWithDataAsOrtValue(
            raw_memory, into->data.data(), into->data.size() * sizeof(float), into->shape.data(),
            into->shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value),
        "run"));
    raw_outputs[index] = value;
  }
  OrtStatus* status =
      api()->Run(session_.get(), release.get(), input_names.data(), value_ptrs.data(),
                 value_ptrs.size(), output_names.data(), output_names.size(), raw_outputs.data());
  // The values get their owners before the status is checked. Returning first on a failed run
  // would leak the value that wraps the caller's buffer.
  std::vector<internal::ValueHandle> outputs;
  for (OrtValue* v : raw_outputs) outputs.emplace_back(v);
  TESS_TRY(check(status, "run"));

  // One vector per output, sized up front, because each view's shape points into its own vector.
  std::vector<std::vector<int64_t>> shapes(outputs.size());
  std::vector<FloatTensorView> views;
  views.reserve(outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    // An output that is not float32 fails the whole run here, before `use` has been called.
    TESS_ASSIGN_OR_RETURN(FloatTensorView view,
                          view_output(outputs[i].get(), output_names_[i], shapes[i]));
    views.push_back(view);
  }
  // The views end with this call, since `outputs` and `shapes` are destroyed on return.
  return use(views);
}

Result<std::vector<FloatTensor>> Session::run(std::span<const Input> inputs,
                                              const RunOptions& run_options) {
  std::vector<FloatTensor> tensors;
  TESS_TRY(run_in_place(
      inputs,
      [&](std::span<const FloatTensorView> outputs) {
        // Copies inside the callback, the only place where the views are valid.
        for (const FloatTensorView& view : outputs) {
          tensors.push_back({std::vector<int64_t>(view.shape.begin(), view.shape.end()),
                             std::vector<float>(view.data.begin(), view.data.end())});
        }
        return ok_status();
      },
      run_options));
  return tensors;
}

}  // namespace tess::onnx
