/*
 * Tests sessions against small model files: opening from a path and from bytes, running with
 * different options, and the error codes of failed opens and runs. expect_runs holds the known
 * inputs and outputs of double.onnx, so that tests with different options check the same results.
 * Failures are checked by their code and not by the runtime's wording.
 */
#include "wrap/onnx/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace tess::onnx {
namespace {

// The directory comes from a macro that has to be defined when the test is compiled.
const std::filesystem::path kModels = TESS_ONNX_TEST_MODELS;

// Reads the whole file in binary mode; a file that cannot be opened gives an empty vector.
std::vector<std::byte> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

// A failed ASSERT in here only leaves this helper; the calling test carries on with its next
// statement.
void expect_runs(Session& session, const RunOptions& run_options = {}) {
  EXPECT_EQ(session.input_names(), (std::vector<std::string>{"x", "ids"}));
  EXPECT_EQ(session.output_names(), (std::vector<std::string>{"doubled", "as_float"}));
  const std::vector<float> x = {0.5f, -1.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  const std::vector<int64_t> ids = {7, 8, 9};
  // The spans borrow `x` and `ids`, so both vectors must live until the run is over.
  const std::vector<Input> inputs = {
      {"x", {2, 3}, std::span<const float>(x)},
      {"ids", {1, 3}, std::span<const int64_t>(ids)},
  };
  Result<std::vector<FloatTensor>> out = session.run(inputs, run_options);
  ASSERT_TRUE(out.ok()) << out.error().message();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].shape, (std::vector<int64_t>{2, 3}));
  // Exact comparison works because doubling these values, such as 0.5 to 1.0, involves no rounding
  // in float32.
  EXPECT_EQ((*out)[0].data, (std::vector<float>{1.0f, -2.0f, 6.0f, 8.0f, 10.0f, 12.0f}));
  EXPECT_EQ((*out)[1].shape, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ((*out)[1].data, (std::vector<float>{7.0f, 8.0f, 9.0f}));
}

TEST(OnnxSession, RunsFromFileAndFromBytes) {
  const SessionOptions options;
  Result<Session> from_file = Session::from_file(kModels / "double.onnx", options);
  ASSERT_TRUE(from_file.ok()) << from_file.error().message();
  expect_runs(*from_file);

  const std::vector<std::byte> bytes = read_bytes(kModels / "double.onnx");
  // Reverses the defaults used for the file above, so the spinning and arena branches of the
  // option building run too.
  SessionOptions spinning_arena;
  spinning_arena.allow_spinning = true;
  spinning_arena.cpu_mem_arena = true;
  spinning_arena.intra_threads = 2;
  Result<Session> from_bytes = Session::from_bytes(bytes, spinning_arena);
  ASSERT_TRUE(from_bytes.ok()) << from_bytes.error().message();
  // The session must still run after a move, with its handle and names carried over to the new
  // object.
  Session moved = std::move(*from_bytes);
  expect_runs(moved);
}

// A run that gives the arena back computes the same and leaves the session as usable; a
// session without the arena has nothing to give back, and the runtime would refuse to try.
TEST(OnnxSession, RunThatReleasesTheArenaWorksWithAndWithoutIt) {
  for (const bool arena : {true, false}) {
    SCOPED_TRACE(arena);
    SessionOptions options;
    options.cpu_mem_arena = arena;
    options.allow_spinning = arena;
    options.intra_threads = 2;
    Result<Session> session = Session::from_file(kModels / "double.onnx", options);
    ASSERT_TRUE(session.ok()) << session.error().message();
    EXPECT_EQ(session->keeps_arena(), arena);
    // The same run before, during and after the release: the last one shows that the session can
    // still be used once its arena was shrunk.
    expect_runs(*session);
    expect_runs(*session, {.release_arena = true});
    expect_runs(*session);
  }
}

TEST(OnnxSession, FailedStepsNameTheirCode) {
  struct Case {
    const char* what;
    // Held as a function so that each session is opened inside the loop, under the trace that
    // names its case.
    std::function<Result<Session>()> open;
    const char* code;
  };
  const std::vector<std::byte> truncated = read_bytes(kModels / "truncated.onnx");
  const Case cases[] = {
      {"truncated bytes", [&] { return Session::from_bytes(truncated, {}); }, "model_load"},
      {"missing file", [] { return Session::from_file(kModels / "absent.onnx", {}); },
       "model_load"},
      {"empty bytes", [] { return Session::from_bytes({}, {}); }, "model_load"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Session> session = c.open();
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().code(), c.code) << session.error().message();
    // The 2 stands for the ": " between code and detail. For "model_load" the message must be
    // longer than 12 characters, which shows that a detail follows.
    EXPECT_GT(session.error().message().size(), std::string(c.code).size() + 2);
  }
}

TEST(OnnxSession, RejectsInputsThatDoNotFitTheirShape) {
  Result<Session> session = Session::from_file(kModels / "double.onnx", {});
  ASSERT_TRUE(session.ok()) << session.error().message();
  const std::vector<float> x = {1.0f, 2.0f};
  const std::vector<int64_t> ids = {1};
  struct Case {
    const char* what;
    std::vector<Input> inputs;
  };
  // The first case has 2 values for shape {3} and is stopped by the session's own count check. The
  // other two fit their shapes, so it is the runtime that refuses the unknown name and the int64
  // data.
  const Case cases[] = {
      {"too few values",
       {{"x", {3}, std::span<const float>(x)}, {"ids", {1, 1}, std::span<const int64_t>(ids)}}},
      {"unknown input",
       {{"y", {2}, std::span<const float>(x)}, {"ids", {1, 1}, std::span<const int64_t>(ids)}}},
      {"wrong type",
       {{"x", {1}, std::span<const int64_t>(ids)}, {"ids", {1, 1}, std::span<const int64_t>(ids)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::vector<FloatTensor>> out = session->run(c.inputs);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), "run") << out.error().message();
  }
}

// An output written into the caller's buffer: the views show that memory, the other outputs
// come from the runtime as before, and a buffer of another shape or size fails the run.
TEST(OnnxSession, WritesAnOutputIntoTheCallersBuffer) {
  Result<Session> session = Session::from_file(kModels / "double.onnx", {});
  ASSERT_TRUE(session.ok()) << session.error().message();
  const std::vector<float> x = {0.5f, -1.0f, 3.0f};
  const std::vector<int64_t> ids = {7, 8, 9};
  const std::vector<Input> inputs = {
      {"x", {1, 3}, std::span<const float>(x)},
      {"ids", {1, 3}, std::span<const int64_t>(ids)},
  };
  std::vector<float> buffer(3, 0.0f);
  const Status ran = session->run_in_place(
      inputs, 0, OutputBuffer{{1, 3}, buffer}, [&](std::span<const FloatTensorView> outputs) {
        // Equal addresses prove that the output was written in place and not copied there
        // afterwards.
        EXPECT_EQ(outputs[0].data.data(), buffer.data());
        EXPECT_EQ(std::vector<float>(outputs[1].data.begin(), outputs[1].data.end()),
                  (std::vector<float>{7.0f, 8.0f, 9.0f}));
        return ok_status();
      });
  ASSERT_TRUE(ran.ok()) << ran.error().message();
  // Read after the run has released its tensors: they only wrapped the buffer, so the results stay
  // with the caller.
  EXPECT_EQ(buffer, (std::vector<float>{1.0f, -2.0f, 6.0f}));

  struct Case {
    const char* what;
    size_t index;
    std::vector<int64_t> shape;
    size_t size;
  };
  // Each case fails at a different check: {3, 1} holds 3 values and passes the count check, so the
  // runtime refuses it; 2 values do not fill {1, 3}; and index 2 is past the model's two outputs,
  // 0 and 1.
  const Case cases[] = {
      {"another shape", 0, {3, 1}, 3},
      {"too small for its shape", 0, {1, 3}, 2},
      {"no such output", 2, {1, 3}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> wrong(c.size);
    const Status failed =
        session->run_in_place(inputs, c.index, OutputBuffer{c.shape, wrong},
                              [](std::span<const FloatTensorView>) { return ok_status(); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), "run") << failed.error().message();
  }
}

}  // namespace
}  // namespace tess::onnx
