/*
 * Loads a Unigram model from JSON and splits a word into its best-scoring sequence of vocabulary
 * pieces. from_json validates the definition and builds the score table, the byte table and the
 * trie; encode then runs a Viterbi search over byte offsets, walks the best path back and turns it
 * into ids. Ids are row numbers in the vocabulary throughout, so the score table keeps a row even
 * for pieces the trie leaves out. Working buffers live in the caller's Scratch, which encode
 * overwrites on each call.
 */
#include "indexing/tokenizer/unigram.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/json.h"
#include "indexing/tokenizer/json_fields.h"

namespace tess::indexing {

namespace {

// How far below the least likely piece an unknown character scores.
constexpr float kUnkPenalty = 10.0f;

// Lower-case digits are rejected, so "<0xc3>" counts as ordinary text and not as a byte piece.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte a "<0xNN>" piece stands for, or -1.
int byte_piece(std::string_view piece) {
  // The size test comes first because the indexing below relies on exactly six characters.
  // "<0xC3>" gives 12 * 16 + 3 = 195.
  if (piece.size() != 6 || !piece.starts_with("<0x") || piece[5] != '>') return -1;
  const int hi = hex_digit(piece[3]);
  const int lo = hex_digit(piece[4]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Judges by the lead byte alone and never returns 0, so a loop stepping by it always advances. The
// result can exceed the bytes left, which encode caps.
size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

}  // namespace

// Ids in not_in_text keep their score but are not matched in text. Any malformed entry rejects the
// whole model.
Result<UnigramModel> UnigramModel::from_json(const Json& def,
                                             const std::unordered_set<int64_t>& not_in_text) {
  if (!def.is_object()) return malformed("model is missing");
  // A missing type is accepted and read as Unigram; only a different name is refused.
  if (const Json* type = find_field(def, "type"); type != nullptr) {
    if (!type->is_string()) return malformed("model \"type\" is not a string");
    if (type->get_ref<const std::string&>() != "Unigram") {
      return unsupported("model " + type->get<std::string>());
    }
  }
  const Json* vocab = find_field(def, "vocab");
  if (vocab == nullptr) return malformed("model has no \"vocab\"");
  if (!vocab->is_array() || vocab->empty()) {
    return malformed("model \"vocab\" is not a non-empty list of [piece, score] pairs");
  }
  UnigramModel m;
  TESS_ASSIGN_OR_RETURN(m.byte_fallback_, bool_field(def, "byte_fallback", false, "model"));
  if (const Json* unk = find_field(def, "unk_id"); unk != nullptr) {
    if (!unk->is_number_integer()) return malformed("model \"unk_id\" is not an integer");
    const int64_t id = unk->get<int64_t>();
    if (id < 0 || static_cast<size_t>(id) >= vocab->size()) {
      return malformed("model \"unk_id\" is outside the vocabulary");
    }
    m.unk_id_ = static_cast<int32_t>(id);
  }
  if (vocab->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return malformed("model \"vocab\" is too large");
  }

  m.scores_.reserve(vocab->size());
  if (m.byte_fallback_) m.byte_ids_.assign(256, -1);
  // The views point into strings owned by def, so def has to stay alive until the trie is built.
  std::vector<std::pair<std::string_view, int32_t>> entries;
  entries.reserve(vocab->size());
  float min_score = std::numeric_limits<float>::max();
  for (size_t i = 0; i < vocab->size(); ++i) {
    const Json& item = (*vocab)[i];
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_number()) {
      return malformed("model \"vocab\" entry " + std::to_string(i) +
                       " is not a [piece, score] pair");
    }
    const std::string& piece = item[0].get_ref<const std::string&>();
    const float score = item[1].get<float>();
    // Pushed before any skip below, so that scores_[id] lines up with the vocabulary row.
    m.scores_.push_back(static_cast<double>(score));
    min_score = std::min(min_score, score);
    const int32_t id = static_cast<int32_t>(i);
    if (m.byte_fallback_) {
      if (const int b = byte_piece(piece); b >= 0) {
        // When a byte is listed twice, the first row keeps it.
        if (m.byte_ids_[static_cast<size_t>(b)] < 0) m.byte_ids_[static_cast<size_t>(b)] = id;
        continue;  // byte pieces stand for raw bytes, never for the text "<0xNN>"
      }
    }
    // Text that merely spells such a token, like a typed "<unk>", must not produce its id.
    if (id == m.unk_id_ || not_in_text.contains(id)) continue;
    entries.emplace_back(piece, id);
  }
  // With a lowest score of -10, an unknown character costs -20, below every listed piece.
  m.unk_score_ = min_score - kUnkPenalty;
  m.trie_ = PieceTrie(std::move(entries));
  return m;
}

// path_score is both input and output: it seeds the search and receives the new total, so rounding
// carries on from word to word. Ids are appended, and those added before an error remain in the
// vector.
Status UnigramModel::encode(std::string_view word, float& path_score, std::vector<int64_t>& ids,
                            Scratch& scratch) const {
  using Node = Scratch::Node;
  const size_t size = word.size();
  std::vector<Node>& lattice = scratch.lattice;
  // One node per byte offset plus the end, reset on each call; each holds the best score reaching
  // that offset and the piece that got there.
  lattice.assign(size + 1, Node{});
  lattice[0].starts_at = 0;
  lattice[0].score = path_score;

  // Path scores are kept in single precision, the precision of the model's scores, but a
  // piece's score is added and compared in double, and an unknown character's in single,
  // as the model's trainer does: equal-looking paths then tie-break the same way. A later
  // path replaces an earlier one only when strictly better.
  for (size_t starts_at = 0; starts_at < size;) {
    const float score_here = lattice[starts_at].score;
    const size_t char_len =
        std::min(utf8_length(static_cast<unsigned char>(word[starts_at])), size - starts_at);
    const double here = static_cast<double>(score_here);
    Node* from_here = lattice.data() + starts_at;
    bool has_single = false;
    trie_.for_each_prefix(word.substr(starts_at), [&](size_t length, int32_t id) {
      Node& target = from_here[length];
      const double candidate = scores_[static_cast<size_t>(id)] + here;
      if (candidate > static_cast<double>(target.score)) {
        target = Node{static_cast<float>(candidate), static_cast<int32_t>(starts_at), id};
      }
      has_single |= length == char_len;
    });
    // Adding an unknown step only where no piece covers exactly this character keeps the next
    // character boundary reachable, and so the end of the word too.
    if (!has_single) {
      Node& target = from_here[char_len];
      const float candidate = unk_score_ + score_here;
      if (candidate > target.score) {
        target = Node{candidate, static_cast<int32_t>(starts_at), unk_id_};
      }
    }
    starts_at += char_len;
  }

  if (size > 0) path_score = lattice[size].score;

  // Walk back from the end; the path comes out last piece first.
  std::vector<Scratch::Piece>& path = scratch.path;
  path.clear();
  // For "abé€ab" the offsets go 9, 7, 4, 2, 0. Each step starts before its end, so the walk
  // terminates.
  for (size_t end = size; end > 0;) {
    const Node& n = lattice[end];
    path.push_back({static_cast<uint32_t>(n.starts_at), static_cast<uint32_t>(end), n.id});
    end = static_cast<size_t>(n.starts_at);
  }
  std::reverse(path.begin(), path.end());

  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i].id != unk_id_) {
      ids.push_back(path[i].id);
      continue;
    }
    // Consecutive unknown characters are one unknown piece.
    size_t j = i;
    while (j + 1 < path.size() && path[j + 1].id == unk_id_) ++j;
    const size_t begin = path[i].begin;
    const size_t end = path[j].end;
    i = j;
    // All or nothing: if one byte of the run has no piece, the whole run becomes a single unknown
    // id. Here é and € form one run from 2 to 7, giving five byte ids.
    if (byte_fallback_) {
      const std::string_view bytes = word.substr(begin, end - begin);
      const bool all_known = std::all_of(bytes.begin(), bytes.end(), [&](char b) {
        return byte_ids_[static_cast<unsigned char>(b)] >= 0;
      });
      if (all_known) {
        // The cast matters where char is signed, since bytes from 0x80 up would give a negative
        // index.
        for (char b : bytes) ids.push_back(byte_ids_[static_cast<unsigned char>(b)]);
        continue;
      }
    }
    // Reached only when bytes could not stand in, so a model without unk_id still encodes unknown
    // text if its byte pieces cover it.
    if (unk_id_ < 0) {
      return Error::coded("tokenizer_unknown",
                          "text outside the vocabulary, and the model has no unk_id");
    }
    ids.push_back(unk_id_);
  }
  return ok_status();
}

}  // namespace tess::indexing
