/*
 * Turns minisign key and signature files into fixed-size fields and checks a signature against
 * bytes in memory. Both parsers split the text into lines, decode the Base64 lines and test their
 * length and algorithm letters before copying fields out by offset. The verifier takes those
 * structs and stops at the first failure: key id, then file signature, then the global signature
 * over the trusted comment. Until that last check passes, the trusted comment is unproven text.
 */
#include "platform/updater/minisign.h"

#include <algorithm>
#include <vector>

#include "wrap/crypto/base64.h"
#include "wrap/crypto/crypto.h"

namespace tess::platform::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines without their "\n" (and a "\r" before it); a final line without "\n" counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb" gives "a" and "b";
  // empty text gives no lines.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

Error bad_signature(std::string_view detail) { return Error::coded("signature_invalid", detail); }

// Nothing here checks the range: the caller must know that offset + N bytes exist.
template <size_t N>
void copy_into(std::array<uint8_t, N>& out, const std::vector<uint8_t>& bytes, size_t offset) {
  std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The id is stored lowest byte first, so walking from the last byte puts the highest digits in
  // front.
  for (size_t i = id.size(); i-- > 0;) {
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 15];
  }
  // An all-zero id has no nonzero digit, so the search gives npos; the minimum then picks index 15
  // and leaves one "0".
  const size_t first = std::min(out.find_first_not_of('0'), out.size() - 1);
  return out.substr(first);
}

Result<MinisignKey> parse_minisign_key(std::string_view base64_file) {
  if (base64_file.empty()) {
    return Error::coded("key_invalid", "this build has no release public key configured");
  }
  Result<std::vector<uint8_t>> file = crypto::base64_decode(base64_file);
  if (!file.ok()) {
    return Error::coded("key_invalid", "the public key is not Base64: " + file.error().message());
  }
  // A named string, because the lines are views into it.
  const std::string text(file->begin(), file->end());
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    return Error::coded("key_invalid", "the public key is not a minisign public key file");
  }
  Result<std::vector<uint8_t>> raw = crypto::base64_decode(lines[1]);
  // 42 bytes are 2 letters, 8 of key id and 32 of key. The size test comes first so that the
  // indexing stays in range.
  if (!raw.ok() || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return Error::coded("key_invalid", "the public key line is not an Ed25519 minisign key");
  }
  MinisignKey key;
  copy_into(key.key_id, *raw, 2);
  copy_into(key.key, *raw, 10);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return bad_signature("the signature is not a minisign signature file");
  }
  Result<std::vector<uint8_t>> raw = crypto::base64_decode(lines[1]);
  // 74 bytes are 2 letters, 8 of key id and 64 of signature, hence the offsets 2 and 10 below.
  if (!raw.ok() || raw->size() != 74 || (*raw)[0] != 'E' ||
      ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return bad_signature("the signature line is not an Ed25519 minisign signature");
  }
  Result<std::vector<uint8_t>> global = crypto::base64_decode(lines[3]);
  if (!global.ok() || global->size() != 64) {
    return bad_signature("the global signature cannot be decoded");
  }
  MinisignSignature sig;
  sig.prehashed = (*raw)[1] == 'D';
  copy_into(sig.key_id, *raw, 2);
  copy_into(sig.signature, *raw, 10);
  // The text is kept as it stands, spaces included, because the global signature covers these
  // exact bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const uint8_t> data) {
  // The id is a plain label and proves nothing; comparing it first gives a clearer message than a
  // failed signature would.
  if (key.key_id != signature.key_id) {
    return bad_signature("the release was signed with key " + key_id_text(signature.key_id) +
                         ", not with the release key " + key_id_text(key.key_id));
  }
  const bool file_ok =
      signature.prehashed
          ? crypto::ed25519_verify(key.key, crypto::blake2b512(data), signature.signature)
          : crypto::ed25519_verify(key.key, data, signature.signature);
  if (!file_ok) return bad_signature("the signature does not match the downloaded file");
  // The signed message is the 64 signature bytes followed by the comment, which ties the comment
  // to this one signature: a comment from another release fails here.
  std::vector<uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!crypto::ed25519_verify(key.key, signed_comment, signature.global_signature)) {
    return bad_signature("the trusted comment does not match its signature");
  }
  return ok_status();
}

}  // namespace tess::platform::updater
