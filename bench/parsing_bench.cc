// Text extraction throughput: a 250-page PDF and a large DOCX, both generated here, so the
// numbers do not depend on which sample files a machine has. Reports pages per second
// and input megabytes per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "parsing/parse_document.h"
#include "parsing/testing/sample_files.h"

namespace {

using tess::parsing::parse_document;
using tess::testing::TempDir;

// The number makes each line of the generated documents different, so neither file is one text
// repeated.
std::string sentence(size_t i) {
  return "Line " + std::to_string(i) +
         " of the generated manual describes the knowledge base and its indexing steps.";
}

// The PDF is built and written once before the loop, so the timing covers only parse_document,
// which opens the same path anew in each iteration.
void BM_ParsePdf250Pages(benchmark::State& state) {
  TempDir dir;
  const auto path = dir / "manual.pdf";
  std::vector<std::string> pages;
  for (size_t p = 0; p < 250; ++p) {
    std::string text;
    // Numbers run on across pages: page index 1 starts at 1 * 50 + 0 = 50, and the last line of
    // the last page is 249 * 50 + 49 = 12499.
    for (size_t l = 0; l < 50; ++l) text += sentence(p * 50 + l) + "\n";
    pages.push_back(std::move(text));
  }
  tess::parsing::testing::write_pdf(path, pages);
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  size_t total_pages = 0;
  for (auto _ : state) {
    auto result = parse_document(path, false, std::nullopt);
    if (!result.ok()) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    // Summed over all iterations because kIsRate divides the counter by the whole run's time, not
    // by one iteration's.
    total_pages += result->size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(total_pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParsePdf250Pages)->Unit(benchmark::kMillisecond);

void BM_ParseLargeDocx(benchmark::State& state) {
  TempDir dir;
  const auto path = dir / "large.docx";
  std::string body = "<w:document><w:body>";
  for (size_t i = 0; i < 40000; ++i) {
    // Each paragraph has two runs, one with bold properties and one with an entity and significant
    // outer spaces, so the parser meets markup as well as plain text.
    body += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>" +
            sentence(i) +
            "</w:t></w:r><w:r><w:t xml:space=\"preserve\"> R&amp;D </w:t></w:r></w:p>";
  }
  body += "</w:body></w:document>";
  tess::parsing::testing::write_zip(path, {{"word/document.xml", body}});
  // Throughput counts the bytes of the zip on disk, not the length of the XML in body.
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  size_t total_pages = 0;
  for (auto _ : state) {
    auto result = parse_document(path, false, std::nullopt);
    if (!result.ok()) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    // The XML marks no page breaks, so this adds however many entries parse_document returns for
    // the body.
    total_pages += result->size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(total_pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseLargeDocx)->Unit(benchmark::kMillisecond);

}  // namespace
