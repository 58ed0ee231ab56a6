#include "wrap/icu/icu.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/diag.h"
#include "base/shared_library.h"
#include "wrap/icu/module/icu_module.h"

namespace tess::icu {
namespace {

// Loaded by the first call that needs ICU and kept for the process. The error is
// "icu_unavailable: libtess_icu.so could not be loaded: ..." (or "... has no tess_icu_module").
Result<const IcuModule*> load_module() {
  static const Result<const IcuModule*> loaded =
      load_module_table<IcuModule>("libtess_icu.so", "tess_icu_module", "icu_unavailable");
  return loaded;
}

// For the calls that cannot fail: the module, or nullptr (said once on stderr) so that the
// caller falls back to ASCII rules.
const IcuModule* module_or_null() {
  const Result<const IcuModule*>& loaded = load_module();
  if (loaded.ok()) return *loaded;
  static const bool said = [&] {
    diag("icu", loaded.error().message() + "; text outside ASCII is taken as it stands");
    return true;
  }();
  (void)said;
  return nullptr;
}

}  // namespace

struct Converter::Impl {
  const IcuModule* module = nullptr;
  void* cnv = nullptr;
  ~Impl() {
    if (cnv != nullptr) module->converter_close(cnv);
  }
};

Converter::Converter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Converter::Converter(Converter&&) noexcept = default;
Converter& Converter::operator=(Converter&&) noexcept = default;
Converter::~Converter() = default;

Result<Converter> Converter::open(std::string_view charset) {
  TESS_ASSIGN_OR_RETURN(const IcuModule* module, load_module());
  TESS_ASSIGN_OR_RETURN(void* cnv, module->converter_open(charset));
  auto impl = std::make_unique<Impl>();
  impl->module = module;
  impl->cnv = cnv;
  return Converter(std::move(impl));
}

std::optional<std::u32string> Converter::decode_strict(std::string_view bytes) {
  return impl_->module->decode_strict(impl_->cnv, bytes);
}

std::string to_lower(std::string_view utf8) {
  // ASCII maps to ASCII one for one; most texts take this path, without loading ICU.
  if (is_ascii(utf8)) return ascii_lower(utf8);
  const IcuModule* module = module_or_null();
  return module != nullptr ? module->to_lower(utf8) : ascii_lower(utf8);
}

Result<std::string> normalize(std::string_view utf8, NormalForm form) {
  TESS_ASSIGN_OR_RETURN(const IcuModule* module, load_module());
  return module->normalize(utf8, static_cast<int>(form));
}

bool is_alphabetic(char32_t c) {
  if (const IcuModule* module = module_or_null()) return module->is_alphabetic(c);
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

bool is_numeric(char32_t c) {
  if (const IcuModule* module = module_or_null()) return module->is_numeric(c);
  return c >= U'0' && c <= U'9';
}

}  // namespace tess::icu
