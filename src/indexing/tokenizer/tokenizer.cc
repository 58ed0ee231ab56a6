/*
 * Loads the parts of a tokenizer file into one shared State and runs text through them. Encoding
 * goes from added tokens to the normaliser, a second search for added tokens, the pre-tokeniser
 * and the model, all appending to one id list. That list is cut to length before the
 * post-processor adds its special tokens. The State is filled once in load and is only read
 * afterwards.
 */
#include "indexing/tokenizer/tokenizer.h"

#include <exception>
#include <string>

#include "base/json.h"
#include "indexing/tokenizer/added_tokens.h"
#include "indexing/tokenizer/json_fields.h"
#include "indexing/tokenizer/normalizer.h"
#include "indexing/tokenizer/post_processor.h"
#include "indexing/tokenizer/pre_tokenizer.h"
#include "indexing/tokenizer/unigram.h"

namespace tess::indexing {

namespace {

constexpr size_t kDefaultMaxLength = 512;

}  // namespace

struct Tokenizer::State {
  AddedTokens added;
  Normalizer normalizer;
  PreTokenizer pre_tokenizer;
  UnigramModel model;
  PostProcessor post_processor;
  size_t max_length = kDefaultMaxLength;
  bool truncate_left = false;
  std::optional<int64_t> pad_id;
};

namespace {

Status read_truncation(const Json& root, Tokenizer::State& s) {
  const Json* t = find_field(root, "truncation");
  if (t == nullptr) return ok_status();
  if (!t->is_object()) return malformed("truncation is not an object");
  const Json* max = find_field(*t, "max_length");
  if (max != nullptr) {
    if (!max->is_number_unsigned()) return malformed("truncation max_length is not a count");
    s.max_length = max->get<size_t>();
  }
  if (const Json* dir = find_field(*t, "direction"); dir != nullptr) {
    const std::string d = dir->is_string() ? dir->get<std::string>() : "";
    if (d != "Right" && d != "Left") return unsupported("truncation direction " + dir->dump());
    s.truncate_left = d == "Left";
  }
  return ok_status();
}

Status read_padding(const Json& root, Tokenizer::State& s) {
  if (const Json* p = find_field(root, "padding"); p != nullptr) {
    if (const Json* id = find_field(*p, "pad_id"); id != nullptr) {
      if (!id->is_number_integer()) return malformed("padding pad_id is not an integer");
      s.pad_id = id->get<int64_t>();
      return ok_status();
    }
  }
  // This fallback needs the added tokens, so load must have filled `s.added` before it calls
  // read_padding.
  s.pad_id = s.added.id_of("<pad>");
  return ok_status();
}

Result<std::shared_ptr<Tokenizer::State>> load(std::string_view tokenizer_json) {
  Result<Json> parsed = parse_json(tokenizer_json);
  if (!parsed.ok()) return malformed(parsed.error().message());
  const Json& root = *parsed;
  if (!root.is_object()) return malformed("the file is not a JSON object");
  auto s = std::make_shared<Tokenizer::State>();
  // Static, so the reference that `part` returns for an absent key stays valid after the lambda
  // ends.
  static const Json kNull;
  auto part = [&](const char* key) -> const Json& {
    const Json* v = find_field(root, key);
    return v != nullptr ? *v : kNull;
  };
  TESS_ASSIGN_OR_RETURN(s->added, AddedTokens::from_json(part("added_tokens")));
  TESS_ASSIGN_OR_RETURN(s->normalizer, Normalizer::from_json(part("normalizer")));
  TESS_ASSIGN_OR_RETURN(s->pre_tokenizer, PreTokenizer::from_json(part("pre_tokenizer")));
  const Json* model = find_field(root, "model");
  if (model == nullptr) return malformed("the file has no \"model\"");
  // The model takes the special ids of the added tokens, which is why those are loaded first.
  TESS_ASSIGN_OR_RETURN(s->model, UnigramModel::from_json(*model, s->added.special_ids()));
  TESS_ASSIGN_OR_RETURN(s->post_processor, PostProcessor::from_json(part("post_processor")));
  TESS_TRY(read_truncation(root, *s));
  TESS_TRY(read_padding(root, *s));
  return s;
}

}  // namespace

Tokenizer::Tokenizer(std::shared_ptr<const State> state) : state_(std::move(state)) {}

Result<Tokenizer> Tokenizer::from_json(std::string_view tokenizer_json) {
  // Reading JSON values can throw, for instance on a wrong type; callers get that as the same kind
  // of error as other malformed input.
  try {
    TESS_ASSIGN_OR_RETURN(std::shared_ptr<State> state, load(tokenizer_json));
    return Tokenizer(std::move(state));
  } catch (const std::exception& e) {
    return malformed(e.what());
  }
}

Result<Encoding> Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  const State& s = *state_;
  // Malformed UTF-8 is left to the normaliser, which turns each bad byte into U+FFFD the
  // way the model's own normaliser does (after its character map, not through it).
  std::vector<int64_t> ids;
  // These buffers are reused from part to part to save allocations, and being local they keep
  // concurrent calls apart.
  std::vector<TextPart> parts;
  std::vector<TextPart> normalized_parts;
  std::string segment;
  std::string scratch;
  Words words;
  Words words_scratch;
  UnigramModel::Scratch lattice;

  // The text's own ids make room for the special tokens, which are never cut. When the
  // end is cut, nothing after the first `room` ids needs encoding.
  const size_t special = add_special_tokens ? s.post_processor.added_count() : 0;
  // The test stops the unsigned subtraction from wrapping: a limit of 512 with 2 special tokens
  // leaves 510, a limit of 1 leaves 0.
  const size_t room = special < s.max_length ? s.max_length - special : 0;
  // Cutting on the left keeps the last ids, which are known only once everything is encoded, so
  // that mode never stops early.
  auto full = [&] { return !s.truncate_left && ids.size() >= room; };

  s.added.split(text, /*normalized=*/false, parts);
  for (const TextPart& part : parts) {
    if (full()) break;
    if (part.token) {
      ids.push_back(*part.token);
      continue;
    }
    // From here on, offsets refer to this copy, whose length may change in normalising, and no
    // longer to `text`.
    segment.assign(text.substr(part.begin, part.end - part.begin));
    TESS_TRY(s.normalizer.apply(segment, scratch));
    if (s.added.has_normalized()) {
      s.added.split(segment, /*normalized=*/true, normalized_parts);
    } else {
      // A single part without a token covers the whole segment, so the loop below handles both
      // cases alike.
      normalized_parts.assign(1, TextPart{0, segment.size(), std::nullopt});
    }
    for (const TextPart& sub : normalized_parts) {
      if (sub.token) {
        ids.push_back(*sub.token);
        continue;
      }
      const std::string_view piece =
          std::string_view(segment).substr(sub.begin, sub.end - sub.begin);
      // Only a piece at offset 0 of both the text and its segment is at the origin: in "<s>abc",
      // with "<s>" an added token, "abc" begins at 3 and is not.
      TESS_TRY(
          s.pre_tokenizer.split(piece, part.begin == 0 && sub.begin == 0, words, words_scratch));
      float path_score = 0;
      for (const Words::Range& r : words.ranges) {
        // The check runs between words, and one word may add several ids, so the list can still
        // overshoot `room` and need the cut below.
        if (full()) break;
        TESS_TRY(s.model.encode(words.word(r), path_score, ids, lattice));
      }
    }
  }

  if (ids.size() > room) {
    // With five ids and room for three, this branch keeps the last three and the other the first
    // three.
    if (s.truncate_left) {
      ids.erase(ids.begin(), ids.end() - static_cast<ptrdiff_t>(room));
    } else {
      ids.resize(room);
    }
  }
  Encoding out;
  s.post_processor.apply(ids, add_special_tokens, out);
  return out;
}

size_t Tokenizer::max_length() const { return state_->max_length; }
std::optional<int64_t> Tokenizer::pad_id() const { return state_->pad_id; }

}  // namespace tess::indexing
