/*
 * Turns a JSON description into a flat list of text-rewriting steps and runs them in order over a
 * string. Nested sequences are flattened while the list is built, and a bad or unknown definition
 * stops the build with an error. At run time two buffers trade places after a step, so the output
 * of one is the input of the next. Malformed UTF-8 is repaired once, just before the first step
 * that needs valid input. The steps hold no state that changes between calls.
 */
#include "indexing/tokenizer/normalizer.h"

#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "indexing/tokenizer/charsmap.h"
#include "indexing/tokenizer/json_fields.h"
#include "indexing/tokenizer/text_pattern.h"
#include "wrap/crypto/base64.h"
#include "wrap/icu/icu.h"

namespace tess::indexing {

// One step: reads `in`, writes the whole result to `out` (cleared by the caller).
class Normalizer::Step {
 public:
  virtual ~Step() = default;
  virtual Status apply(std::string_view in, std::string& out) const = 0;
  // Steps other than the character map see valid UTF-8 only.
  virtual bool takes_malformed() const { return false; }
};

namespace {

using Step = Normalizer::Step;
using Steps = std::vector<std::shared_ptr<const Step>>;

class PrecompiledStep final : public Step {
 public:
  explicit PrecompiledStep(Charsmap map) : map_(std::move(map)) {}
  Status apply(std::string_view in, std::string& out) const override {
    map_.normalize(in, out);
    return ok_status();
  }
  // The map replaces malformed bytes itself, and its rules must see the original bytes before a
  // repair turns them into U+FFFD.
  bool takes_malformed() const override { return true; }

 private:
  Charsmap map_;
};

class NormalFormStep final : public Step {
 public:
  explicit NormalFormStep(icu::NormalForm form) : form_(form) {}
  Status apply(std::string_view in, std::string& out) const override {
    // Assigns to out, while the replace and strip steps append to it and so depend on its being
    // cleared.
    TESS_ASSIGN_OR_RETURN(out, icu::normalize(in, form_));
    return ok_status();
  }

 private:
  icu::NormalForm form_;
};

class LowercaseStep final : public Step {
 public:
  Status apply(std::string_view in, std::string& out) const override {
    out = icu::to_lower(in);
    return ok_status();
  }
};

class ReplaceStep final : public Step {
 public:
  ReplaceStep(TextPattern pattern, std::string content)
      : pattern_(std::move(pattern)), content_(std::move(content)) {}
  Status apply(std::string_view in, std::string& out) const override {
    TESS_ASSIGN_OR_RETURN(std::vector<onig::Span> spans, pattern_.find_all(in));
    size_t copied = 0;
    // The spans must be in ascending order without overlap, or s.begin - copied would wrap. For
    // "a--b" with the span [1, 3) and the content "_", this appends "a" and "_", and the tail
    // after the loop adds "b". An empty span inserts the content and removes nothing.
    for (const onig::Span& s : spans) {
      out.append(in.substr(copied, s.begin - copied));
      out.append(content_);
      copied = s.end;
    }
    out.append(in.substr(copied));
    return ok_status();
  }

 private:
  TextPattern pattern_;
  std::string content_;
};

class StripStep final : public Step {
 public:
  StripStep(bool left, bool right) : left_(left), right_(right) {}
  Status apply(std::string_view in, std::string& out) const override {
    size_t begin = 0;
    size_t end = in.size();
    if (left_) {
      // Text made of white space alone moves begin up to end, so the right-hand loop does not run
      // and the result is empty.
      while (begin < end) {
        const DecodedChar c = decode_utf8_at(in, begin);
        if (!is_white_space(c.value)) break;
        begin += c.length;
      }
    }
    if (right_) {
      while (end > begin) {
        // Steps back over continuation bytes (10xxxxxx) to the lead byte, since a white space
        // character can be several bytes long. U+3000 takes three, so start ends at end - 3 before
        // decoding.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(in[start]) & 0xC0) == 0x80) --start;
        if (!is_white_space(decode_utf8_at(in, start).value)) break;
        end = start;
      }
    }
    out.append(in.substr(begin, end - begin));
    return ok_status();
  }

 private:
  bool left_;
  bool right_;
};

Status add_steps(const Json& def, Steps& steps);

// A null pointer in a successful result means there is nothing to do; add_steps then leaves the
// step out.
Result<std::shared_ptr<const Step>> precompiled_step(const Json& def) {
  const Json* map = find_field(def, "precompiled_charsmap");
  // An empty map, as some files carry, changes nothing.
  if (map == nullptr) return std::shared_ptr<const Step>();
  if (!map->is_string()) {
    return malformed("normalizer Precompiled precompiled_charsmap is not a string");
  }
  if (map->get_ref<const std::string&>().empty()) return std::shared_ptr<const Step>();
  Result<std::vector<uint8_t>> blob = crypto::base64_decode(map->get_ref<const std::string&>());
  if (!blob.ok()) {
    // Keeps the decoder's own message, so the error tells why the text was refused.
    return malformed("normalizer Precompiled precompiled_charsmap is not base64: " +
                     blob.error().message());
  }
  TESS_ASSIGN_OR_RETURN(Charsmap charsmap, Charsmap::parse(*blob));
  return std::shared_ptr<const Step>(std::make_shared<PrecompiledStep>(std::move(charsmap)));
}

Result<std::shared_ptr<const Step>> one_step(const Json& def, const std::string& type) {
  using StepPtr = std::shared_ptr<const Step>;
  if (type == "Precompiled") return precompiled_step(def);
  if (type == "NFC") return StepPtr(std::make_shared<NormalFormStep>(icu::NormalForm::kNfc));
  if (type == "NFD") return StepPtr(std::make_shared<NormalFormStep>(icu::NormalForm::kNfd));
  if (type == "NFKC") return StepPtr(std::make_shared<NormalFormStep>(icu::NormalForm::kNfkc));
  if (type == "NFKD") return StepPtr(std::make_shared<NormalFormStep>(icu::NormalForm::kNfkd));
  if (type == "Lowercase") return StepPtr(std::make_shared<LowercaseStep>());
  if (type == "Strip") {
    // A side that is not mentioned is stripped, so a bare Strip trims both ends.
    TESS_ASSIGN_OR_RETURN(bool left, bool_field(def, "strip_left", true, "normalizer Strip"));
    TESS_ASSIGN_OR_RETURN(bool right, bool_field(def, "strip_right", true, "normalizer Strip"));
    return StepPtr(std::make_shared<StripStep>(left, right));
  }
  if (type == "Replace") {
    const Json* pattern = find_field(def, "pattern");
    if (pattern == nullptr) return malformed("normalizer Replace has no \"pattern\"");
    TESS_ASSIGN_OR_RETURN(TextPattern p, TextPattern::from_json(*pattern, "normalizer Replace"));
    TESS_ASSIGN_OR_RETURN(std::string content, string_field(def, "content", "normalizer Replace"));
    return StepPtr(std::make_shared<ReplaceStep>(std::move(p), std::move(content)));
  }
  // An unknown type fails the whole load; skipping it would silently give different text, and so
  // different ids.
  return unsupported("normalizer " + type);
}

Status add_steps(const Json& def, Steps& steps) {
  TESS_ASSIGN_OR_RETURN(std::string type, type_of(def, "normalizer"));
  if (type == "Sequence") {
    const Json* list = find_field(def, "normalizers");
    if (list == nullptr || !list->is_array()) {
      return malformed("normalizer Sequence has no \"normalizers\" list");
    }
    // Recursion appends to the same list, so a nested Sequence runs at its place in the outer
    // order. The first bad item ends the build.
    for (const Json& item : *list) TESS_TRY(add_steps(item, steps));
    return ok_status();
  }
  TESS_ASSIGN_OR_RETURN(std::shared_ptr<const Step> step, one_step(def, type));
  if (step) steps.push_back(std::move(step));
  return ok_status();
}

}  // namespace

Result<Normalizer> Normalizer::from_json(const Json& def) {
  Normalizer n;
  // With a null definition the list stays empty, and apply then only repairs malformed UTF-8.
  if (!def.is_null()) TESS_TRY(add_steps(def, n.steps_));
  return n;
}

Status Normalizer::apply(std::string& text, std::string& scratch) const {
  // Every step writes valid UTF-8, so the text is checked at most once, before the first
  // step that needs it valid (or at the end).
  bool valid = false;
  for (const auto& step : steps_) {
    // With the character map first, this check is skipped for it and valid is true from then on.
    // With another step first, the text is repaired before that step sees it.
    if (!valid && !step->takes_malformed() && !is_valid_utf8(text)) {
      text = utf8_lossy_per_byte(text);
    }
    scratch.clear();
    // On failure text still holds the input of the failing step, with the earlier steps already
    // applied.
    TESS_TRY(step->apply(text, scratch));
    // Swapping keeps both allocations alive for the next step and the next call; scratch is left
    // with old text, hence the clear above.
    text.swap(scratch);
    valid = true;
  }
  // Still false here only when there are no steps at all.
  if (!valid && !is_valid_utf8(text)) text = utf8_lossy_per_byte(text);
  return ok_status();
}

}  // namespace tess::indexing
