// The boundary between the ICU wrapper and libtess_icu.so, the module that holds ICU's
// common library (and its data), so that they are loaded by the first conversion, case
// mapping or property lookup rather than at every start. Both sides are built together;
// only our own types cross, and a function that can fail returns a Result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::icu {

struct IcuModule {
  static constexpr std::uint32_t kAbi = 2;  // one more at every change of this table
  std::uint32_t abi;
  // A strict converter for `charset`; the error is ICU's error name.
  Result<void*> (*converter_open)(std::string_view charset);
  void (*converter_close)(void* converter);
  std::optional<std::u32string> (*decode_strict)(void* converter, std::string_view bytes);
  std::string (*to_lower)(std::string_view utf8);
  // `form` is the NormalForm's value; the error is ICU's error name.
  Result<std::string> (*normalize)(std::string_view utf8, int form);
  bool (*is_alphabetic)(char32_t c);
  bool (*is_numeric)(char32_t c);
};

}  // namespace tess::icu

// The one symbol the module exports.
extern "C" const tess::icu::IcuModule* tess_icu_module();
