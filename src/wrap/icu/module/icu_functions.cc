/*
 * Implements the functions behind the IcuModule table on top of ICU and exports that table through
 * one C symbol. A converter travels as void* from converter_open through any number of
 * decode_strict calls to converter_close, while the text and character functions keep no state
 * between calls. ICU status codes are turned into error names or nullopt here, so no ICU type
 * reaches the caller.
 */
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include <climits>
#include <cstdint>

#include "wrap/icu/module/icu_module.h"

namespace tess::icu {
namespace {

Result<void*> converter_open(std::string_view charset) {
  UErrorCode status = U_ZERO_ERROR;
  // ucnv_open needs a terminated string, which a string_view does not promise.
  const std::string name(charset);
  UConverter* cnv = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status) || cnv == nullptr) {
    if (cnv != nullptr) ucnv_close(cnv);
    return Error::text(u_errorName(status));
  }
  // Stop at the first illegal or unassigned sequence instead of substituting, so a
  // caller can tell a mapped sequence from a replaced one.
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(cnv);
    return Error::text(u_errorName(status));
  }
  // Ownership goes to the caller, who has to hand the pointer back to converter_close.
  return static_cast<void*>(cnv);
}

void converter_close(void* converter) { ucnv_close(static_cast<UConverter*>(converter)); }

std::optional<std::u32string> decode_strict(void* converter, std::string_view bytes) {
  auto* cnv = static_cast<UConverter*>(converter);
  // The converter is reused between calls; without the reset, state left by a failed sequence
  // could leak into these bytes.
  ucnv_resetToUnicode(cnv);
  // Two UTF-16 units per byte and four spare, so 3 bytes get room for 10 units. A result that
  // needed more would end in a failure status and nullopt, not in cut text.
  std::u16string units(bytes.size() * 2 + 4, u'\0');
  UChar* target = reinterpret_cast<UChar*>(units.data());
  UChar* const target_limit = target + units.size();
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  // With flush set, a sequence cut off at the end of the input is an error instead of being held
  // back for a next call.
  ucnv_toUnicode(cnv, &target, target_limit, &source, bytes.data() + bytes.size(), nullptr,
                 /*flush=*/true, &status);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<size_t>(target - reinterpret_cast<UChar*>(units.data())));
  std::u32string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of i then skips the second half.
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                    (static_cast<char32_t>(units[i + 1]) - 0xDC00));
      ++i;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  // The limit is 536870911 bytes, which keeps the cast to int32_t in range and leaves room for
  // text that grows.
  if (utf8.size() > static_cast<size_t>(INT32_MAX / 4)) return std::string(utf8);
  ::icu::UnicodeString s = ::icu::UnicodeString::fromUTF8(
      ::icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale keeps the result independent of the process's default locale; under Turkish
  // rules "I" would become a dotless i.
  s.toLower(::icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The forms in the order of NormalForm.
Result<std::string> normalize(std::string_view utf8, int form) {
  UErrorCode status = U_ZERO_ERROR;
  // The instances belong to ICU and are shared, so none is released here.
  const ::icu::Normalizer2* norm = nullptr;
  switch (form) {
    case 0:
      norm = ::icu::Normalizer2::getNFCInstance(status);
      break;
    case 1:
      norm = ::icu::Normalizer2::getNFDInstance(status);
      break;
    case 2:
      norm = ::icu::Normalizer2::getNFKCInstance(status);
      break;
    case 3:
      norm = ::icu::Normalizer2::getNFKDInstance(status);
      break;
  }
  if (U_FAILURE(status) || norm == nullptr) return Error::text(u_errorName(status));
  std::string out;
  out.reserve(utf8.size());
  ::icu::StringByteSink<std::string> sink(&out);
  norm->normalizeUTF8(0, ::icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink,
                      nullptr, status);
  if (U_FAILURE(status)) return Error::text(u_errorName(status));
  return out;
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The initialisers are positional and must follow the member order of IcuModule. Swapping the last
// two would still compile, as both have the same type.
constexpr IcuModule kModule{IcuModule::kAbi, &converter_open, &converter_close, &decode_strict,
                            &to_lower,       &normalize,      &is_alphabetic,   &is_numeric};

}  // namespace
}  // namespace tess::icu

// C linkage keeps the name unmangled, since the loader looks it up as the string
// "tess_icu_module".
extern "C" __attribute__((visibility("default"))) const tess::icu::IcuModule* tess_icu_module() {
  return &tess::icu::kModule;
}
