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

void silence_poppler_once() {
  static const bool done = [] {
    poppler::set_debug_error_function(&quiet, nullptr);
    return true;
  }();
  (void)done;
}

PageTexts read_pages(const std::string& path) {
  silence_poppler_once();
  PageTexts out;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) return out;
  out.readable = true;
  if (doc->is_locked()) {
    out.locked = true;
    return out;
  }
  const int count = doc->pages();
  out.pages.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) {
      out.pages.emplace_back();
      continue;
    }
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
    out.pages.emplace_back(utf8.begin(), utf8.end());
  }
  return out;
}

PageTexts page_texts(const std::string& path) {
  try {
    return read_pages(path);
  } catch (...) {
    return {};  // no exception crosses the module's boundary
  }
}

constexpr PdfModule kModule{&page_texts};

}  // namespace
}  // namespace tess::pdf

extern "C" __attribute__((visibility("default"))) const tess::pdf::PdfModule* tess_pdf_module() {
  return &tess::pdf::kModule;
}
