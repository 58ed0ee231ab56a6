#include "parsing/ocr/recognition.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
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
  return {};
}

}  // namespace

std::string runtime_detail(const Error& error) {
  const std::string_view code = error.code();
  const std::string& message = error.message();
  if (code.empty() || message.size() < code.size() + 2) return message;
  return message.substr(code.size() + 2);
}

Result<RecInput> prepare_rec_input(const cv::Mat& rgb_line, const RecInputOptions& options) {
  if (rgb_line.empty() || rgb_line.type() != CV_8UC3) {
    return Error::text("expected a non-empty RGB image");
  }
  const int height = options.height;
  const double aspect = static_cast<double>(rgb_line.cols) / rgb_line.rows;
  const int line_width =
      std::clamp(static_cast<int>(std::ceil(height * aspect)), 1, options.max_width);
  const int multiple = std::max(options.width_multiple, 1);
  const int tensor_width =
      std::clamp((line_width + multiple - 1) / multiple * multiple, options.min_width,
                 std::max(options.min_width, options.max_width));
  cv::Mat resized;
  try {
    cv::resize(rgb_line, resized, cv::Size(line_width, height), 0, 0, cv::INTER_LINEAR);
  } catch (const cv::Exception& e) {
    return Error::text(e.what());
  }
  RecInput input;
  input.shape = {1, 3, height, tensor_width};
  const size_t plane = static_cast<size_t>(height) * static_cast<size_t>(tensor_width);
  input.data.resize(3 * plane);
  for (int c = 0; c < 3; ++c) {
    const int source = options.bgr ? 2 - c : c;
    const float scale = 1.0f / (255.0f * options.std_dev[c]);
    const float shift = -options.mean[c] / options.std_dev[c];
    const float pad = (options.pad[c] - options.mean[c]) / options.std_dev[c];
    float* out = input.data.data() + c * plane;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = resized.ptr<uint8_t>(y);
      float* line = out + static_cast<size_t>(y) * static_cast<size_t>(tensor_width);
      for (int x = 0; x < line_width; ++x) line[x] = row[3 * x + source] * scale + shift;
      std::fill(line + line_width, line + tensor_width, pad);
    }
  }
  return input;
}

onnx::SessionOptions recognition_session_options() {
  onnx::SessionOptions options;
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
    pool.push_back(std::make_unique<SessionSlot>(std::move(session).value()));
  }
  return pool;
}

}  // namespace tess::parsing::ocr
