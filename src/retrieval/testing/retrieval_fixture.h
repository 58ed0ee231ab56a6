// The fixture of the retrieval tests: the test state (optionally with a local embedder), and
// knowledge bases, documents, chunks and vectors in the shapes these tests use.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "indexing/embed_config.h"
#include "indexing/embed_engine.h"
#include "indexing/vector_blob.h"
#include "store/testing/test_state.h"

namespace tess::retrieval::testing {

class RetrievalTest : public ::testing::Test, protected store::testing::TestState {
 protected:
  // The same database again with a local embedding engine.
  void open_state(std::shared_ptr<indexing::EmbedEngine> engine) {
    reopen({.gateway_url = "", .http_client = nullptr, .embed_engine = std::move(engine)});
  }

  void add_kb(const std::string& id) { TestState::add_kb({.id = id, .created_at = "t"}); }
  void add_doc(const std::string& id, const std::string& kb, const std::string& status = "indexed",
               int64_t searchable = 0, const std::string& name = "") {
    TestState::add_doc({.id = id,
                        .kb_id = kb,
                        .name = name,
                        .status = status,
                        .updated_at = "t",
                        .searchable = searchable});
  }
  void add_chunk(const std::string& id, const std::string& doc, const std::string& kb, int64_t ord,
                 const std::string& text, int64_t page = 1) {
    TestState::add_chunk(
        {.id = id, .doc_id = doc, .kb_id = kb, .page = page, .ord = ord, .text = text});
  }
  // A vectors row with the blob of `values` and `dim` its count.
  void add_vector(const std::string& chunk, const std::string& kb, const std::vector<float>& values,
                  uint64_t space) {
    add_vector_blob(chunk, kb, indexing::vector_to_blob(values),
                    static_cast<int64_t>(values.size()), space);
  }
  void add_vector_blob(const std::string& chunk, const std::string& kb,
                       const std::vector<uint8_t>& blob, int64_t dim, uint64_t space) {
    TestState::add_vector(chunk, kb, dim, blob, indexing::space_to_column(space));
  }
};

}  // namespace tess::retrieval::testing
