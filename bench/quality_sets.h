// Labelled retrieval sets built from Debian packages at run time, for the retrieval-quality
// bench: each query has exactly one relevant document. The packages are fetched with
// `apt-get download` into a folder of the build tree and unpacked there with `dpkg-deb -x`;
// nothing is installed on the system.
//
// - "reuters-en": the Reuters stories of r-cran-tm (texts/acq and texts/crude): the TITLE is
//   the query, the BODY the document;
// - "man-zh" and "man-ja": the man pages of manpages-zh (zh_CN) and manpages-ja: the
//   description after " - " on the NAME line is the query, the page without its NAME section
//   (roff stripped) the document.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tess::bench {

struct LabelledCase {
  std::string query;
  std::string document;  // the one relevant document's text
};

struct LabelledSet {
  std::string name;
  std::vector<LabelledCase> cases;
};

// The three sets, fetching and unpacking the packages under `work` when they are not there
// yet; a set whose package cannot be had is left out (a line on standard error says why).
std::vector<LabelledSet> build_quality_sets(const std::filesystem::path& work);

// The text of a roff man page, simply: comments and requests dropped, the text of font and
// section macros kept, escapes removed or replaced by the character they stand for.
std::string strip_roff(const std::string& page);

}  // namespace tess::bench
