// The boundary between the ICU wrapper and libtess_icu.so, the module that holds ICU's
// common library (and its data), so that they are loaded by the first conversion, case
// mapping or property lookup rather than at every start. Both sides are built together;
// only our own types cross.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tess::icu {

struct IcuModule {
  // A strict converter for `charset`, or nullptr with ICU's error name in `error`.
  void* (*converter_open)(std::string_view charset, std::string& error);
  void (*converter_close)(void* converter);
  std::optional<std::u32string> (*decode_strict)(void* converter, std::string_view bytes);
  std::string (*to_lower)(std::string_view utf8);
  // `form` is the NormalForm's value; false with ICU's error name in `out` on failure.
  bool (*normalize)(std::string_view utf8, int form, std::string& out);
  bool (*is_alphabetic)(char32_t c);
  bool (*is_numeric)(char32_t c);
};

}  // namespace tess::icu

// The one symbol the module exports.
extern "C" const tess::icu::IcuModule* tess_icu_module();
