// Our tokenizer against SentencePiece's own encoder: two small Unigram models (with and
// without byte fallback) are trained with spm_train on Debian's documentation, converted to
// tokenizer.json, and every line of a multilingual text must give spm_encode's ids.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "indexing/tokenizer/testing/spm_tools.h"
#include "indexing/tokenizer/tokenizer.h"

namespace tess::indexing {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;
using testing::split_lines;

const char* const kDocDir = "/usr/share/doc/debmake-doc";
// These texts serve both sides: their first lines go into the training corpus, and all their lines
// are compared.
const char* const kKoreanFiles[] = {
    "/usr/lib/libreoffice/share/basic/Depot/Lang_ko.xba",
    "/usr/lib/python3.11/test/cjkencodings/euc_kr-utf8.txt",
    "/usr/lib/python3.11/test/cjkencodings/cp949-utf8.txt",
    "/usr/lib/python3.11/test/cjkencodings/johab-utf8.txt",
};
// Compared only; no line of these files is taken for training.
const char* const kMoreCjkFiles[] = {
    "/usr/lib/python3.11/test/cjkencodings/big5-utf8.txt",
    "/usr/lib/python3.11/test/cjkencodings/gb18030-utf8.txt",
    "/usr/lib/python3.11/test/cjkencodings/euc_jisx0213-utf8.txt",
    "/usr/lib/python3.11/test/cjkencodings/shift_jis-utf8.txt",
    "/usr/lib/python3.11/test/cjkencodings/iso2022_kr-utf8.txt",
};

// Extraction skips blanks and stops at the first thing that is not a number. An empty line gives
// an empty list, the right expectation for a text that encodes to nothing.
std::vector<int64_t> parse_ids(const std::string& line) {
  std::vector<int64_t> ids;
  std::istringstream in(line);
  for (int64_t id; in >> id;) ids.push_back(id);
  return ids;
}

// Lines outside what training saw: white-space runs, combining marks, emoji and scripts the
// vocabulary does not hold, mixed into lines of the documentation.
std::vector<std::string> edge_lines(const std::vector<std::string>& en,
                                    const std::vector<std::string>& ja,
                                    const std::vector<std::string>& ko) {
  // No entry may contain a line feed, because the lines are passed to spm_encode one per row and a
  // break would shift every later result. U+0085 and U+2028 are fine here, as the files are split
  // at line feeds alone.
  const char* const inserts[] = {
      "  ",
      "\t",
      "   \t  ",
      "\xC2\xA0",
      "\xE3\x80\x80",
      "\xC2\x85",
      "\xE1\x9A\x80",
      "\xE2\x80\xA8",
      "\xE2\x80\x82\xE2\x80\x8A",
      "\xE2\x80\xAF",
      "\xE2\x81\x9F",
      "\x0B\x0C",
      "\xE2\x80\x8B",
      "\xEF\xBB\xBF",
      "\x01\x1F\x7F",
      "e\xCC\x81",                         // e + combining acute
      "a\xCC\x88\xCC\xA3",                 // a + diaeresis + dot below
      "\xE1\x84\x80\xE1\x85\xA1",          // Hangul jamo, composed by NFKC
      "\xF0\x9F\x98\x80",                  // emoji
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",  // emoji with skin tone
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // ZWJ family
      "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",                                          // flag
      "\xE2\x9D\xA4\xEF\xB8\x8F",                  // heart + variation selector
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",  // Arabic
      "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87",  // Devanagari
      "\xF0\x9D\x94\xB8\xF0\x9D\x94\xB9",      // mathematical letters, folded by NFKC
      "\xF0\xA0\x80\x80",                      // CJK extension B
      "\xEE\x80\x80",                          // private use
      "\xEF\xBF\xBD",                          // replacement character
      "\xEF\xBC\xA1\xEF\xBD\x82\xEF\xBC\x91",  // full-width letters and digit
      "\xE2\x85\xA0\xE2\x91\xA0\xE3\x8E\x8F",  // roman numeral, circled digit, square unit
  };
  std::vector<std::string> out;
  const size_t n_inserts = std::size(inserts);
  // The six shapes below get 100 lines each. As 6 and the 31 inserts share no factor, every shape
  // meets every insert within 186 lines. The different strides vary which document lines are
  // combined, and the modulo needs all three lists to be non-empty.
  for (size_t i = 0; i < 600; ++i) {
    const std::string& a = en[(i * 7) % en.size()];
    const std::string& b = ja[(i * 11) % ja.size()];
    const std::string& c = ko[(i * 5) % ko.size()];
    const std::string ins = inserts[i % n_inserts];
    const std::string ins2 = inserts[(i / n_inserts + i) % n_inserts];
    switch (i % 6) {
      case 0:
        out.push_back(ins + a + ins2);
        break;
      case 1:
        out.push_back(a + ins + b + ins2 + c);
        break;
      case 2:
        out.push_back(ins + ins2 + ins);
        break;
      case 3: {
        std::string s;
        // Every blank of the English line becomes the insert, so it lands at each word boundary.
        for (char ch : a) s += ch == ' ' ? ins : std::string(1, ch);
        out.push_back(s);
        break;
      }
      case 4:
        // The cut is made in bytes and may fall inside a multi-byte character, so some of these
        // lines hold malformed UTF-8 that both encoders must treat alike.
        out.push_back(b.substr(0, b.size() / 2) + ins + ins2 + c);
        break;
      default:
        out.push_back(ins + ins + "x" + ins2 + ins2 + "y" + ins + ins2);
        break;
    }
  }
  return out;
}

// Entry i of `spm_ids` belongs to line i of Reference::lines. The tokenizer sits behind a pointer
// because it has no default constructor.
struct ModelRun {
  std::unique_ptr<Tokenizer> tokenizer;
  std::vector<std::vector<int64_t>> spm_ids;
};

// Filled once and shared by all the tests. `missing` makes them skip and `error` makes them fail,
// so the two are kept apart.
struct Reference {
  std::string missing;  // what the machine lacks to run the comparison
  std::string error;
  std::vector<std::string> lines;
  ModelRun with_bytes;
  ModelRun without_bytes;
};

// The Debian packages the comparison reads: sentencepiece, debmake-doc, libreoffice-common
// and libpython3.11-testsuite; empty when all are there.
std::string missing_inputs() {
  std::string missing;
  auto need = [&](const fs::path& p) {
    if (!fs::exists(p)) missing += (missing.empty() ? "" : ", ") + p.string();
  };
  need("/usr/bin/spm_train");
  need("/usr/bin/spm_encode");
  // Just the English manual is looked for; if another language is absent, gzip fails in build and
  // the tests fail instead of being skipped.
  need(fs::path(kDocDir) / "debmake-doc.en.txt.gz");
  for (const char* path : kKoreanFiles) need(path);
  for (const char* path : kMoreCjkFiles) need(path);
  return missing;
}

// Both encoders work from the same .model file: spm_encode reads it directly, ours through the
// converted JSON. `name` prefixes the model, id, JSON and log files, so two runs can share `dir`.
Result<ModelRun> train_and_encode(const fs::path& dir, const std::string& name, bool byte_fallback,
                                  const fs::path& corpus, const fs::path& lines_file) {
  const fs::path prefix = dir / name;
  TESS_TRY(testing::train_spm_model(dir, name, corpus, 4000, byte_fallback));
  const fs::path ids_file = dir / (name + ".ids");
  TESS_TRY(run_program({"spm_encode", "--model=" + prefix.string() + ".model", "--output_format=id",
                        lines_file.string()},
                       ids_file, dir / (name + ".encode.log")));
  TESS_ASSIGN_OR_RETURN(std::string model, read_file(prefix.string() + ".model"));
  TESS_ASSIGN_OR_RETURN(std::string json, testing::spm_model_to_tokenizer_json(model));
  // A copy on disk only; the tokenizer is built from the string in memory.
  std::ofstream(dir / (name + ".tokenizer.json"), std::ios::binary) << json;
  TESS_ASSIGN_OR_RETURN(Tokenizer tok, Tokenizer::from_json(json));
  TESS_ASSIGN_OR_RETURN(std::string ids, read_file(ids_file));
  ModelRun run;
  run.tokenizer = std::make_unique<Tokenizer>(std::move(tok));
  // Rows are taken in order, one per input line, which is what ties each id list to its line.
  for (const std::string& line : split_lines(ids)) run.spm_ids.push_back(parse_ids(line));
  return run;
}

// The order matters: the corpus is taken first, because where it stops in each manual decides
// where the compared lines begin, and both files must be complete before the models are trained
// and run.
Status build(const fs::path& dir, Reference& ref) {
  std::map<std::string, std::vector<std::string>> docs;
  for (const char* lang : {"en", "ja", "zh-cn", "zh-tw", "de", "ru"}) {
    const fs::path gz = fs::path(kDocDir) / ("debmake-doc." + std::string(lang) + ".txt.gz");
    TESS_ASSIGN_OR_RETURN(docs[lang], testing::read_gz_lines(gz, dir));
  }
  std::vector<std::string> ko;
  for (const char* path : kKoreanFiles) {
    TESS_ASSIGN_OR_RETURN(std::string text, read_file(path));
    for (std::string& line : split_lines(text)) ko.push_back(std::move(line));
  }

  // Training text: the first lines of the English, Japanese and Chinese manuals and the
  // Korean texts, some 400 KB.
  std::string corpus;
  // Takes whole lines until the budget is reached, so the last may go over it, and leaves `next`
  // at the first line not taken. With 60-byte lines and a budget of 100, two lines are taken (122
  // bytes with line feeds) and `next` is 2.
  auto take = [&](const std::vector<std::string>& lines, size_t bytes, size_t& next) {
    size_t used = 0;
    for (next = 0; next < lines.size() && used < bytes; ++next) {
      corpus += lines[next] + "\n";
      used += lines[next].size() + 1;
    }
  };
  std::map<std::string, size_t> trained_up_to;
  take(docs["en"], 150'000, trained_up_to["en"]);
  take(docs["ja"], 110'000, trained_up_to["ja"]);
  take(docs["zh-cn"], 80'000, trained_up_to["zh-cn"]);
  take(docs["zh-tw"], 30'000, trained_up_to["zh-tw"]);
  size_t ko_trained = 0;
  take(ko, 6'000, ko_trained);
  // The stream writing this file is a temporary, so it is flushed and closed before spm_train
  // opens the file.
  const fs::path corpus_file = dir / "corpus.txt";
  { std::ofstream(corpus_file, std::ios::binary) << corpus; }

  // Compared text: untrained parts of each manual, German and Russian (mostly outside the
  // vocabulary), all the Korean, more CJK, and the edge lines.
  auto add = [&](const std::vector<std::string>& lines, size_t from, size_t count) {
    // A start beyond the end adds nothing, which covers a manual that training used up entirely.
    for (size_t i = from; i < lines.size() && i < from + count; ++i) ref.lines.push_back(lines[i]);
  };
  add(docs["en"], trained_up_to["en"], 900);
  add(docs["ja"], trained_up_to["ja"], 700);
  add(docs["zh-cn"], trained_up_to["zh-cn"], 500);
  add(docs["zh-tw"], trained_up_to["zh-tw"], 500);
  add(docs["de"], 0, 300);
  add(docs["ru"], 0, 300);
  add(ko, 0, ko.size());
  for (const char* path : kMoreCjkFiles) {
    TESS_ASSIGN_OR_RETURN(std::string text, read_file(path));
    add(split_lines(text), 0, 1000);
  }
  for (std::string& line : edge_lines(docs["en"], docs["ja"], ko)) ref.lines.push_back(line);
  const fs::path lines_file = dir / "lines.txt";
  {
    // The enclosing block closes the stream, so spm_encode finds the whole text on disk.
    std::ofstream out(lines_file, std::ios::binary);
    for (const std::string& line : ref.lines) out << line << "\n";
  }

  // Both models learn from the same corpus and encode the same lines; they differ in byte fallback
  // alone.
  TESS_ASSIGN_OR_RETURN(ref.with_bytes,
                        train_and_encode(dir, "bytes", true, corpus_file, lines_file));
  TESS_ASSIGN_OR_RETURN(ref.without_bytes,
                        train_and_encode(dir, "unk", false, corpus_file, lines_file));
  return ok_status();
}

// Training is slow, so it happens once for the suite and the result is held in static members that
// the tests only read.
class TokenizerReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ref_ = new Reference;
    ref_->missing = missing_inputs();
    if (!ref_->missing.empty()) return;
    // One folder per process: the cases of this suite may run as parallel processes.
    dir_ = fs::path(TESS_BINARY_DIR) / ("tokenizer_reference." + std::to_string(getpid()));
    // Process ids get reused, so a folder of this name may be left from an earlier process; stale
    // files in it must not mix with the new ones.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Status s = build(dir_, *ref_);
    // The error is stored, not raised here, and SetUp then reports it for each test.
    if (!s.ok()) ref_->error = s.error().message();
  }
  static void TearDownTestSuite() {
    delete ref_;
    ref_ = nullptr;
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing during teardown.
    fs::remove_all(dir_, ec);
  }

  void SetUp() override {
    if (!ref_->missing.empty()) GTEST_SKIP() << "needs " << ref_->missing;
    // A fatal failure in SetUp keeps the test body from running, so the tests never touch a
    // ModelRun whose tokenizer is still null.
    ASSERT_EQ(ref_->error, "");
  }

  static void expect_same_ids(const ModelRun& run) {
    // This has to be fatal: the loop indexes `spm_ids` by line number, and unequal counts would
    // pair lines with the wrong ids.
    ASSERT_EQ(run.spm_ids.size(), ref_->lines.size());
    size_t differences = 0;
    for (size_t i = 0; i < ref_->lines.size(); ++i) {
      // spm_encode prints no sentence marks unless asked to, so ours are left out as well.
      Result<Encoding> enc = run.tokenizer->encode(ref_->lines[i], /*add_special_tokens=*/false);
      ASSERT_TRUE(enc.ok()) << enc.error().message();
      // Only mismatches raise the count, and just the first ten are printed in full. With 25
      // mismatches there are ten detailed failures, and the check after the loop reports 25.
      if (enc->ids != run.spm_ids[i] && ++differences <= 10) {
        ADD_FAILURE() << "line " << i << ": " << ref_->lines[i]
                      << "\n  ours: " << ::testing::PrintToString(enc->ids)
                      << "\n  spm:  " << ::testing::PrintToString(run.spm_ids[i]);
      }
    }
    EXPECT_EQ(differences, 0u) << "of " << ref_->lines.size() << " lines";
  }

  static Reference* ref_;
  static fs::path dir_;
};

Reference* TokenizerReference::ref_ = nullptr;
fs::path TokenizerReference::dir_;

TEST_F(TokenizerReference, MatchesSpmEncodeWithByteFallback) {
  // A floor on the number of lines, so that the comparison cannot pass on a text that has shrunk
  // to a few.
  EXPECT_GE(ref_->lines.size(), 4000u);
  expect_same_ids(ref_->with_bytes);
}

// Without byte pieces, text outside the vocabulary must come out as the unknown id exactly where
// spm_encode puts it.
TEST_F(TokenizerReference, MatchesSpmEncodeWithUnknownId) { expect_same_ids(ref_->without_bytes); }

TEST_F(TokenizerReference, PutsSentenceMarksAroundEachText) {
  const ModelRun& run = ref_->without_bytes;
  // One line in 97 is enough here, since the ids themselves are compared in full by the other
  // tests.
  for (size_t i = 0; i < ref_->lines.size(); i += 97) {
    SCOPED_TRACE(ref_->lines[i]);
    Result<Encoding> enc = run.tokenizer->encode(ref_->lines[i]);
    ASSERT_TRUE(enc.ok());
    // With spm_train's default ids, 1 is <s> and 2 is </s>, so a line of n pieces must give n + 2
    // ids. The type and mask lists must have that same length.
    std::vector<int64_t> want = {1};
    want.insert(want.end(), run.spm_ids[i].begin(), run.spm_ids[i].end());
    want.push_back(2);
    EXPECT_EQ(enc->ids, want);
    EXPECT_EQ(enc->type_ids, std::vector<int64_t>(want.size(), 0));
    EXPECT_EQ(enc->attention_mask, std::vector<int64_t>(want.size(), 1));
  }
}

}  // namespace
}  // namespace tess::indexing
