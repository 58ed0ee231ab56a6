// Text recognition of one cut-out line: its input tensor (rec_input.h), and the recognition
// sessions, one per worker, each used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "parsing/ocr/model_inputs.h"
#include "parsing/ocr/ocr_options.h"
#include "parsing/ocr/rec_input.h"
#include "wrap/onnx/session.h"

namespace tess::parsing::ocr {

// A session and the lock that keeps it to one caller at a time. The shapes of its last run
// and whether it ran since its memory was last given back are kept under the same lock.
struct SessionSlot {
  explicit SessionSlot(onnx::Session s) : session(std::move(s)) {}
  std::mutex mutex;
  onnx::Session session;
  bool used = false;
  std::vector<int64_t> last_input;   // the shape of the last run's input
  std::vector<int64_t> last_output;  // the shape of its first output
};

// The recognition sessions' settings: the CPU with its arena, every graph optimisation, and a
// quarter of the logical processors each, so that the workers together use them all. Their
// threads spin only while a run goes on; the arena is given back by release_slot_memory.
onnx::SessionOptions recognition_session_options();

// When the slot ran since its memory was last given back: one run on zeros of the input shape
// given (or, when empty, of the last run's), its first output written to memory of our own
// of `output` shape (or the last run's), after which the runtime's arena gives back what it
// holds. Error: the wrapper's "run: ..." error.
Status release_slot_memory(SessionSlot& slot, std::vector<int64_t> input = {},
                           std::vector<int64_t> output = {});

// The sessions of the recognition model, one per worker. Errors: "OCR ort session builder
// failed: ", "OCR ort EP failed: ", "OCR ort graph opt failed: ", "OCR ort threads failed: ",
// "OCR recognition model load failed: " with the runtime's message, or the environment's
// error unchanged.
Result<std::vector<std::unique_ptr<SessionSlot>>> load_recognition_pool(
    const std::filesystem::path& model, int sessions);

// The detail of a wrapper error without its step code.
std::string runtime_detail(const Error& error);

}  // namespace tess::parsing::ocr
