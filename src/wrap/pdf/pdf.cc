#include "wrap/pdf/pdf.h"

#include <fcntl.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/fd.h"

namespace tess::pdf {
namespace {

// Poppler reports every oddity of a damaged file on stderr by default; a document that
// fails is reported through our error value instead, so the library stays quiet.
void quiet(const std::string& /*message*/, void* /*closure*/) {}

void silence_poppler_once() {
  static const bool done = [] {
    poppler::set_debug_error_function(&quiet, nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace

Result<std::vector<std::string>> page_texts(const std::filesystem::path& path) {
  silence_poppler_once();
  // Poppler gives no reason for a failed load; opening the file first tells a missing or
  // unreadable file apart from a damaged one. Poppler then opens the very file checked
  // here through the descriptor's name, not whatever the path names by then.
  TESS_ASSIGN_OR_RETURN(const Fd fd, open_regular_file(path));
  const std::string opened = "/proc/self/fd/" + std::to_string(fd.get());

  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(opened));
  if (!doc) return Error::text("not a readable PDF document");
  std::vector<std::string> pages;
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

}  // namespace tess::pdf
