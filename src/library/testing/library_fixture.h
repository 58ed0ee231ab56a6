// The fixture of the knowledge-base command tests: the test state, with knowledge bases,
// documents and chunks in the shapes these tests use.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/testing/test_state.h"

namespace tess::library::testing {

// Turns short positional calls into the named-field rows that the shared test state stores, so a
// test states the values it checks and leaves the rest to defaults. The helpers hide the base
// class functions of the same name and forward to them by qualified call. Ids come from the test,
// which repeats them to tie documents and chunks to their knowledge base.
class LibraryTest : public ::testing::Test, protected store::testing::TestState {
 protected:
  void add_kb(const std::string& id,
              const std::string& created_at = "2025-01-01T00:00:00.000+00:00") {
    TestState::add_kb({.id = id, .name = "name of " + id, .created_at = created_at});
  }
  void add_doc(const std::string& id, const std::string& kb, const std::string& path,
               const std::string& source = "upload", int64_t size = 10,
               const std::string& updated_at = "2025-01-01T00:00:00.000+00:00") {
    TestState::add_doc({.id = id,
                        .kb_id = kb,
                        .path = path,
                        .size_bytes = size,
                        .source = source,
                        .updated_at = updated_at});
  }
  // Both the document and its knowledge base are named by the caller; neither is looked up from
  // the other.
  void add_chunk(const std::string& id, const std::string& doc, const std::string& kb, int64_t ord,
                 const std::string& text, int64_t page = 1) {
    TestState::add_chunk({.id = id,
                          .doc_id = doc,
                          .kb_id = kb,
                          .page = page,
                          .ord = ord,
                          .text = text,
                          .tokens = 3,
                          .created_at = "t"});
  }
};

}  // namespace tess::library::testing
