// ICU's converters and case mapping behind our own types: strict decoding of short byte
// sequences (used to build lookup tables), full Unicode lower-casing and the normal forms of
// UTF-8 text, and the character properties that text splitters test. ICU sits in
// libtess_icu.so, loaded by the first call that needs it (ASCII lower-casing does not), so a
// start never maps it. Should the module be missing, the calls that cannot fail say so once
// on stderr and follow ASCII rules; the others fail with "icu_unavailable: ...".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::icu {

// One ICU converter. Not thread-safe: each thread uses its own.
class Converter {
 public:
  // Fails with ICU's error name for an unknown charset.
  static Result<Converter> open(std::string_view charset);
  Converter(Converter&&) noexcept;
  Converter& operator=(Converter&&) noexcept;
  ~Converter();

  // Decodes `bytes` completely as UTF-32, or nullopt when any byte sequence is illegal,
  // unassigned or incomplete. No substitution happens.
  std::optional<std::u32string> decode_strict(std::string_view bytes);

 private:
  struct Impl;
  explicit Converter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Full Unicode lower-casing: the default, language-neutral mapping with its special cases
// (one character may become several; a capital sigma at the end of a word becomes the final
// form). Invalid UTF-8 becomes U+FFFD first, one per maximal subpart. Never fails; a text
// too long for ICU's 32-bit lengths comes back unchanged. The one full case mapping of the
// system: every area lower-cases through it.
std::string to_lower(std::string_view utf8);

enum class NormalForm { kNfc, kNfd, kNfkc, kNfkd };
// Unicode normalisation of valid UTF-8 text; fails with ICU's error name.
Result<std::string> normalize(std::string_view utf8, NormalForm form);

// The Unicode derived property Alphabetic.
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);

}  // namespace tess::icu
