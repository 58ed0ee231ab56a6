// One inference session of an ONNX model on the CPU execution provider, built on the shared
// environment of onnx.h. Inputs are int64 or float32 tensors the caller keeps alive for the
// duration of run(); outputs come back as float32 tensors the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/c_handle.h"
#include "base/error.h"

struct OrtSession;

namespace tess::onnx {

namespace internal {
void release_session(OrtSession* session) noexcept;
}  // namespace internal

struct SessionOptions {
  uint32_t intra_threads = 1;
  // false: "session.intra_op.allow_spinning" and "session.inter_op.allow_spinning" are "0".
  // true: the pool's threads spin between the parallel steps of a run, and stop the moment
  // the run returns ("session.force_spinning_stop"), so a session between runs spins none.
  bool allow_spinning = false;
  // false: "session.enable_cpu_mem_arena" is "0" and the CPU execution provider's arena is off.
  // true: the arena keeps the memory of one run for the next; a run with
  // RunOptions::release_arena gives it back.
  bool cpu_mem_arena = false;
  int graph_optimization = 99;  // 0 none, 1 basic, 2 extended, 99 all
};

struct RunOptions {
  // Once the run has ended, the CPU arena gives every block no tensor uses back to the
  // system. Without the arena there is nothing to give back and the flag does nothing.
  bool release_arena = false;
};

struct FloatTensor {
  std::vector<int64_t> shape;
  std::vector<float> data;
};

// An output read in place: valid only inside the callback that receives it.
struct FloatTensorView {
  std::span<const int64_t> shape;
  std::span<const float> data;
};

// Memory the caller keeps for one float32 output, so that a large output is written where the
// last one was instead of being allocated (and its pages faulted in) anew on every run.
struct OutputBuffer {
  std::vector<int64_t> shape;  // must be the shape the model gives for these inputs
  std::span<float> data;
};

struct Input {
  std::string name;
  std::vector<int64_t> shape;
  std::variant<std::span<const int64_t>, std::span<const float>> data;
};

// A failed build step is an Error whose code names the step, with the runtime's message as
// detail: "session_options", "execution_provider", "graph_optimization", "threads",
// "model_load". A failed environment gives the environment's error. run() fails with
// "run: <runtime message>" or "run: <what did not fit>".
class Session {
 public:
  static Result<Session> from_file(const std::filesystem::path& model,
                                   const SessionOptions& options);
  static Result<Session> from_bytes(std::span<const std::byte> model,
                                    const SessionOptions& options);

  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;

  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<std::string>& output_names() const { return output_names_; }
  // The CPU arena is on, so memory stays with the session between runs until one releases it.
  bool keeps_arena() const { return arena_; }

  // Every output of the model, in output_names() order. One thread at a time.
  Result<std::vector<FloatTensor>> run(std::span<const Input> inputs,
                                       const RunOptions& run_options = {});

  // The same run, handing `use` views of the outputs in the runtime's own memory instead of
  // copies (for large outputs that are reduced at once); its error is passed on.
  using OutputUser = std::function<Status(std::span<const FloatTensorView> outputs)>;
  Status run_in_place(std::span<const Input> inputs, const OutputUser& use,
                      const RunOptions& run_options = {});

  // The same run with output `index` written into `into`; its view shows that memory. A shape
  // other than the model's fails the run ("run: <runtime message>").
  Status run_in_place(std::span<const Input> inputs, size_t index, const OutputBuffer& into,
                      const OutputUser& use, const RunOptions& run_options = {});

 private:
  using Handle = CHandle<OrtSession, internal::release_session>;
  Session(Handle session, std::vector<std::string> inputs, std::vector<std::string> outputs,
          bool arena);
  Status run_with(std::span<const Input> inputs, size_t index, const OutputBuffer* into,
                  const OutputUser& use, const RunOptions& run_options);

  Handle session_;
  bool arena_;  // the CPU arena is on, so a run may release it
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
};

}  // namespace tess::onnx
