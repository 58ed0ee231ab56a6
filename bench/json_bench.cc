// Parsing JSON text as the host's requests and the model and embedding replies arrive:
// parse_json, with its depth and value count taken before the parse, beside the library's
// parser called as anyone would call it (no limits). "ratio" is ours over plain.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "bench_load.h"
#include "bench_ratio.h"

namespace tess {
namespace {

// A chat request of the host: the model configuration and a question of a few paragraphs.
std::string chat_request_line() {
  std::string query;
  while (query.size() < 4000) query += "Which of the \"meeting notes\" name the budget? ";
  Json model = {{"provider", "openai"},
                {"mode", "openai"},
                {"apiKey", "sk-test"},
                {"endpoint", "https://api.example.com/v1"},
                {"model", "gpt-4o-mini"},
                {"temperature", 0.2},
                {"topP", 1},
                {"maxTokens", 1024},
                {"timeout", 120},
                {"firstTokenTimeout", 45},
                {"proxy", ""}};
  return Json{{"id", 17},
              {"cmd", "chat_stream"},
              {"args", {{"req", {{"query", query}, {"kbId", "kb_1"}, {"model", model}}}}}}
      .dump();
}

// An embeddings reply: 32 vectors of 1,024 floats.
std::string embeddings_reply() {
  Json data = Json::array();
  for (int v = 0; v < 32; ++v) {
    Json embedding = Json::array();
    for (int i = 0; i < 1024; ++i)
      embedding.push_back(static_cast<double>((v * 131 + i * 7) % 1000) / 997.0 - 0.5);
    data.push_back({{"object", "embedding"}, {"index", v}, {"embedding", embedding}});
  }
  return Json{{"object", "list"}, {"data", data}, {"model", "m"}}.dump();
}

// An object of 32,000 empty objects, a third of a megabyte.
std::string objects_in_an_object() {
  std::string text = R"({"x":{)";
  for (int i = 0; i < 32'000; ++i) {
    if (i > 0) text += ',';
    text += '"' + std::to_string(i) + "\":{}";
  }
  return text + "}}";
}

void run_row(benchmark::State& state, const std::string& text) {
  const bench::LoadCounter load;
  bench::RatioTimer timer;
  for (auto _ : state) {
    timer.iteration(
        state, [&] { benchmark::DoNotOptimize(parse_json(text)); },
        [&] { benchmark::DoNotOptimize(Json::parse(text, nullptr, false)); });
  }
  timer.report(state);
  load.report(state);
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ParseJsonChatRequest(benchmark::State& state) { run_row(state, chat_request_line()); }
void BM_ParseJsonEmbeddingsReply(benchmark::State& state) { run_row(state, embeddings_reply()); }
void BM_ParseJsonObjectsInAnObject(benchmark::State& state) {
  run_row(state, objects_in_an_object());
}

BENCHMARK(BM_ParseJsonChatRequest)
    ->UseManualTime()
    ->Iterations(2001)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseJsonEmbeddingsReply)
    ->UseManualTime()
    ->Iterations(101)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJsonObjectsInAnObject)
    ->UseManualTime()
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess
