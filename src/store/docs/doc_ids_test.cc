/*
 * Compares the ids with digests computed in the test, and checks on a document store which id a
 * lookup picks. The lookup tests cover the order of that choice: a row of the same knowledge base
 * and path first, then the plain id, then the salted one.
 */
#include "store/docs/doc_ids.h"

#include <gtest/gtest.h>

#include <span>

#include "base/ids.h"
#include "store/app_state.h"
#include "store/docs/testing/doc_store_fixture.h"
#include "wrap/crypto/crypto.h"

namespace tess::store {
namespace {

using testing::DocStoreTest;

// Hashes the given bytes as they are, without path_text, so the tests also pin the text a path is
// turned into.
std::string expected_id(std::string_view hashed) {
  const crypto::Sha256Digest d = crypto::sha256(hashed);
  return "doc_" + hex_lower(std::span<const uint8_t>(d.data(), 8));
}

TEST(PlainDocId, FirstEightDigestBytesOfThePathText) {
  const std::string id = plain_doc_id("/home/u/notes/a.md");
  EXPECT_EQ(id.size(), 20u);
  EXPECT_EQ(id, expected_id("/home/u/notes/a.md"));
  // An invalid byte is hashed as U+FFFD, the form the path is stored in.
  EXPECT_EQ(plain_doc_id("/x/bad\xff.md"), expected_id("/x/bad\xEF\xBF\xBD.md"));
}

TEST(SaltedDocId, HashesKbIdZeroBytePath) {
  // The length is given because a plain C string would end at the zero byte: 4 + 1 + 7 = 12.
  EXPECT_EQ(salted_doc_id("kb_b", "/p/a.md"), expected_id(std::string("kb_b\0/p/a.md", 12)));
  EXPECT_NE(salted_doc_id("kb_b", "/p/a.md"), plain_doc_id("/p/a.md"));
}

TEST(ChunkId, PadsToAtLeastFourDigits) {
  EXPECT_EQ(chunk_id("doc_1", 0), "doc_1_c0000");
  EXPECT_EQ(chunk_id("doc_1", 42), "doc_1_c0042");
  EXPECT_EQ(chunk_id("doc_1", 12345), "doc_1_c12345");
}

TEST_F(DocStoreTest, SecondKnowledgeBaseGetsTheSaltedId) {
  const std::filesystem::path path = "/shared/folder/a.md";
  // This lock lasts only for the statement, so it is free again before add_doc runs.
  EXPECT_EQ(find_doc_id(*state_->db.lock(), "kb_a", path), plain_doc_id(path));
  add_doc({.id = plain_doc_id(path), .kb_id = "kb_a", .path = path.string()});
  auto db = state_->db.lock();
  // The owner keeps getting its own row's id, the other knowledge base the salted one.
  EXPECT_EQ(find_doc_id(*db, "kb_a", path), plain_doc_id(path));
  EXPECT_EQ(find_doc_id(*db, "kb_b", path), salted_doc_id("kb_b", path));
}

TEST_F(DocStoreTest, ExistingRowKeepsItsIdEvenWhenThePlainIdIsFree) {
  const std::filesystem::path path = "/p/kept.md";
  exec(
      "INSERT INTO docs(id, kb_id, name, path, doc_type, updated_at) "
      "VALUES('doc_00000000000000aa', 'kb_b', 'kept.md', '/p/kept.md', 'MD', 't')");
  auto db = state_->db.lock();
  EXPECT_EQ(find_doc_id(*db, "kb_b", path), "doc_00000000000000aa");
  // The row of kb_b is stored under another id, so the plain id has no owner and kb_a gets it
  // unsalted.
  EXPECT_EQ(find_doc_id(*db, "kb_a", path), plain_doc_id(path));
}

}  // namespace
}  // namespace tess::store
