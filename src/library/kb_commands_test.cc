/*
 * Runs the knowledge-base commands against a fixture database and compares the returned records
 * with rows read back by SQL. The later tests follow the stored ignore rules to their users, the
 * folder scan preview and the mount rules. Together they fix one distinction: an unknown knowledge
 * base gets the default rules, while a stored empty list stays empty and ignores nothing.
 */
#include "library/kb_commands.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "library/core/ignore_rules.h"
#include "library/scan_commands.h"
#include "library/testing/library_fixture.h"
#include "store/app_state.h"
#include "store/db/settings.h"

namespace tess::library {
namespace {

using testing::LibraryTest;

TEST_F(LibraryTest, CreateWithoutUsableRulesStoresTheDefault) {
  // The last case ends in U+3000, the ideographic space, so blankness must be judged by Unicode
  // and not only ASCII white space.
  const std::optional<std::string> cases[] = {std::nullopt, "", "   ", "\t\n\u3000"};
  for (const auto& rules : cases) {
    SCOPED_TRACE(rules.value_or("(absent)"));
    auto kb = kb_create(*state_, "Notes", rules);
    ASSERT_TRUE(kb.ok()) << kb.error().message();
    EXPECT_EQ(kb->ignore_rules, DEFAULT_IGNORE_RULES);
    // The comparison above uses the constant on both sides, so the length is what catches an
    // unintended edit of the default list.
    EXPECT_EQ(kb->ignore_rules.size(), 126u);
  }
}

TEST_F(LibraryTest, CreateKeepsGivenRulesExactlyAndTrimsTheName) {
  // The name ends in U+00A0, a no-break space, which must be trimmed too, while the spaces and
  // trailing comma of the rules must survive.
  auto kb = kb_create(*state_, "  \tResearch papers \u00a0", std::string("  *.bak , tmp ,"));
  ASSERT_TRUE(kb.ok()) << kb.error().message();
  EXPECT_EQ(kb->name, "Research papers");
  EXPECT_EQ(kb->ignore_rules, "  *.bak , tmp ,");
  // 3 characters of prefix and 32 of UUID without dashes.
  EXPECT_EQ(kb->id.size(), 35u);
  EXPECT_EQ(kb->id.substr(0, 3), "kb_");
  EXPECT_EQ(kb->note, "");
  EXPECT_EQ(kb->created_at, kb->updated_at);
  EXPECT_FALSE(kb->watching);
  EXPECT_EQ(kb->mounted_path, std::nullopt);
  EXPECT_EQ(kb->doc_count, 0);
  EXPECT_EQ(kb->chunk_count, 0);
  EXPECT_EQ(column("SELECT name||'|'||ignore_rules FROM kbs"),
            std::vector<std::string>{"Research papers|  *.bak , tmp ,"});
  auto db = state_->db.lock();
  EXPECT_EQ(store::get_setting(*db, "fts_kb:" + kb->id, "missing"), "ready");
}

TEST_F(LibraryTest, ListIsNewestFirstWithCountsAndSkipsUndecodableRows) {
  // The rows go in out of date order, so neither insertion order nor its reverse can pass for the
  // wanted one.
  add_kb("kb_old", "2025-01-01T00:00:00.000+00:00");
  add_kb("kb_new", "2025-03-01T00:00:00.000+00:00");
  add_kb("kb_mid", "2025-02-01T00:00:00.000+00:00");
  // The newest of the four, so it would head the list if its broken row were not left out.
  add_kb("kb_bad", "2025-04-01T00:00:00.000+00:00");
  exec("UPDATE kbs SET watching='yes' WHERE id='kb_bad'");  // not an integer: row left out
  exec("UPDATE kbs SET watching=1, mounted_path='/m' WHERE id='kb_mid'");
  add_doc("d1", "kb_mid", "/m/a.md");
  add_doc("d2", "kb_mid", "/m/b.md");
  add_chunk("d1_c0000", "d1", "kb_mid", 0, "x");
  auto list = kb_list(*state_);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "kb_new");
  EXPECT_EQ((*list)[1].id, "kb_mid");
  EXPECT_EQ((*list)[2].id, "kb_old");
  EXPECT_TRUE((*list)[1].watching);
  EXPECT_EQ((*list)[1].mounted_path, "/m");
  EXPECT_EQ((*list)[1].doc_count, 2);
  EXPECT_EQ((*list)[1].chunk_count, 1);
}

TEST_F(LibraryTest, RenameAndRulesChangeOnlyTheNamedKnowledgeBase) {
  add_kb("kb_1");
  EXPECT_TRUE(kb_rename(*state_, "kb_1", "  Renamed ").ok());
  EXPECT_TRUE(kb_rename(*state_, "kb_unknown", "x").ok());
  EXPECT_TRUE(kb_set_ignore_rules(*state_, "kb_1", " a ,b ").ok());
  EXPECT_TRUE(kb_set_ignore_rules(*state_, "kb_unknown", "").ok());
  // The single row also shows that the unknown id created nothing.
  EXPECT_EQ(column("SELECT name||'|'||ignore_rules FROM kbs"),
            std::vector<std::string>{"Renamed| a ,b "});
  EXPECT_NE(column("SELECT updated_at FROM kbs")[0], "2025-01-01T00:00:00.000+00:00");
}

TEST_F(LibraryTest, EmptyRulesMakeTheScanIgnoreNothing) {
  add_kb("kb_1");
  const std::filesystem::path folder = dir() / "proj";
  tess::testing::write_file(folder / "node_modules" / "x.js", "x");
  // The default rules would drop a .log file, as the next test shows, so a count of 2 proves the
  // empty list is in use.
  tess::testing::write_file(folder / "a.log", "x");
  ASSERT_TRUE(kb_set_ignore_rules(*state_, "kb_1", "").ok());
  auto preview = kb_scan_preview(*state_, "kb_1", folder.string());
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  EXPECT_EQ(preview->total_files, 2);
  EXPECT_EQ(preview->ignored, 0);
}

TEST_F(LibraryTest, ScanPreviewRulesOcrAndErrors) {
  const std::filesystem::path folder = dir() / "photos";
  tess::testing::write_file(folder / "a.jpg", "x");
  tess::testing::write_file(folder / "b.log", "x");

  // An unknown knowledge base gets the default rules; OCR is off while the setting is
  // missing.
  auto preview = kb_scan_preview(*state_, "kb_none", folder.string());
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  EXPECT_EQ(preview->root, folder.string());
  // b.log is dropped by the default rules, and a.jpg is the image held back while OCR is off.
  EXPECT_EQ(preview->ignored, 1);
  EXPECT_EQ(preview->ocr_blocked, 1);

  {
    // The block gives up the database lock before the next preview, which has to read this
    // setting.
    auto db = state_->db.lock();
    ASSERT_TRUE(store::set_setting(*db, "ocr_enabled", "true").ok());
  }
  preview = kb_scan_preview(*state_, "kb_none", folder.string());
  ASSERT_TRUE(preview.ok());
  EXPECT_EQ(preview->ocr_blocked, 0);
  EXPECT_EQ(preview->images, 1);

  for (const std::string& bad :
       {(folder / "a.jpg").string(), (folder / "nope").string(), std::string()}) {
    SCOPED_TRACE(bad);
    auto err = kb_scan_preview(*state_, "kb_none", bad);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().message(), "not_a_directory: " + bad);
  }
}

TEST_F(LibraryTest, MountRulesReadStoredListOrDefault) {
  add_kb("kb_1");
  exec("UPDATE kbs SET ignore_rules='' WHERE id='kb_1'");
  const MountRules stored = read_mount_rules(*state_, "kb_1", dir().string());
  EXPECT_EQ(stored.rules, "");
  EXPECT_TRUE(stored.is_dir);
  // Neither the id nor the folder exists, yet the call still returns a record: default rules and
  // is_dir false.
  const MountRules unknown = read_mount_rules(*state_, "kb_x", (dir() / "no").string());
  EXPECT_EQ(unknown.rules, DEFAULT_IGNORE_RULES);
  EXPECT_FALSE(unknown.is_dir);
}

}  // namespace
}  // namespace tess::library
