/*
 * Builds ZIP and PDF files as strings in memory and writes each with a single call at the end.
 * Both formats close with an index of byte offsets, which are taken from the length of the output
 * just before a record is appended. Bytes already in the output must therefore not move. A lookup
 * of installed sample files stands apart from this.
 */
#include "parsing/testing/sample_files.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace tess::parsing::testing {
namespace {

uint32_t crc32(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (const char ch : data) c = table[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Writes the low byte first, as ZIP requires, and drops the bits above the lowest 16.
void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first: 0x04034b50 comes out as the bytes 50 4B 03 04.
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const ZipEntry& e : entries) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = crc32(e.data);
    const auto size = static_cast<uint32_t>(e.data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);  // flags
    put16(out, 0);  // stored
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    // The compressed and the uncompressed size are equal because the data is stored.
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;

    // The central directory must follow all entries, so its records gather in a string of their
    // own while the entries are written.
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The emptiness test comes first because back() on an empty string is undefined.
    put32(central, !e.name.empty() && e.name.back() == '/' ? 0x10 : 0);
    put32(central, offset);
    central += e.name;
  }
  // Must be read before the directory is appended, since it marks where the directory starts.
  const auto central_offset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  tess::testing::write_file(path, out);
}

void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& page_texts) {
  // Objects: 1 catalog, 2 page tree, 3 font, then per page a page object and its content.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Page i is object 4 + 2i and its content 5 + 2i, so two pages give "4 0 R 6 0 R ". An object's
  // number is its place in `objects` plus one, so the push order below must keep to this.
  for (size_t i = 0; i < page_texts.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                    std::to_string(page_texts.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < page_texts.size(); ++i) {
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
        "<< /F1 3 0 R >> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    // One text line per line of the page text; parentheses and backslashes escaped.
    std::string stream;
    if (!page_texts[i].empty()) {
      stream = "BT /F1 10 Tf 12 TL 72 740 Td";
      std::istringstream lines(page_texts[i]);
      for (std::string line; std::getline(lines, line);) {
        std::string escaped;
        for (const char c : line) {
          if (c == '(' || c == ')' || c == '\\') escaped.push_back('\\');
          escaped.push_back(c);
        }
        stream += " (" + escaped + ") Tj T*";
      }
      stream += " ET";
    }
    // The length counts the stream alone, without the line breaks that set it off from its
    // keywords.
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                      "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // One more than the objects, for the free entry 0 that opens the table.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t off : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, since readers find entries by that width; the blank
    // before the newline is part of it.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  tess::testing::write_file(path, out);
}

std::filesystem::path installed_sample(std::string_view path) {
  // With an error code, a failed lookup counts as absent instead of throwing.
  std::error_code ec;
  const std::filesystem::path p(path);
  return std::filesystem::exists(p, ec) ? p : std::filesystem::path();
}

}  // namespace tess::parsing::testing
