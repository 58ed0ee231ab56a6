/*
 * Checks the tokenizer from the outside: each test builds a JSON definition, loads it through
 * Tokenizer::from_json and compares ids, pieces or error messages. A definition usually starts as
 * vocab_model wrapped by file_with, after which the test overwrites the section it is about. The
 * pieces helper then loads, encodes and maps the ids back to text, while load serves tests that
 * look at raw ids. Ids are row numbers, so the expected values depend on the order in which
 * vocab_model appends: 0 to 4 are the special tokens, 5 the marker, 6 to 99 the ASCII characters,
 * and the words start at 100.
 */
#include "indexing/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace tess::indexing {
namespace {

// Metaspace puts this in place of a blank, so "ab cd" ends in a piece made of the marker and "cd".
const char* const kMarker = "\xE2\x96\x81";  // ▁

// A small Unigram vocabulary: the special tokens, every printable ASCII character and the
// marker as single pieces (unlikely), and `words` as whole pieces (likely), so that the
// pieces of a text show where it was split.
Json vocab_model(const std::vector<std::string>& words, bool byte_fallback = false) {
  // Json::array is spelled out because a brace list whose entries are all [string, value] pairs
  // would become a JSON object, and the row order that defines the ids would be lost.
  Json vocab = Json::array({Json::array({"<unk>", 0.0}), Json::array({"<s>", 0.0}),
                            Json::array({"</s>", 0.0}), Json::array({"<pad>", 0.0}),
                            Json::array({"<mask>", 0.0})});
  vocab.push_back(Json::array({kMarker, -8.0}));
  // The range begins just after the blank, so a blank has no piece and shows up as <unk> unless an
  // earlier stage strips or replaces it.
  for (char c = '!'; c <= '~'; ++c) vocab.push_back(Json::array({std::string(1, c), -10.0}));
  // At -1 a whole word beats its characters at -10 each: "hello" scores -1 in one piece and -50
  // letter by letter. A listed word is therefore broken up only where an earlier stage cut the
  // text.
  for (const std::string& w : words) vocab.push_back(Json::array({w, -1.0}));
  // Byte pieces go after the words, so word ids start at 100 with or without them.
  if (byte_fallback) {
    for (int b = 0; b < 256; ++b) {
      char name[8];
      std::snprintf(name, sizeof name, "<0x%02X>", b);
      vocab.push_back(Json::array({name, 0.0}));
    }
  }
  return Json{
      {"type", "Unigram"}, {"unk_id", 0}, {"vocab", vocab}, {"byte_fallback", byte_fallback}};
}

// With all matching flags off, the token leaves neighbouring blanks alone; tests that need lstrip
// or rstrip set them on the returned object.
Json special(int64_t id, const char* content) {
  return Json{{"id", id},        {"content", content},  {"single_word", false}, {"lstrip", false},
              {"rstrip", false}, {"normalized", false}, {"special", true}};
}

// Wraps a sequence as <s> A </s>. The ids 1 and 2 are written out here and have to agree with the
// rows of vocab_model and the added tokens in file_with.
Json template_processor() {
  auto item = [](const char* kind, const char* id) {
    return Json{{kind, {{"id", id}, {"type_id", 0}}}};
  };
  return Json{{"type", "TemplateProcessing"},
              {"single",
               {item("SpecialToken", "<s>"), item("Sequence", "A"), item("SpecialToken", "</s>")}},
              {"special_tokens",
               {{"<s>", {{"id", "<s>"}, {"ids", {1}}, {"tokens", {"<s>"}}}},
                {"</s>", {{"id", "</s>"}, {"ids", {2}}, {"tokens", {"</s>"}}}}}}};
}

// Null sections leave a stage out, so the text reaches the model unchanged and unsplit until a
// test fills one in. The added tokens repeat the first five vocabulary rows, and both lists must
// keep the same ids.
Json file_with(Json model) {
  return Json{{"version", "1.0"},
              {"truncation", nullptr},
              {"padding", nullptr},
              {"added_tokens",
               {special(0, "<unk>"), special(1, "<s>"), special(2, "</s>"), special(3, "<pad>"),
                special(4, "<mask>")}},
              {"normalizer", nullptr},
              {"pre_tokenizer", nullptr},
              {"post_processor", template_processor()},
              {"model", std::move(model)}};
}

Tokenizer load(const Json& file) {
  Result<Tokenizer> t = Tokenizer::from_json(file.dump());
  // EXPECT rather than ASSERT, because ASSERT macros can only be used in functions returning void.
  // The message is streamed only on failure, so error() is not called on a good result.
  EXPECT_TRUE(t.ok()) << t.error().message();
  return std::move(t).value();
}

// The pieces of `text` joined by "|", read back through the file's vocabulary.
std::string pieces(const Json& file, std::string_view text) {
  // A failure comes back as text instead of ending the test, so a caller can compare it like any
  // other outcome, as the test without an unk_id does.
  Result<Tokenizer> t = Tokenizer::from_json(file.dump());
  if (!t.ok()) return "load failed: " + t.error().message();
  Result<Encoding> enc = t->encode(text, /*add_special_tokens=*/false);
  if (!enc.ok()) return "encode failed: " + enc.error().message();
  std::string out;
  for (int64_t id : enc->ids) {
    if (!out.empty()) out += "|";
    // The id is used directly as a row number, which holds as long as no expected id belongs to an
    // added token beyond the vocabulary.
    out += file["model"]["vocab"][static_cast<size_t>(id)][0].get<std::string>();
  }
  return out;
}

TEST(Tokenizer, AppliesTheNormalizerSteps) {
  struct Case {
    const char* name;
    Json normalizer;
    const char* text;
    const char* want;
  };
  // No pre-tokenizer is set, so what reaches the model is the normalizer's output as one word. In
  // "strip right only" the two leading blanks survive, have no piece, and merge into a single
  // <unk>.
  const Case cases[] = {
      {"lowercase", Json{{"type", "Lowercase"}}, "HeLLo", "hello"},
      {"nfkc", Json{{"type", "NFKC"}}, "\xEF\xBD\x88\xEF\xBD\x85llo", "hello"},
      {"nfd then nfc",
       Json{{"type", "Sequence"}, {"normalizers", {{{"type", "NFD"}}, {{"type", "NFC"}}}}},
       "caf\xC3\xA9", "caf\xC3\xA9"},
      {"nfkd", Json{{"type", "NFKD"}}, "caf\xC3\xA9", "cafe\xCC\x81"},
      {"replace string",
       Json{{"type", "Replace"}, {"pattern", {{"String", "ll"}}}, {"content", "l"}}, "hello",
       "helo"},
      {"replace regex",
       Json{{"type", "Replace"}, {"pattern", {{"Regex", "[0-9]+"}}}, {"content", ""}}, "he12ll3o",
       "hello"},
      {"strip", Json{{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}},
       " \t\xE3\x80\x80hello \xC2\xA0", "hello"},
      {"strip right only", Json{{"type", "Strip"}, {"strip_left", false}, {"strip_right", true}},
       "  hello  ", "<unk>|hello"},
      {"sequence",
       Json{{"type", "Sequence"}, {"normalizers", {{{"type", "NFKC"}}, {{"type", "Lowercase"}}}}},
       "\xEF\xBC\xA8\xEF\xBC\xA5LLO", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the composed and the decomposed spelling of "café" are whole pieces, so the output
    // tells which form the normalizer left: NFKD must give the one with the separate accent.
    Json file = file_with(vocab_model({"hello", "helo", "caf\xC3\xA9", "cafe\xCC\x81"}));
    file["normalizer"] = c.normalizer;
    EXPECT_EQ(pieces(file, c.text), c.want);
  }
}

// Each case shows the cuts through the pieces: text that stays together comes out as one listed
// word, and text that was cut cannot.
TEST(Tokenizer, SplitsWordsAsThePreTokenizerSays) {
  auto split = [](const char* pattern, const char* behavior, bool invert = false) {
    return Json{{"type", "Split"},
                {"pattern", {{"Regex", pattern}}},
                {"behavior", behavior},
                {"invert", invert}};
  };
  // Keys in extra are merged over the base object, so a case states only the prefix or split
  // setting it varies; an empty object exercises the defaults.
  auto metaspace = [](Json extra) {
    Json m{{"type", "Metaspace"}, {"replacement", kMarker}};
    m.update(extra);
    return m;
  };
  const std::string m = kMarker;
  struct Case {
    const char* name;
    Json pre_tokenizer;
    std::string text;
    std::string want;
  };
  // The first text is written as two literals because a hex escape takes in as many hex digits as
  // follow, and "ef" would otherwise become part of the escape before it.
  const Case cases[] = {
      {"white space split", Json{{"type", "WhitespaceSplit"}},
       " ab\t cd\xE3\x80\x80"
       "ef\xC2\x85gh ",
       "ab|cd|ef|gh"},
      {"metaspace, legacy prefix", metaspace({{"add_prefix_space", true}}), "ab cd",
       m + "ab|" + m + "cd"},
      {"metaspace, no prefix", metaspace({{"add_prefix_space", false}}), "ab cd", "ab|" + m + "cd"},
      {"metaspace, scheme never", metaspace({{"prepend_scheme", "never"}}), "ab cd",
       "ab|" + m + "cd"},
      {"metaspace, runs of blanks", metaspace({{"prepend_scheme", "always"}}), "ab  cd ",
       m + "ab|" + m + "|" + m + "cd|" + m},
      {"metaspace without split", metaspace({{"prepend_scheme", "always"}, {"split", false}}),
       "ab cd", m + "ab" + m + "cd"},
      {"regex isolated", split("[0-9]+", "Isolated"), "ab12cd", "ab|12|cd"},
      {"regex removed", split("[0-9]+", "Removed"), "ab12cd", "ab|cd"},
      {"regex merged with previous", split("[0-9]+", "MergedWithPrevious"), "ab12cd", "ab12|cd"},
      {"regex merged with next", split("[0-9]+", "MergedWithNext"), "ab12cd", "ab|12cd"},
      {"regex contiguous", split("[0-9]", "Contiguous"), "ab12cd", "ab|12|cd"},
      {"regex inverted", split("[a-z]+", "Isolated", true), "ab12cd", "ab|12|cd"},
      {"sequence",
       Json{{"type", "Sequence"},
            {"pretokenizers", {{{"type", "WhitespaceSplit"}}, metaspace(Json::object())}}},
       "  ab   cd  ", m + "ab|" + m + "cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vocabulary also holds words that span possible cuts. With "ab12" at -1 against -2 for
    // "ab" and "12", a missing cut in "ab12cd" cannot produce "ab|12|cd", which costs -3 while
    // "ab12|cd" costs -2.
    Json file = file_with(vocab_model(
        {"ab", "cd", "ef", "gh", "12", "ab12", "12cd", m + "ab", m + "cd", m + "ab" + m + "cd"}));
    file["pre_tokenizer"] = c.pre_tokenizer;
    EXPECT_EQ(pieces(file, c.text), c.want);
  }
}

// Added tokens are found in the raw text, and only the stretches between them are lower-cased and
// given to the model.
TEST(Tokenizer, MatchesAddedTokensBeforeNormalising) {
  Json file = file_with(vocab_model({"hello", "lo"}));
  file["normalizer"] = Json{{"type", "Lowercase"}};
  Json mask = special(4, "<mask>");
  mask["lstrip"] = true;
  file["added_tokens"][4] = mask;
  // A token that is not special, with capitals in its content, still has to match as written. Its
  // rstrip consumes the two blanks before <S>.
  Json extra = special(5, "[HeLLo]");
  extra["special"] = false;
  extra["rstrip"] = true;
  file["added_tokens"].push_back(extra);
  const Tokenizer t = load(file);

  // <S> is not a token (case matters), while lower-casing would have made it one.
  Result<Encoding> enc = t.encode("<s>HELLO <mask>lo[HeLLo]  <S></s><unk>", false);
  ASSERT_TRUE(enc.ok()) << enc.error().message();
  // Five special rows, the marker and 94 characters precede the first word, giving 100; "lo"
  // follows at 101. The characters count from '!', so '<' is 6 + 27 = 33.
  const int64_t hello = 5 + 1 + 94;
  const int64_t lo = hello + 1;
  const int64_t lt = 5 + 1 + ('<' - '!');
  const int64_t gt = 5 + 1 + ('>' - '!');
  const int64_t s = 5 + 1 + ('s' - '!');
  // After lower-casing, <S> reads "<s>", yet it must come out as three characters: the row for <s>
  // is in the vocabulary but is not matched in ordinary text.
  EXPECT_EQ(enc->ids, (std::vector<int64_t>{1, hello, 4, lo, 5, lt, s, gt, 2, 0}));
}

TEST(Tokenizer, FallsBackToBytesOrOneUnknownId) {
  // The literal is split before the last "ab" so that its letters are not read as more digits of
  // the \xAC escape.
  const std::string text =
      "ab\xC3\xA9\xE2\x82\xAC"
      "ab";  // "abé€ab"
  // The two unknown characters take 2 and 3 bytes, hence five byte pieces with fallback and a
  // single <unk> without it.
  Json with_bytes = file_with(vocab_model({"ab"}, /*byte_fallback=*/true));
  EXPECT_EQ(pieces(with_bytes, text), "ab|<0xC3>|<0xA9>|<0xE2>|<0x82>|<0xAC>|ab");
  Json without = file_with(vocab_model({"ab"}));
  EXPECT_EQ(pieces(without, text), "ab|<unk>|ab");
  // A model without unk_id still loads and encodes text it fully covers; the error appears only
  // once an unknown character turns up.
  without["model"].erase("unk_id");
  EXPECT_EQ(pieces(without, "ab"), "ab");
  EXPECT_EQ(pieces(without, text),
            "encode failed: tokenizer_unknown: text outside the vocabulary, and the model has "
            "no unk_id");
}

TEST(Tokenizer, MalformedUtf8BecomesReplacementCharacters) {
  // U+FFFD is listed as a word so that a replacement is visible; without a piece it would come out
  // as <unk>, and neighbouring ones would merge.
  Json file = file_with(vocab_model({"ab", "\xEF\xBF\xBD"}));
  // Each bad byte gives its own replacement: \xFF one, and the cut-off sequence \xE2\x82 two, not
  // one for the pair.
  EXPECT_EQ(pieces(file,
                   "a\xFF"
                   "b\xE2\x82"),
            "a|\xEF\xBF\xBD|b|\xEF\xBF\xBD|\xEF\xBF\xBD");
}

// The limit counts the special tokens, so truncation has to cut the text ids first and leave room
// for <s> and </s>.
TEST(Tokenizer, TruncatesKeepingTheSpecialTokensAtBothEnds) {
  Json file = file_with(vocab_model({"ab"}));
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "ab";
  const int64_t ab = 5 + 1 + 94;

  const Tokenizer t = load(file);
  // The definition has null truncation, so 512 is the default limit. Of the 2000 text ids, 510
  // remain beside the two special ones.
  EXPECT_EQ(t.max_length(), 512u);
  Result<Encoding> enc = t.encode(text);
  ASSERT_TRUE(enc.ok());
  ASSERT_EQ(enc->ids.size(), 512u);
  EXPECT_EQ(enc->ids.front(), 1);
  EXPECT_EQ(enc->ids.back(), 2);
  EXPECT_EQ(std::count(enc->ids.begin(), enc->ids.end(), ab), 510);
  EXPECT_EQ(enc->type_ids.size(), 512u);
  EXPECT_EQ(enc->attention_mask, std::vector<int64_t>(512, 1));

  Result<Encoding> bare = t.encode(text, /*add_special_tokens=*/false);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->ids, std::vector<int64_t>(512, ab));

  // Many words: encoding stops once the kept ids are there, with the same ids.
  Json words = file;
  words["pre_tokenizer"] = Json{{"type", "Metaspace"}, {"replacement", kMarker}};
  std::string many;
  // A blank in every group gives the pre-tokenizer many words, and the total is far above 512 ids,
  // so the limit falls in the middle of the word list.
  for (int i = 0; i < 1000; ++i) many += "ab !";
  const Tokenizer by_word = load(words);
  Result<Encoding> cut = by_word.encode(many);
  Result<Encoding> cut_bare = by_word.encode(many, /*add_special_tokens=*/false);
  ASSERT_TRUE(cut.ok() && cut_bare.ok());
  ASSERT_EQ(cut->ids.size(), 512u);
  ASSERT_EQ(cut_bare->ids.size(), 512u);
  // Dropping the first and last id leaves the 510 text ids, which must equal the start of the run
  // without special tokens.
  EXPECT_EQ(std::vector<int64_t>(cut->ids.begin() + 1, cut->ids.end() - 1),
            std::vector<int64_t>(cut_bare->ids.begin(), cut_bare->ids.begin() + 510));
  EXPECT_EQ(cut->ids.back(), 2);

  file["truncation"] =
      Json{{"direction", "Left"}, {"max_length", 5}, {"strategy", "LongestFirst"}, {"stride", 0}};
  const Tokenizer left = load(file);
  EXPECT_EQ(left.max_length(), 5u);
  const int64_t bang = 5 + 1;
  // Left truncation drops from the front: the text gives ab, ab, ab, ! and a limit of 5 leaves
  // room for three, so the first ab goes.
  Result<Encoding> tail = left.encode("ababab!");
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(tail->ids, (std::vector<int64_t>{1, ab, ab, bang, 2}));
}

TEST(Tokenizer, ReadsRobertaProcessingAndThePadId) {
  Json file = file_with(vocab_model({"ab"}));
  // This processor names its tokens as [text, id] pairs, and the result must have the same <s> A
  // </s> shape as the template. The two flags at the end do not change the ids here.
  file["post_processor"] = Json{{"type", "RobertaProcessing"},
                                {"sep", {"</s>", 2}},
                                {"cls", {"<s>", 1}},
                                {"trim_offsets", true},
                                {"add_prefix_space", true}};
  const Tokenizer t = load(file);
  Result<Encoding> enc = t.encode("ab");
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(enc->ids, (std::vector<int64_t>{1, 100, 2}));
  EXPECT_EQ(t.pad_id(), 3);  // the <pad> added token

  // 7 differs from the id of <pad>, which shows that an explicit padding section wins over the
  // added token of that name.
  file["padding"] = Json{{"pad_id", 7}, {"pad_token", "<pad>"}};
  EXPECT_EQ(load(file).pad_id(), 7);
  file["padding"] = nullptr;
  // With neither a padding section nor a <pad> added token there is no pad id, even though the
  // vocabulary still has a <pad> row.
  file["added_tokens"] = Json::array({special(1, "<s>")});
  EXPECT_EQ(load(file).pad_id(), std::nullopt);
}

TEST(Tokenizer, CopiesShareOneStateAcrossThreads) {
  const Tokenizer t = load(file_with(vocab_model({"ab", "cd"})));
  Result<Encoding> want = t.encode("ab cd ab");
  ASSERT_TRUE(want.ok());
  // Sized before the threads start, so the vector never reallocates while they hold a reference to
  // it; each thread writes only its own slot.
  std::vector<std::vector<int64_t>> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // Every lambda owns a copy of the tokenizer and calls encode on it concurrently with the
    // others, so encode must not change state that copies share without synchronisation.
    threads.emplace_back([copy = t, &got, i] {
      for (int n = 0; n < 200; ++n) got[i] = copy.encode("ab cd ab").value().ids;
    });
  }
  // All threads are joined before got is read; reading earlier would race with their writes.
  for (std::thread& th : threads) th.join();
  for (const auto& ids : got) EXPECT_EQ(ids, want->ids);
}

TEST(Tokenizer, NamesWhatIsMalformedOrUnsupported) {
  // Replaces one top-level section of an otherwise loadable definition, so the error can only come
  // from that section.
  auto with = [](const char* key, Json value) {
    Json file = file_with(vocab_model({}));
    file[key] = std::move(value);
    return file.dump();
  };
  // Merges into the model instead of replacing it, so keys the patch does not name stay valid.
  auto with_model = [](Json patch) {
    Json file = file_with(vocab_model({}));
    file["model"].update(patch);
    return file.dump();
  };
  struct Case {
    const char* name;
    std::string json;
    const char* want;
  };
  // The code before the colon separates broken input, tokenizer_json, from well-formed input
  // naming a feature that is not handled, tokenizer_unsupported.
  const Case cases[] = {
      {"not JSON", "{\"model\": ", "tokenizer_json: invalid JSON"},
      {"not an object", "[1, 2]", "tokenizer_json: the file is not a JSON object"},
      {"no model", "{\"version\": \"1.0\"}", "tokenizer_json: the file has no \"model\""},
      {"BPE model", with_model({{"type", "BPE"}}), "tokenizer_unsupported: model BPE"},
      {"WordPiece model", with_model({{"type", "WordPiece"}}),
       "tokenizer_unsupported: model WordPiece"},
      {"no vocab", with("model", Json{{"type", "Unigram"}, {"unk_id", 0}}),
       "tokenizer_json: model has no \"vocab\""},
      {"empty vocab", with_model({{"vocab", Json::array()}}),
       "tokenizer_json: model \"vocab\" is not a non-empty list of [piece, score] pairs"},
      {"bad vocab entry", with_model({{"vocab", {{"a", -1.0}, {"b"}}}}),
       "tokenizer_json: model \"vocab\" entry 1 is not a [piece, score] pair"},
      {"unk id outside", with_model({{"unk_id", 100000}}),
       "tokenizer_json: model \"unk_id\" is outside the vocabulary"},
      {"unsupported normalizer", with("normalizer", Json{{"type", "BertNormalizer"}}),
       "tokenizer_unsupported: normalizer BertNormalizer"},
      {"normalizer without type", with("normalizer", Json{{"lowercase", true}}),
       "tokenizer_json: normalizer has no \"type\""},
      {"bad regex",
       with("normalizer",
            Json{{"type", "Replace"}, {"pattern", {{"Regex", "(a"}}}, {"content", ""}}),
       "tokenizer_json: normalizer Replace pattern does not compile: "},
      {"charsmap not base64",
       with("normalizer", Json{{"type", "Precompiled"}, {"precompiled_charsmap", "**"}}),
       "tokenizer_json: normalizer Precompiled precompiled_charsmap is not base64"},
      {"charsmap cut short",
       with("normalizer", Json{{"type", "Precompiled"}, {"precompiled_charsmap", "AAE="}}),
       "tokenizer_json: precompiled_charsmap is too short"},
      {"charsmap trie past the end",
       with("normalizer", Json{{"type", "Precompiled"}, {"precompiled_charsmap", "QAAAAAAA"}}),
       "tokenizer_json: precompiled_charsmap trie size does not fit the blob"},
      {"unsupported pre-tokenizer", with("pre_tokenizer", Json{{"type", "ByteLevel"}}),
       "tokenizer_unsupported: pre_tokenizer ByteLevel"},
      {"bad split behavior",
       with("pre_tokenizer",
            Json{{"type", "Split"}, {"pattern", {{"String", " "}}}, {"behavior", "Sideways"}}),
       "tokenizer_unsupported: pre_tokenizer Split behavior Sideways"},
      {"unsupported post-processor", with("post_processor", Json{{"type", "ByteLevel"}}),
       "tokenizer_unsupported: post_processor ByteLevel"},
      {"template with an unknown token",
       with("post_processor", Json{{"type", "TemplateProcessing"},
                                   {"single", {{{"SpecialToken", {{"id", "<cls>"}}}}}},
                                   {"special_tokens", Json::object()}}),
       "tokenizer_json: post_processor template names the unknown special token <cls>"},
      {"added token without id", with("added_tokens", Json::array({{{"content", "<s>"}}})),
       "tokenizer_json: added_tokens entry has no \"id\""},
      {"bad truncation", with("truncation", Json{{"max_length", -3}}),
       "tokenizer_json: truncation max_length is not a count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Tokenizer> t = Tokenizer::from_json(c.json);
    ASSERT_FALSE(t.ok());
    // Only the beginning is compared, since the message for the bad regex goes on after its colon
    // with a reason this test does not pin down.
    EXPECT_TRUE(t.error().message().starts_with(c.want)) << t.error().message();
  }
}

}  // namespace
}  // namespace tess::indexing
