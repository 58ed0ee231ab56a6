// The fixture of the document-store tests: the test state with knowledge bases "kb_a" and
// "kb_b", and files written beside the data root.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/testing/temp_dir.h"
#include "store/testing/test_state.h"

namespace tess::store::testing {

class DocStoreTest : public ::testing::Test, protected TestState {
 protected:
  void SetUp() override {
    add_kb({.id = "kb_a"});
    add_kb({.id = "kb_b"});
  }

  std::filesystem::path file(const std::string& name, const std::string& content = "text") {
    const std::filesystem::path path = dir() / "files" / name;
    tess::testing::write_file(path, content);
    return path;
  }
};

}  // namespace tess::store::testing
