/*
 * Derives document ids from SHA-256 digests and chunk ids from a document id and a position.
 * find_doc_id looks for an existing row first and computes an id only when it gets none, so a
 * stored id wins over the derived one. It only reads: an id counts as taken once the caller has
 * stored a row under it.
 */
#include "store/docs/doc_ids.h"

#include <cstdio>
#include <span>

#include "base/ids.h"
#include "base/path_text.h"
#include "wrap/crypto/crypto.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::store {
namespace {

std::string id_of_digest(const crypto::Sha256Digest& digest) {
  return "doc_" + hex_lower(std::span<const uint8_t>(digest.data(), 8));
}

}  // namespace

std::string plain_doc_id(const std::filesystem::path& path) {
  return id_of_digest(crypto::sha256(path_text(path)));
}

std::string salted_doc_id(std::string_view kb_id, const std::filesystem::path& path) {
  std::string input;
  const std::string text = path_text(path);
  input.reserve(kb_id.size() + 1 + text.size());
  // The zero byte marks where the knowledge-base id ends. Without it "kb_1" with "2/x" and "kb_12"
  // with "/x" would hash the same text.
  input.append(kb_id).push_back('\0');
  input.append(text);
  return id_of_digest(crypto::sha256(input));
}

std::string find_doc_id(sqlite::Connection& conn, std::string_view kb_id,
                        const std::filesystem::path& path) {
  const std::string text = path_text(path);
  if (auto own = conn.prepare_cached("SELECT id FROM docs WHERE kb_id=?1 AND path=?2"); own.ok()) {
    if (own->bind_all(kb_id, text).ok()) {
      Result<bool> row = own->step();
      if (row.ok() && *row) {
        if (Result<std::string> id = own->text(0); id.ok()) return std::move(id).value();
      }
    }
  }
  std::string candidate = plain_doc_id(path);
  if (auto owner = conn.prepare_cached("SELECT kb_id FROM docs WHERE id=?1"); owner.ok()) {
    if (owner->bind_all(candidate).ok()) {
      Result<bool> row = owner->step();
      if (row.ok() && *row) {
        Result<std::string> owner_kb = owner->text(0);
        if (owner_kb.ok() && *owner_kb != kb_id) return salted_doc_id(kb_id, path);
      }
    }
  }
  return candidate;
}

std::string chunk_id(std::string_view doc_id, size_t position) {
  char digits[32];
  // The width is a minimum, so position 12345 keeps its five digits.
  std::snprintf(digits, sizeof digits, "%04zu", position);
  std::string out;
  out.reserve(doc_id.size() + 2 + 8);
  out.append(doc_id).append("_c").append(digits);
  return out;
}

}  // namespace tess::store
