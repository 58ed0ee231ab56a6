/*
 * Turns packaged news stories and man pages into pairs of a query and its one relevant document.
 * Packages are downloaded and unpacked through shell commands into one shared tree, which must
 * exist before the set builders walk it. Each builder reads its files in sorted order, cuts out
 * the query and the document, and skips a file that lacks either. Failures along the way surface
 * as empty strings or empty lists, so a missing package ends as a set without cases, which is
 * reported and left out.
 */
#include "quality_sets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

namespace tess::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackages[] = {"r-cran-tm", "manpages-zh", "manpages-ja"};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A gzipped man page through gzip -dc: the bench's own build-tree paths, quoted.
std::string read_gzip(const fs::path& file) {
  const std::string command = "gzip -dc '" + file.string() + "' 2>/dev/null";
  // The deleter closes the pipe on each way out; it is not called when popen returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

// Fetches and unpacks each package once; the unpacked tree is `work`/root.
fs::path unpack_packages(const fs::path& work) {
  const fs::path debs = work / "debs";
  const fs::path root = work / "root";
  fs::create_directories(debs);
  fs::create_directories(root);
  for (const char* package : kPackages) {
    // One marker per package, such as root/.manpages-zh, written after a successful extraction, so
    // a failed package is tried again on the next run. Delete the marker to force a new unpacking.
    const fs::path mark = root / (std::string(".") + package);
    if (fs::exists(mark)) continue;
    // apt-get download saves into the current directory, hence the cd; the && stops the download
    // if that fails.
    const std::string fetch =
        "cd '" + debs.string() + "' && apt-get download " + package + " >/dev/null 2>&1";
    if (std::system(fetch.c_str()) != 0) {
      std::cerr << "quality sets: apt-get download " << package << " failed\n";
      continue;
    }
    bool unpacked = false;
    for (const fs::directory_entry& e : fs::directory_iterator(debs)) {
      const std::string name = e.path().filename().string();
      // The underscore ends the package name in a .deb file name, so a longer name that merely
      // starts with r-cran-tm does not match.
      if (name.rfind(std::string(package) + "_", 0) != 0 || e.path().extension() != ".deb") {
        continue;
      }
      const std::string extract = "dpkg-deb -x '" + e.path().string() + "' '" + root.string() + "'";
      unpacked = std::system(extract.c_str()) == 0;
    }
    if (unpacked) std::ofstream(mark) << "unpacked\n";
  }
  return root;
}

std::vector<fs::path> sorted_files(const fs::path& dir, const std::string& suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A missing directory sets ec and gives an empty list instead of throwing. Directory order is
  // unspecified, so the sort below is what keeps the numbering of the cases stable between runs.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(it->path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string xml_unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const size_t semi = s.find(';', i);
    // A semicolon this far off does not belong to an entity: in "R&D spending; up" it is 11
    // characters away, so the ampersand is kept as it stands.
    if (semi == std::string_view::npos || semi - i > 8) {
      out += s[i];
      continue;
    }
    const std::string_view entity = s.substr(i + 1, semi - i - 1);
    if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "amp")
      out += '&';
    else if (entity == "apos")
      out += '\'';
    else if (entity == "quot")
      out += '"';
    else if (!entity.empty() && entity[0] == '#')
      out += ' ';
    else
      out.append(s.substr(i, semi - i + 1));
    // Resuming after the semicolon means that output is not decoded twice: "&amp;lt;" becomes
    // "&lt;", not "<".
    i = semi;
  }
  return out;
}

std::string element(const std::string& xml, const std::string& tag) {
  const std::string open = "<" + tag + ">";
  const size_t a = xml.find(open);
  if (a == std::string::npos) return {};
  const size_t b = xml.find("</" + tag + ">", a);
  if (b == std::string::npos) return {};
  return xml_unescape(std::string_view(xml).substr(a + open.size(), b - a - open.size()));
}

LabelledSet reuters_set(const fs::path& root) {
  LabelledSet set{"reuters-en", {}};
  const fs::path texts = root / "usr/lib/R/site-library/tm/texts";
  for (const char* topic : {"acq", "crude"}) {
    for (const fs::path& file : sorted_files(texts / topic, ".xml")) {
      const std::string xml = read_file(file);
      std::string title = element(xml, "TITLE");
      std::string body = element(xml, "BODY");
      if (!title.empty() && !body.empty()) set.cases.push_back({title, body});
    }
  }
  return set;
}

// Removes a macro line's quotes and keeps its words.
std::string macro_text(std::string_view args) {
  std::string out;
  for (char c : args) {
    if (c != '"') out += c;
  }
  return out;
}

std::string strip_escapes(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    // From here i is on the character after the backslash, and each case must leave it on the last
    // character it consumes. For \fB that is the B, for \f(CW the W. Running past the end just
    // ends the loop.
    const char c = line[++i];
    switch (c) {
      case 'f':  // font: \fB, \f(XX, \f[...]
        if (i + 1 < line.size() && line[i + 1] == '(')
          i += 3;
        else if (i + 1 < line.size() && line[i + 1] == '[')
          i = line.find(']', i);
        else
          ++i;
        break;
      case '(':  // a two-letter special character
        i += 2;
        out += ' ';
        break;
      case '*':  // a string: \*x, \*(xx
        if (i + 1 < line.size() && line[i + 1] == '(')
          i += 3;
        else
          ++i;
        break;
      case 's':  // size: \s+1, \s-1, \s0
        if (i + 1 < line.size() && (line[i + 1] == '+' || line[i + 1] == '-')) ++i;
        while (i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') ++i;
        break;
      case '-':
        out += '-';
        break;
      case 'e':
        out += '\\';
        break;
      case ' ':
        out += ' ';
        break;
      case '&':
      case '/':
      case ',':
      case '|':
      case '^':
      case 'c':
      case '"':
        break;
      default:
        out += c;
    }
    // An unclosed \f[ leaves i at npos, which the loop's ++i would wrap to 0, starting the line
    // over without end.
    if (i == std::string_view::npos) break;
  }
  return out;
}

}  // namespace

std::string strip_roff(const std::string& page) {
  std::istringstream in(page);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    if (line.rfind(".\\\"", 0) == 0 || line.rfind("'\\\"", 0) == 0 || line.rfind("\\\"", 0) == 0) {
      continue;
    }
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
      const size_t space = line.find(' ');
      // For ".SH NAME" the space is at 3, so two characters from position 1 give "SH"; without a
      // space the rest of the line is the name.
      const std::string macro = line.substr(1, space == std::string::npos ? line.npos : space - 1);
      static const char* kTextMacros[] = {"SH", "SS", "B",  "I",  "BR", "IR", "BI",
                                          "IB", "RB", "RI", "IP", "TP", "SM", "SB"};
      const bool text_macro =
          std::find_if(std::begin(kTextMacros), std::end(kTextMacros),
                       [&](const char* m) { return macro == m; }) != std::end(kTextMacros);
      // Other requests go together with their arguments, and a text macro alone on its line has no
      // words to keep.
      if (!text_macro || space == std::string::npos) continue;
      line = macro_text(std::string_view(line).substr(space + 1));
    }
    out += strip_escapes(line);
    out += '\n';
  }
  return out;
}

namespace {

// The NAME section is the page's first section; its line "name \- description" gives the
// query, and the rest of the page the document.
LabelledSet man_set(const std::string& name, const fs::path& dir) {
  LabelledSet set{name, {}};
  for (const fs::path& file : sorted_files(dir, ".gz")) {
    const std::string page = read_gzip(file);
    const size_t first = page.find("\n.SH");
    if (first == std::string::npos) continue;
    const size_t second = page.find("\n.SH", first + 1);
    if (second == std::string::npos) continue;
    const std::string name_section = page.substr(first, second - first);
    const size_t dash = name_section.find("\\-");
    if (dash == std::string::npos) continue;
    const size_t end = name_section.find('\n', dash);
    // When the description is the section's last line, end is npos; the length is then still
    // larger than what remains, and substr stops at the end of the section.
    std::string query = strip_escapes(name_section.substr(dash + 2, end - dash - 2));
    // A query of blanks alone is emptied here; the next line then erases from npos + 1, which is
    // 0, and the case is skipped below.
    query.erase(0, query.find_first_not_of(" \t"));
    query.erase(query.find_last_not_of(" \t") + 1);
    // Skipping the newline puts ".SH" at the start of the first line, where strip_roff recognises
    // a macro. Starting at the second section keeps the query's own line out of the document.
    std::string document = strip_roff(page.substr(second + 1));
    if (query.empty() || document.size() < 20) continue;
    set.cases.push_back({query, document});
  }
  return set;
}

}  // namespace

std::vector<LabelledSet> build_quality_sets(const fs::path& work) {
  const fs::path root = unpack_packages(work);
  std::vector<LabelledSet> sets;
  // Elements of a braced list are const, so each set is taken by copy, and that copy can be moved
  // into the result.
  for (LabelledSet set : {reuters_set(root), man_set("man-zh", root / "usr/share/man/zh_CN"),
                          man_set("man-ja", root / "usr/share/man/ja")}) {
    if (set.cases.empty()) {
      std::cerr << "quality sets: no cases for " << set.name << "\n";
      continue;
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace tess::bench
