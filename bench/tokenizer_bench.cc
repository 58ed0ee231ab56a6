// Tokenizer throughput on mixed text: the chunks of about 400 characters that the index run
// cuts from Debian's English, Japanese, Chinese, German and Russian manuals and a Korean text,
// encoded with a SentencePiece Unigram model (8,000 pieces, byte fallback) trained here and
// converted to tokenizer.json in the shape of the default model's file. Beside it, in the same
// run: a plain byte scan of the same text (the floor of any pass over it) and SentencePiece's
// own spm_encode on the same passages, run as a child process (its time includes starting up
// and loading the model, a few milliseconds).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "indexing/tokenizer/testing/spm_tools.h"
#include "indexing/tokenizer/tokenizer.h"
#include "text/chunk.h"

namespace {

namespace fs = std::filesystem;
using tess::indexing::Tokenizer;
namespace testing = tess::indexing::testing;

struct Setup {
  std::string error;
  fs::path dir;
  fs::path passages_file;
  fs::path model_file;
  std::vector<std::string> passages;
  int64_t bytes = 0;
  std::unique_ptr<Tokenizer> tokenizer;
};

tess::Status prepare(Setup& s) {
  s.dir = fs::temp_directory_path() / "tess_tokenizer_bench";
  fs::remove_all(s.dir);
  fs::create_directories(s.dir);
  std::vector<std::vector<std::string>> docs;
  for (const char* lang : {"en", "ja", "zh-cn", "de", "ru"}) {
    const fs::path gz =
        fs::path("/usr/share/doc/debmake-doc") / ("debmake-doc." + std::string(lang) + ".txt.gz");
    TESS_ASSIGN_OR_RETURN(std::vector<std::string> lines, testing::read_gz_lines(gz, s.dir));
    docs.push_back(std::move(lines));
  }
  TESS_ASSIGN_OR_RETURN(std::string ko,
                        testing::read_file("/usr/lib/libreoffice/share/basic/Depot/Lang_ko.xba"));
  docs.push_back(testing::split_lines(ko));

  // Training text: the first 120 KB of each source.
  {
    std::ofstream corpus(s.dir / "corpus.txt", std::ios::binary);
    for (const auto& lines : docs) {
      size_t used = 0;
      for (size_t i = 0; i < lines.size() && used < 120'000; ++i) {
        corpus << lines[i] << "\n";
        used += lines[i].size() + 1;
      }
    }
  }
  TESS_TRY(testing::train_spm_model(s.dir, "bench", s.dir / "corpus.txt", 8000, true));
  s.model_file = s.dir / "bench.model";
  TESS_ASSIGN_OR_RETURN(std::string model, testing::read_file(s.model_file));
  TESS_ASSIGN_OR_RETURN(std::string json, testing::spm_model_to_tokenizer_json(model));
  // The shape of the default model's own file: the character map and the folding of blank
  // runs, without the two steps that drop a blank at either end (which SentencePiece does
  // and the comparison test needs).
  tess::Json file = tess::Json::parse(json);
  tess::Json& steps = file["normalizer"]["normalizers"];
  steps.erase(steps.begin() + 2, steps.end());
  json = file.dump();
  std::ofstream(s.dir / "tokenizer.json", std::ios::binary) << json;
  TESS_ASSIGN_OR_RETURN(Tokenizer tok, Tokenizer::from_json(json));
  s.tokenizer = std::make_unique<Tokenizer>(std::move(tok));

  // Passages: the chunks the index run would cut from each manual (whole sentences joined
  // by single blanks, about 400 characters), the sources taken in turn.
  std::vector<std::vector<tess::text::TextChunk>> chunks;
  for (const auto& lines : docs) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    chunks.push_back(
        tess::text::chunk_page(1, text, tess::text::kChunkSize, tess::text::kChunkOverlap, 0));
  }
  for (size_t i = 0; s.passages.size() < 3000; ++i) {
    bool any = false;
    for (const auto& doc : chunks) {
      if (i >= doc.size()) continue;
      any = true;
      s.bytes += static_cast<int64_t>(doc[i].text.size());
      s.passages.push_back(doc[i].text);
    }
    if (!any) break;
  }
  s.passages_file = s.dir / "passages.txt";
  std::ofstream out(s.passages_file, std::ios::binary);
  for (const std::string& p : s.passages) out << p << "\n";
  return tess::ok_status();
}

Setup& setup() {
  static Setup s = [] {
    Setup x;
    tess::Status st = prepare(x);
    if (!st.ok()) x.error = st.error().message();
    return x;
  }();
  return s;
}

void report(benchmark::State& state, const Setup& s) {
  state.SetBytesProcessed(s.bytes * static_cast<int64_t>(state.iterations()));
  state.counters["passages"] = static_cast<double>(s.passages.size());
}

void BM_TokenizerEncode(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  size_t tokens = 0;
  for (auto _ : state) {
    for (const std::string& p : s.passages) {
      tess::Result<tess::indexing::Encoding> enc = s.tokenizer->encode(p);
      if (!enc.ok()) return state.SkipWithError(enc.error().message().c_str());
      tokens += enc->ids.size();
      benchmark::DoNotOptimize(enc);
    }
  }
  report(state, s);
  state.counters["tokens/s"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TokenizerEncode)->Unit(benchmark::kMillisecond);

// The floor: one pass over the same bytes that looks at each of them.
void BM_PlainByteScan(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  for (auto _ : state) {
    size_t blanks = 0;
    for (const std::string& p : s.passages) {
      for (char c : p) blanks += c == ' ';
    }
    benchmark::DoNotOptimize(blanks);
  }
  report(state, s);
}
BENCHMARK(BM_PlainByteScan)->Unit(benchmark::kMillisecond);

// SentencePiece's encoder on the same passages, ids written to a file.
void BM_SpmEncodeProcess(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  for (auto _ : state) {
    tess::Status st = testing::run_program({"spm_encode", "--model=" + s.model_file.string(),
                                            "--output_format=id", s.passages_file.string()},
                                           s.dir / "spm.ids", s.dir / "spm.log");
    if (!st.ok()) return state.SkipWithError(st.error().message().c_str());
  }
  report(state, s);
}
BENCHMARK(BM_SpmEncodeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
