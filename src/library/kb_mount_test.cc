/*
 * Runs mounts over a temporary folder and checks the answer, the rows, the watcher and the run's
 * events. The mount writes its rows and settles the watcher before it returns, so those can be
 * checked at once, while results of indexing need a wait for "index:done" first. File system
 * notices come from a fed notifier, and one test puts the database on a disk that can be made to
 * fail.
 */
#include "library/kb_mount.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "library/doc_commands.h"
#include "library/doc_removal.h"
#include "library/index_control_commands.h"
#include "library/testing/run_fixture.h"
#include "library/watcher/testing/fed_notifier.h"
#include "wrap/sqlite/testing/faulty_disk.h"

namespace tess::library {
namespace {

// Mounts go through kb_mount_with rather than kb_mount, because only the former takes seams and so
// lets a test replace the notifier. The helpers default to "kb_a".
class KbMountTest : public testing::RunFixture {
 protected:
  LibrarySeams seams() {
    LibrarySeams s;
    s.watch.notifier = notifiers_.factory();
    return s;
  }
  Result<ImportResult> mount(bool watch, const std::string& kb = "kb_a") {
    return kb_mount_with(shell_, *state_, kb, folder().string(), watch, seams());
  }
  bool has_watcher(const std::string& kb = "kb_a") {
    auto watchers = state_->watchers.lock();
    return watchers->count(kb) > 0;
  }
  std::string kb_row(const std::string& kb = "kb_a") {
    // In SQL a NULL joined to text gives NULL, so the path is replaced first. A knowledge base
    // that was never mounted reads "NULL|0".
    return one("SELECT ifnull(mounted_path, 'NULL') || '|' || watching FROM kbs WHERE id=?1", kb);
  }

  testing::FedNotifiers notifiers_;
};

TEST_F(KbMountTest, QueuesTheFolderFilesAndIndexesThemInTheBackground) {
  const auto a = file("a.txt", "Alpha text.");
  const auto b = file("notes/b.md", "# Beta\n\nSome notes.");
  file("notes/skip.exe", "binary");
  file("node_modules/x.js", "ignored");
  // Four files lie in the folder, and two of them are expected to pass the rules and the document
  // types.
  const Result<ImportResult> r = mount(true);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->queued, 2);
  // The answer comes from the mount, not from the run, so the run's counters are still zero in it
  // whatever the background has done by now.
  EXPECT_EQ(r->indexed + r->failed + r->skipped + r->chunks, 0);
  EXPECT_TRUE(r->errors.empty());
  EXPECT_EQ(kb_row(), folder().string() + "|1");
  EXPECT_TRUE(has_watcher());
  const std::optional<Json> done = wait_done();
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["indexed"], 2);
  EXPECT_EQ(row(a), "indexed|100.0|NULL");
  EXPECT_EQ(row(b), "indexed|100.0|NULL");
  // Rows are ordered by the final path component: "a.txt" comes before "b.md", hence TXT before
  // MD.
  EXPECT_EQ(one("SELECT group_concat(source || ' ' || doc_type, ',') FROM "
                "(SELECT source, doc_type FROM docs ORDER BY name)"),
            "folder TXT,folder MD");
}

// More files than one write takes at a time: every chunk is in the keyword index, which
// holds exactly the chunks table's entries.
TEST_F(KbMountTest, EveryChunkOfALargeMountIsInTheKeywordIndex) {
  constexpr int kFiles = 1100;
  for (int i = 0; i < kFiles; ++i) {
    // The remainder spreads the files over three folders: 367 each in part-0 and part-1, 366 in
    // part-2. The number in each text makes every file different.
    file("part-" + std::to_string(i % 3) + "/note-" + std::to_string(i) + ".txt",
         "Note " + std::to_string(i) + " about the harbour crane.");
  }
  ASSERT_TRUE(mount(false).ok());
  const std::optional<Json> done = wait_done();
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["indexed"], kFiles);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE status='indexed'"), kFiles);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'harbour'"), kFiles);
  // The inner double quotes ask for a phrase. Only the last file made, with i = 1099, holds it, so
  // a lost final chunk would show here.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH '\"Note 1099 \"'"), 1);
  // This insert stores no row. It is a command to the full-text engine to check its index, and it
  // fails with an error when the index is inconsistent.
  exec("INSERT INTO chunks_fts(chunks_fts) VALUES('integrity-check')");
}

TEST_F(KbMountTest, MountingTwiceQueuesAgainAndKeepsTheRows) {
  const auto a = file("a.txt", "Alpha text.");
  ASSERT_TRUE(mount(false).ok());
  ASSERT_TRUE(wait_done());
  // Both values in one string: a row written anew would have another time or, fresh from the
  // mount's insert, an empty hash.
  const std::string first = one("SELECT updated_at || hash FROM docs");
  const Result<ImportResult> again = mount(false);
  ASSERT_TRUE(again.ok());
  // The count is of files handed to the run, not of new rows, so a known file is queued again and
  // left to the run to skip.
  EXPECT_EQ(again->queued, 1);
  const std::optional<Json> done = wait_done();
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["indexed"], 0);  // unchanged since the first run
  EXPECT_EQ((*done)["skipped"], 1);
  EXPECT_EQ(one("SELECT updated_at || hash FROM docs"), first);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 1);
}

TEST_F(KbMountTest, WatchOffStopsTheWatcherOfAnEarlierMount) {
  file("a.txt", "Alpha text.");
  ASSERT_TRUE(mount(true).ok());
  EXPECT_TRUE(has_watcher());
  ASSERT_TRUE(mount(false).ok());
  // No wait is needed, since the watcher is stopped inside the mount call itself.
  EXPECT_FALSE(has_watcher());
  EXPECT_EQ(kb_row(), folder().string() + "|0");
}

TEST_F(KbMountTest, ARemountAfterClearingTheDocumentsAddsNothing) {
  file("a.txt", "Alpha text.");
  file("b.txt", "Beta text.");
  ASSERT_TRUE(mount(false).ok());
  ASSERT_TRUE(wait_done());
  ASSERT_TRUE(kb_clear_docs(*state_, "kb_a").ok());
  const Result<ImportResult> again = mount(false);
  ASSERT_TRUE(again.ok());
  // Both files are still on disk and still pass the rules. They are left out because clearing the
  // documents leaves tombstones, which the mount honours.
  EXPECT_EQ(again->queued, 0);
  ASSERT_TRUE(wait_done());  // the empty run still reports
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
}

TEST_F(KbMountTest, AFolderWithoutDocumentsStillRecordsTheMountAndRuns) {
  file("tool.exe", "binary");
  file(".git/config", "[core]");
  const Result<ImportResult> r = mount(false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->queued, 0);
  EXPECT_EQ(kb_row(), folder().string() + "|0");
  // An empty list takes the same path as a full one. The run must still send its event, or a
  // caller waiting for the end would wait for ever.
  const std::optional<Json> done = wait_done();
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["indexed"], 0);
}

TEST_F(KbMountTest, AnUnknownKnowledgeBaseIsRefusedAndNothingStarts) {
  file("a.txt", "Alpha text.");
  // Watching is asked for on purpose: the missing watcher then shows that the refusal came before
  // the watcher step.
  const Result<ImportResult> r = mount(true, "kb_missing");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "kb_not_found: Knowledge base not found");
  EXPECT_FALSE(has_watcher("kb_missing"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
  EXPECT_FALSE(shell_.wait_for_event("index:done", std::chrono::milliseconds(0)));
}

TEST_F(KbMountTest, APathThatIsNoFolderChangesNothing) {
  const auto a = file("a.txt", "Alpha text.");
  // An existing file and a missing name are refused alike, as neither is a directory.
  for (const std::string& path : {a.string(), (folder() / "missing").string()}) {
    SCOPED_TRACE(path);
    const Result<ImportResult> r = kb_mount_with(shell_, *state_, "kb_a", path, true, seams());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "not_a_directory: " + path);
  }
  // Still the state of a fresh knowledge base, so neither the path nor the requested watch flag
  // was written.
  EXPECT_EQ(kb_row(), "NULL|0");
}

TEST_F(KbMountTest, AFailedWatcherStartKeepsTheMountButWritesNoRow) {
  file("a.txt", "Alpha text.");
  struct Case {
    bool init;
    const char* want;
  };
  // A start can fail at two points: when the notifier is created, or when it is told to watch the
  // folder. The flag picks the first or the second.
  const Case cases[] = {{true, "watcher init failed: no more instances"},
                        {false, "watch failed: no more watches"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    testing::FedNotifiers failing;
    if (c.init) {
      failing.fail_init("no more instances");
    } else {
      failing.fail_watch("no more watches");
    }
    LibrarySeams s;
    s.watch.notifier = failing.factory();
    const Result<ImportResult> r =
        kb_mount_with(shell_, *state_, "kb_a", folder().string(), true, s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
    // The mount first records watching 1 and then takes it back, so 0 here proves the clearing
    // step. The path stays from the same write.
    EXPECT_EQ(kb_row(), folder().string() + "|0");
    EXPECT_FALSE(has_watcher());
    // Rows are written only after the watcher has started, so a failed start must leave the table
    // empty.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
  }
}

TEST_F(KbMountTest, TombstonedFilesStayOut) {
  const auto a = file("a.txt", "Alpha text.");
  file("b.txt", "Beta text.");
  // The tombstone is keyed by the knowledge base and the path text, so it must be the same text
  // the folder walk yields for the file.
  run("INSERT INTO doc_tombstones(kb_id, path, at) VALUES('kb_a', ?1, 't')", a.string());
  const Result<ImportResult> r = mount(false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->queued, 1);
  EXPECT_EQ(row(a), "<no row>");
}

TEST_F(KbMountTest, AnInvalidFileNameBecomesUntitled) {
  // The byte E9 is an accented e in Latin-1 but is not valid UTF-8 when a full stop follows it.
  const auto odd = file(std::string("caf\xE9.txt"), "Latin-1 name.");
  ASSERT_TRUE(mount(false).ok());
  EXPECT_EQ(one("SELECT name FROM docs"), "untitled");
  // EF BF BD is U+FFFD in UTF-8. The path keeps its readable parts and loses just the bad byte,
  // whereas the name is replaced as a whole.
  EXPECT_EQ(one("SELECT path FROM docs"), folder().string() + "/caf\xEF\xBF\xBD.txt");
  ASSERT_TRUE(wait_done());
}

// The disk fills up after two files of a mount: once "index:done" has come, the listing and
// the index status show no document as still being indexed, although the failures of the
// other three did not fit on disk either; the listing shows them failed with the engine's
// message, and the run's result counts them as failed for a full disk.
TEST_F(KbMountTest, AMountOnADiskThatFillsUpLeavesNoDocumentIndexing) {
  sqlite::testing::FaultyDisk disk;
  reopen({});  // the database again, now on the failing disk
  platform::testing::FakeShell shell;
  shell.manage(shared_state());
  for (int i = 0; i < 5; ++i) file("f" + std::to_string(i) + ".txt", "Text " + std::to_string(i));
  int indexed = 0;
  // The hook ties the fault to the run's own progress instead of to time. Progress 5 is not enough
  // by itself, as earlier documents may report it too; the count of two picks out the third.
  shell.set_event_hook([&](std::string_view name, const Json& payload) {
    if (name != "index:progress") return;
    if (payload.at("status") == "indexed") ++indexed;
    // The third document's row is put into 'indexing': from here on nothing fits.
    if (indexed == 2 && payload.at("progress") == 5.0)
      disk.fail_writes(-1, sqlite::testing::DiskFault::kFull);
  });
  LibrarySeams s = seams();
  s.run.group_age = std::chrono::milliseconds(0);
  ASSERT_TRUE(kb_mount_with(shell, *state_, "kb_a", folder().string(), false, s).ok());
  const std::optional<Json> done = shell.wait_for_event("index:done", testing::kWait);
  ASSERT_TRUE(done);
  const std::string full = "database or disk is full";
  EXPECT_EQ((*done)["indexed"], 2);
  // Five files in all: two were finished before the fault, and the other three each count as
  // failed and as stopped by the full disk.
  EXPECT_EQ((*done)["failed"], 3);
  EXPECT_EQ((*done)["diskFull"], 3);

  const Result<std::vector<Doc>> docs = list_docs(*state_, "kb_a", false, nullptr);
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs->size(), 5u);
  int failed = 0;
  for (const Doc& doc : *docs) {
    SCOPED_TRACE(doc.name);
    EXPECT_NE(doc.status, "indexing");
    if (doc.status == "failed") {
      ++failed;
      EXPECT_EQ(doc.error, full);
      EXPECT_EQ(doc.progress, 0.0);
    }
  }
  // Keeps the checks inside the loop from passing merely because no document was listed as failed.
  EXPECT_EQ(failed, 3);
  const Result<IndexStatus> status = index_status(*state_);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->indexing_docs, 0);
  EXPECT_EQ(status->state, "idle");
  // On disk the three rows still say 'indexing' until a write finds room.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE status='indexing'"), 3);
  // Lets writes through again before the fixture is torn down.
  disk.heal();
}

}  // namespace
}  // namespace tess::library
