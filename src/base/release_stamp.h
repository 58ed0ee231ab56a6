// The version and the release signing key of this build. Both are set when the project is
// configured (TESS_VERSION, TESS_UPDATER_PUBKEY) and kept in the executable's
// ".tess_release" section, which `scripts/dev package` may rewrite for a release without
// rebuilding: the section holds "TESSREL1\n", then "version=<text>\n" and
// "pubkey=<Base64 of a minisign public key file>\n", padded with zero bytes to
// kReleaseStampSize.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tess {

inline constexpr size_t kReleaseStampSize = 1024;

struct ReleaseStamp {
  std::string version;
  std::string pubkey;  // empty: no release key configured
};

// The stamp of the running executable, read once.
const ReleaseStamp& release_stamp();

// Reads a stamp's text; a field that is missing reads as empty.
ReleaseStamp parse_release_stamp(std::string_view section);

}  // namespace tess
