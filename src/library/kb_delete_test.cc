/*
 * Checks what deleting a knowledge base removes and what it must leave, in the database, in the
 * vector cache and on disk. SetUp builds a knowledge base whose nine documents point at different
 * kinds of path. The fixture tests then delete it with or without files, with a blocked delete or
 * with a watcher in place, or try an unknown id. Row counts, file checks and the cache generation
 * together show how far the delete got.
 */
#include "library/kb_delete.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "library/doc_files.h"
#include "library/testing/library_fixture.h"
#include "store/app_state.h"
#include "store/db/settings.h"

namespace tess::library {
namespace {

namespace fs = std::filesystem;
using tess::testing::write_file;

// A knowledge base whose documents lie everywhere a user's can: an upload, a mounted
// folder, a link, a folder, a file already gone, and rows that name files of the data root.
class KbDeleteTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    add_kb("kb_x");
    add_kb("kb_other");
    uploads_ = dir() / "uploads";
    mounted_ = dir() / "mounted";
    outside_ = dir() / "outside";
    write_file(uploads_ / "upload.md", "u");
    write_file(mounted_ / "sub" / "mounted.md", "m");
    write_file(outside_ / "target.md", "t");
    write_file(outside_ / "unrelated.md", "keep");
    write_file(root() / "vault.key", "secret");
    write_file(root() / "ocr" / "det.onnx", "model");
    fs::create_directories(mounted_ / "folder.md");
    fs::create_symlink(outside_ / "target.md", mounted_ / "link.md");
    fs::create_directory_symlink(root(), mounted_ / "via-link");

    add_doc("d_upload", "kb_x", (uploads_ / "upload.md").string(), "upload");
    add_doc("d_mounted", "kb_x", (mounted_ / "sub" / "mounted.md").string(), "folder");
    add_doc("d_link", "kb_x", (mounted_ / "link.md").string(), "folder");
    add_doc("d_folder", "kb_x", (mounted_ / "folder.md").string(), "folder");
    add_doc("d_gone", "kb_x", (mounted_ / "gone.md").string(), "folder");
    add_doc("d_db", "kb_x", (root() / "tessaloom.db").string(), "upload");
    // The path runs through ".." and still names vault.key directly under the data root.
    add_doc("d_vault", "kb_x", (root() / "ocr" / ".." / "vault.key").string(), "upload");
    // By its text this path lies in the mounted folder; only following the link shows that it ends
    // in the data root.
    add_doc("d_model", "kb_x", (mounted_ / "via-link" / "ocr" / "det.onnx").string(), "folder");
    // The source "restored" is one that may_remove_doc_file refuses, so this file must stay
    // although it lies outside the data root.
    add_doc("d_origin", "kb_x", (outside_ / "unrelated.md").string(), "restored");
    add_doc("d_theirs", "kb_other", (outside_ / "unrelated.md").string(), "upload");
    add_chunk("d_upload_c0000", "d_upload", "kb_x", 0, "text");
    exec("INSERT INTO doc_tombstones(kb_id, path, at) VALUES('kb_x', '/old.md', 't')");
    exec(
        "INSERT INTO sessions(id, title, kb_id, created_at, updated_at) "
        "VALUES('ses_1', 'chat', 'kb_x', 't', 't')");
    auto db = state_->db.lock();
    ASSERT_TRUE(store::set_setting(*db, "fts_kb:kb_x", "ready").ok());
  }

  void expect_untouched_files() {
    EXPECT_TRUE(fs::exists(uploads_ / "upload.md"));
    EXPECT_TRUE(fs::exists(mounted_ / "sub" / "mounted.md"));
    // is_symlink looks at the link itself, whereas exists would follow it to target.md.
    EXPECT_TRUE(fs::is_symlink(mounted_ / "link.md"));
  }
  void expect_data_root_intact() {
    EXPECT_TRUE(fs::exists(root() / "tessaloom.db"));
    EXPECT_TRUE(fs::exists(root() / "vault.key"));
    EXPECT_TRUE(fs::exists(root() / "ocr" / "det.onnx"));
  }

  fs::path uploads_, mounted_, outside_;
};

TEST_F(KbDeleteTest, WithoutFilesRemovesRowsAndKeepsEveryFile) {
  // The generation rises when the cache is invalidated, so a difference of exactly 1 shows that
  // the delete did it once.
  const uint64_t generation = state_->vector_cache.generation();
  ASSERT_TRUE(kb_delete(*state_, "kb_x", false).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kbs WHERE id='kb_x'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE kb_id='kb_x'"), 0);
  // The only chunk belonged to a document of kb_x; kb_delete deletes just the kbs row, so the
  // chunk must go by cascade.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings WHERE key='fts_kb:kb_x'"), 0);
  // What outlives the knowledge base.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones WHERE kb_id='kb_x'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions WHERE kb_id='kb_x'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE kb_id='kb_other'"), 1);
  EXPECT_EQ(state_->vector_cache.generation(), generation + 1);
  expect_untouched_files();
  expect_data_root_intact();
}

TEST_F(KbDeleteTest, WithFilesRemovesOnlyTheDocumentsOwnPlainFiles) {
  ASSERT_TRUE(kb_delete(*state_, "kb_x", true).ok());
  EXPECT_FALSE(fs::exists(uploads_ / "upload.md"));
  EXPECT_FALSE(fs::exists(mounted_ / "sub" / "mounted.md"));
  // The link goes as a link; what it pointed to stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(mounted_ / "link.md")));
  EXPECT_TRUE(fs::exists(outside_ / "target.md"));
  EXPECT_TRUE(fs::is_directory(mounted_ / "folder.md"));
  EXPECT_TRUE(fs::exists(outside_ / "unrelated.md"));  // row of another origin
  expect_data_root_intact();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE kb_id='kb_x'"), 0);
}

TEST_F(KbDeleteTest, FailedDeleteRemovesNoFile) {
  // The trigger aborts the DELETE on kbs, so rows_deleted stays false and both the cache and the
  // file step are skipped.
  exec(
      "CREATE TRIGGER keep_kbs BEFORE DELETE ON kbs BEGIN SELECT RAISE(ABORT, 'kbs are locked'); "
      "END");
  const uint64_t generation = state_->vector_cache.generation();
  Status status = kb_delete(*state_, "kb_x", true);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "kbs are locked");
  expect_untouched_files();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE kb_id='kb_x'"), 9);
  // The keyword-index state is cleared after the kbs row, so it is still here when that delete
  // fails.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings WHERE key='fts_kb:kb_x'"), 1);
  EXPECT_EQ(state_->vector_cache.generation(), generation);
}

TEST_F(KbDeleteTest, StopsTheWatcherBeforeTheRowsGo) {
  // The watcher type belongs to the folder watcher; a null pointer with a deleter stands in
  // and reports when it is dropped.
  int64_t rows_when_dropped = -1;
  {
    // A shared_ptr calls its custom deleter even for a null pointer, which lets the drop be
    // observed without a real watcher.
    std::shared_ptr<FolderWatcher> watcher(
        static_cast<FolderWatcher*>(nullptr), [&](FolderWatcher*) {
          rows_when_dropped = scalar("SELECT COUNT(*) FROM kbs WHERE id='kb_x'");
        });
    // Moving the pointer in leaves the map with the sole reference, so removing the entry runs the
    // deleter. The block then frees the map's lock before kb_delete runs.
    auto watchers = state_->watchers.lock();
    watchers->emplace("kb_x", std::move(watcher));
    watchers->emplace("kb_other", nullptr);
  }
  ASSERT_TRUE(kb_delete(*state_, "kb_x", false).ok());
  // 1 means the row was still there when the watcher went; 0 would mean the rows went first, and
  // -1 that it was not dropped.
  EXPECT_EQ(rows_when_dropped, 1);
  auto watchers = state_->watchers.lock();
  EXPECT_EQ(watchers->count("kb_x"), 0u);
  EXPECT_EQ(watchers->count("kb_other"), 1u);
}

TEST_F(KbDeleteTest, UnknownIdIsNoError) {
  // A DELETE that matches no row succeeds, so the file step does run, with an empty list.
  ASSERT_TRUE(kb_delete(*state_, "kb_missing", true).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 10);
  expect_untouched_files();
}

TEST(MayRemoveDocFile, OnlyFilesTheApplicationTookIn) {
  EXPECT_TRUE(may_remove_doc_file({"/a", "upload"}));
  EXPECT_TRUE(may_remove_doc_file({"/a", "folder"}));
  EXPECT_FALSE(may_remove_doc_file({"/a", "restored"}));
  EXPECT_FALSE(may_remove_doc_file({"/a", ""}));
}

}  // namespace
}  // namespace tess::library
