/*
 * Builds the pool of recognition sessions and later gives back the memory their runs leave behind.
 * load_recognition_pool reads the model once, creates the sessions from those bytes with the same
 * options, and turns a failed build step into prefixed text. release_slot_memory works on one slot
 * under its lock: it runs zeros through the session with the arena release option set, then clears
 * `used`, so that a further call does nothing until the slot is marked again.
 */
#include "parsing/ocr/recognition.h"

#include <algorithm>
#include <string_view>

#include "parsing/ocr/model_files.h"
#include "runtime/cpu_info.h"

namespace tess::parsing::ocr {
namespace {

// The text a failed session build step is reported with.
std::string_view step_prefix(std::string_view code) {
  if (code == "session_options") return "OCR ort session builder failed: ";
  if (code == "execution_provider") return "OCR ort EP failed: ";
  if (code == "graph_optimization") return "OCR ort graph opt failed: ";
  if (code == "threads") return "OCR ort threads failed: ";
  if (code == "model_load") return "OCR recognition model load failed: ";
  // An unlisted code gives an empty prefix, which tells load_recognition_pool to pass the error on
  // unchanged.
  return {};
}

}  // namespace

std::string runtime_detail(const Error& error) {
  const std::string_view code = error.code();
  const std::string& message = error.message();
  // The code and two separator characters are cut off: "threads" drops 9. A message too short for
  // that is returned whole.
  if (code.empty() || message.size() < code.size() + 2) return message;
  return message.substr(code.size() + 2);
}

onnx::SessionOptions recognition_session_options() {
  onnx::SessionOptions options;
  // The division rounds down, so 16 processors give 4 threads, and 3 would give 0 without the
  // lower bound.
  options.intra_threads = std::max(1u, runtime::available_parallelism() / 4);
  options.allow_spinning = true;
  options.cpu_mem_arena = true;
  options.graph_optimization = 99;
  return options;
}

Status release_slot_memory(SessionSlot& slot, std::vector<int64_t> input,
                           std::vector<int64_t> output) {
  std::lock_guard lock(slot.mutex);
  if (!slot.used) return ok_status();
  if (input.empty()) input = slot.last_input;
  if (output.empty()) output = slot.last_output;
  const auto count = [](const std::vector<int64_t>& shape) {
    int64_t n = 1;
    // A negative dimension counts as 0, which makes the whole buffer empty. {1, 3, 48, 320} gives
    // 46080 floats.
    for (int64_t d : shape) n *= std::max<int64_t>(d, 0);
    return static_cast<size_t>(n);
  };
  const std::vector<float> zeros(count(input), 0.0f);
  // The output goes to memory of our own: one in the arena would keep its block there.
  std::vector<float> into(count(output));
  const onnx::Input value{slot.session.input_names().front(), input, std::span<const float>(zeros)};
  TESS_TRY(slot.session.run_in_place(
      std::span(&value, 1), 0, onnx::OutputBuffer{output, into},
      [](std::span<const onnx::FloatTensorView>) { return ok_status(); }, {.release_arena = true}));
  // Reached only after a successful run, so a failed release is tried again by the next call.
  slot.used = false;
  return ok_status();
}

Result<std::vector<std::unique_ptr<SessionSlot>>> load_recognition_pool(
    const std::filesystem::path& model, int sessions) {
  const onnx::SessionOptions options = recognition_session_options();
  Result<std::string> bytes = read_model_file(model);
  if (!bytes.ok()) {
    return Error::text("OCR recognition model load failed: " + bytes.error().message());
  }
  std::vector<std::unique_ptr<SessionSlot>> pool;
  for (int i = 0; i < sessions; ++i) {
    Result<onnx::Session> session =
        onnx::Session::from_bytes(std::as_bytes(std::span(*bytes)), options);
    if (!session.ok()) {
      const std::string_view prefix = step_prefix(session.error().code());
      if (prefix.empty()) return std::move(session).error();
      return Error::text(std::string(prefix) + runtime_detail(session.error()));
    }
    // A slot holds a mutex and cannot be moved, so the vector keeps pointers and slots stay put as
    // it grows.
    pool.push_back(std::make_unique<SessionSlot>(std::move(session).value()));
  }
  return pool;
}

}  // namespace tess::parsing::ocr
