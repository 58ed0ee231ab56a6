#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>

#include "wrap/pdf/module/pdf_module.h"

namespace tess::pdf {
namespace {

// Poppler reports every oddity of a damaged file on stderr by default; a document that
// fails is reported through the wrapper's error value instead, so the library stays quiet.
void quiet(const std::string& /*message*/, void* /*closure*/) {}

Error unreadable() { return Error::text("not a readable PDF document"); }

void silence_poppler_once() {
  static const bool done = [] {
    poppler::set_debug_error_function(&quiet, nullptr);
    return true;
  }();
  (void)done;
}

Result<std::vector<std::string>> read_pages(const std::string& path) {
  silence_poppler_once();
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) return unreadable();
  std::vector<std::string> pages;
  // A document locked by a user password has no text to give.
  if (doc->is_locked()) return pages;
  const int count = doc->pages();
  pages.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) {
      pages.emplace_back();
      continue;
    }
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
    pages.emplace_back(utf8.begin(), utf8.end());
  }
  return pages;
}

Result<std::vector<std::string>> page_texts(const std::string& path) {
  try {
    return read_pages(path);
  } catch (...) {
    return unreadable();  // no exception crosses the module's boundary
  }
}

constexpr PdfModule kModule{PdfModule::kAbi, &page_texts};

}  // namespace
}  // namespace tess::pdf

extern "C" __attribute__((visibility("default"))) const tess::pdf::PdfModule* tess_pdf_module() {
  return &tess::pdf::kModule;
}
