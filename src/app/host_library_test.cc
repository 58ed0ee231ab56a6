// The knowledge-base road end to end through the built tessaloom-host: create a knowledge
// base, mount a folder of text and Office files with watching on, wait for the run, list
// what it stored, then let the watcher index a new file and delete a document; a second
// start of the host watches the folder again.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/testing/fifo_release.h"
#include "app/testing/host_session.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "parsing/testing/sample_files.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
using tess::testing::write_file;
using testing::HostSession;

const char* const kHostPath = TESS_BINARY_DIR "/src/app/tessaloom-host";

std::string slide(const std::string& text) {
  return "<?xml version=\"1.0\"?><p:sld><p:cSld><p:spTree><a:r><a:t>" + text +
         "</a:t></a:r></p:spTree></p:cSld></p:sld>";
}

void write_zip(const fs::path& path, const std::vector<parsing::testing::ZipEntry>& entries) {
  fs::create_directories(path.parent_path());
  parsing::testing::write_zip(path, entries);
}

void write_folder(const fs::path& dir) {
  write_file(dir / "plain.txt", "Plain notes about the harbour crane.\n");
  write_file(dir / "notes" / "readme.md", "# Readme\n\nThe lighthouse keeper.\n");
  write_zip(
      dir / "report.docx",
      {{"[Content_Types].xml", "<Types/>"},
       {"word/document.xml",
        "<w:document><w:body><w:p><w:r><w:t>Quarterly report on tidal energy</w:t></w:r></w:p>"
        "</w:body></w:document>"}});
  write_zip(dir / "figures.xlsx",
            {{"xl/sharedStrings.xml", "<sst><si><t>Turbine</t></si><si><t>Output</t></si></sst>"},
             {"xl/worksheets/sheet1.xml",
              "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
              "<c r=\"B1\" t=\"s\"><v>1</v></c></row></sheetData></worksheet>"}});
  write_zip(dir / "talk.pptx", {{"ppt/slides/slide1.xml", slide("Seaweed farming slides")}});
  // Left out by the default rules or by kind.
  write_file(dir / "node_modules" / "dep" / "index.js", "module.exports = 1;");
  write_file(dir / "tool.exe", "MZ");
}

// The document of that file name in a doc_list answer, or null.
Json doc_named(const Json& docs, const std::string& name) {
  for (const Json& doc : docs) {
    if (doc["name"] == name) return doc;
  }
  return nullptr;
}

TEST(TessaloomHostLibrary, MountsWatchesIndexesAndDeletes) {
  tess::testing::TempDir home;
  const fs::path folder = home.path() / "Documents" / "kb";
  write_folder(folder);
  HostSession host(kHostPath, {"HOME=" + home.path().string(),
                               "XDG_CONFIG_HOME=" + (home.path() / "config").string()});

  EXPECT_EQ(host.ok("1", "settings_set", {{"key", "embed_provider"}, {"value", "hash"}}), nullptr);
  const Json kb = host.ok("2", "kb_create", {{"name", "Harbour"}});
  const std::string kb_id = kb.value("id", "");
  ASSERT_TRUE(kb_id.starts_with("kb_")) << kb.dump();

  const Json mounted =
      host.ok("3", "kb_mount", {{"id", kb_id}, {"path", folder.string()}, {"watch", true}});
  EXPECT_EQ(
      mounted,
      Json::parse(R"({"indexed":0,"failed":0,"skipped":0,"chunks":0,"queued":5,"errors":[]})"));
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done["indexed"], 5) << done.dump();
  EXPECT_EQ(done["failed"], 0) << done.dump();

  const Json docs = host.ok("4", "doc_list", {{"kbId", kb_id}, {"includePages", false}});
  ASSERT_EQ(docs.size(), 5u) << docs.dump();
  for (const Json& doc : docs) {
    SCOPED_TRACE(doc["name"].get<std::string>());
    EXPECT_EQ(doc["status"], "indexed");
    EXPECT_EQ(doc["source"], "folder");
  }
  EXPECT_EQ(doc_named(docs, "report.docx")["type"], "DOC");
  const Json chunks = host.ok("5", "chunk_list", {{"kbId", kb_id}});
  std::string all_text;
  for (const Json& chunk : chunks) all_text += chunk["text"].get<std::string>() + "\n";
  for (const char* words :
       {"harbour crane", "lighthouse keeper", "tidal energy", "Turbine", "Seaweed farming"}) {
    EXPECT_NE(all_text.find(words), std::string::npos) << words << " in\n" << all_text;
  }

  // A file saved into the watched folder is indexed by the watcher's own run.
  const fs::path added = folder / "notes" / "added.txt";
  write_file(added, "A later note on the breakwater.\n");
  const Json watched = host.event("index:done");
  ASSERT_FALSE(watched.is_null());
  EXPECT_EQ(watched["indexed"], 1) << watched.dump();
  const Json after_add = host.ok("6", "doc_list", {{"kbId", kb_id}, {"includePages", false}});
  ASSERT_EQ(after_add.size(), 6u);
  EXPECT_EQ(doc_named(after_add, "added.txt")["status"], "indexed");

  // A deleted document's row goes, and a later save of its file does not bring it back.
  const std::string plain_id = doc_named(after_add, "plain.txt").value("id", "");
  EXPECT_EQ(host.ok("7", "doc_delete", {{"docIds", Json::array({plain_id})}}), nullptr);
  const Json after_delete = host.ok("8", "doc_list", {{"kbId", kb_id}, {"includePages", false}});
  EXPECT_EQ(after_delete.size(), 5u);
  EXPECT_TRUE(doc_named(after_delete, "plain.txt").is_null());
  write_file(folder / "plain.txt", "Edited after the deletion.\n");
  const Json resaved = host.event("index:done");
  ASSERT_FALSE(resaved.is_null());
  EXPECT_EQ(resaved["indexed"], 0) << resaved.dump();
  EXPECT_EQ(resaved["skipped"], 1) << resaved.dump();
  const Json final_list = host.ok("9", "doc_list", {{"kbId", kb_id}, {"includePages", false}});
  EXPECT_TRUE(doc_named(final_list, "plain.txt").is_null());

  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);

  // The next start watches the folder again without being asked.
  HostSession again(kHostPath, {"HOME=" + home.path().string(),
                                "XDG_CONFIG_HOME=" + (home.path() / "config").string()});
  EXPECT_EQ(again.ok("10", "doc_list", {{"kbId", kb_id}, {"includePages", false}}).size(), 5u);
  write_file(folder / "after-restart.md", "# After the restart\n\nStill watched.\n");
  const Json restarted = again.event("index:done");
  ASSERT_FALSE(restarted.is_null());
  EXPECT_EQ(restarted["indexed"], 1) << restarted.dump();
  again.close_input();
  EXPECT_EQ(again.wait_exit(), 0);
}

// Images are read by OCR with the models the start-up seeded from the resource folder, and
// their text is found like any other document's; an image OCR cannot read fails with the
// engine's own error.
TEST(TessaloomHostLibrary, ImagesIndexedThroughOcrAreSearchable) {
  const fs::path resources = TESS_BINARY_DIR "/src/app/ocr";
  const fs::path pages = TESS_OCR_PAGES_DIR;
  if (!fs::exists(resources / "rec_model.onnx")) {
    GTEST_SKIP() << "no OCR models in " << resources.string() << " (scripts/dev setup)";
  }
  if (!fs::exists(pages / "en-12.png")) GTEST_SKIP() << "needs debmake-doc and poppler-utils";
  tess::testing::TempDir home;
  const fs::path folder = home.path() / "Pictures" / "scans";
  fs::create_directories(folder);
  fs::copy_file(pages / "en-12.png", folder / "prerequisites.png");
  write_file(folder / "broken.jpg", "not a JPEG at all");
  HostSession host(kHostPath, {"HOME=" + home.path().string(),
                               "XDG_CONFIG_HOME=" + (home.path() / "config").string()});

  EXPECT_EQ(host.ok("1", "settings_get_all", Json::object())["ocr_enabled"], "true");
  EXPECT_EQ(host.ok("2", "settings_set", {{"key", "embed_provider"}, {"value", "hash"}}), nullptr);
  const std::string kb_id = host.ok("3", "kb_create", {{"name", "Scans"}}).value("id", "");
  host.ok("4", "kb_mount", {{"id", kb_id}, {"path", folder.string()}, {"watch", false}});
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done["indexed"], 1) << done.dump();
  EXPECT_EQ(done["failed"], 1) << done.dump();
  ASSERT_EQ(done["errors"].size(), 1u) << done.dump();
  EXPECT_TRUE(
      done["errors"][0].get<std::string>().starts_with("broken.jpg: OCR image decode failed: "))
      << done.dump();

  const Json found = host.ok("5", "global_search", {{"query", "upstream maintainer"}});
  ASSERT_FALSE(found["chunks"].empty()) << found.dump();
  EXPECT_EQ(found["chunks"][0]["kbId"], kb_id);
  const Json evidence =
      host.ok("6", "evidence_search", {{"query", "who is the upstream author"}, {"kbId", kb_id}});
  ASSERT_FALSE(evidence.empty()) << evidence.dump();
  EXPECT_EQ(evidence[0]["docName"], "prerequisites.png");
  EXPECT_NE(evidence[0]["snippet"].get<std::string>().find("upstream"), std::string::npos);
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(TessaloomHostLibrary, ChunksQuoteFileNamesAddressesAndNumbersAsWritten) {
  tess::testing::TempDir home;
  const fs::path file = home.path() / "Documents" / "release.txt";
  write_file(file,
             "Build debhello-0.0.tar.gz first. Fetch "
             "https://www.example.org/DL/package-1.0.tar.gz next.\nPi is 3.14 or so.\n");
  HostSession host(kHostPath, {"HOME=" + home.path().string(),
                               "XDG_CONFIG_HOME=" + (home.path() / "config").string()});
  EXPECT_EQ(host.ok("1", "settings_set", {{"key", "embed_provider"}, {"value", "hash"}}), nullptr);
  const std::string kb_id = host.ok("2", "kb_create", {{"name", "Release"}}).value("id", "");
  host.ok("3", "doc_import", {{"kbId", kb_id}, {"paths", Json::array({file.string()})}});
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null());
  ASSERT_EQ(done["indexed"], 1) << done.dump();

  const Json chunks = host.ok("4", "chunk_list", {{"kbId", kb_id}});
  ASSERT_EQ(chunks.size(), 1u) << chunks.dump();
  EXPECT_EQ(chunks[0]["text"],
            "Build debhello-0.0.tar.gz first. Fetch "
            "https://www.example.org/DL/package-1.0.tar.gz next. Pi is 3.14 or so.");
  int id = 5;
  for (const char* exact :
       {"debhello-0.0.tar.gz", "https://www.example.org/DL/package-1.0.tar.gz", "3.14"}) {
    SCOPED_TRACE(exact);
    const Json found = host.ok(std::to_string(id++), "global_search", {{"query", exact}});
    ASSERT_EQ(found["chunks"].size(), 1u) << found.dump();
    EXPECT_EQ(found["chunks"][0]["kbId"], kb_id);
    EXPECT_NE(found["chunks"][0]["text"].get<std::string>().find(exact), std::string::npos);
  }
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(TessaloomHostLibrary, TheEndOfInputDuringARunEndsTheHostAndKeepsWhatItFinished) {
  tess::testing::TempDir home;
  const fs::path folder = home.path() / "Documents" / "notes";
  for (int i = 0; i < 2000; ++i) {
    write_file(folder / ("note-" + std::to_string(i) + ".txt"),
               "Note " + std::to_string(i) + " on the harbour crane and the tide tables.\n");
  }
  const std::vector<std::string> env = {"HOME=" + home.path().string(),
                                        "XDG_CONFIG_HOME=" + (home.path() / "config").string()};
  std::string kb_id;
  std::vector<std::string> finished;
  {
    HostSession host(kHostPath, env);
    EXPECT_EQ(host.ok("1", "settings_set", {{"key", "embed_provider"}, {"value", "hash"}}),
              nullptr);
    kb_id = host.ok("2", "kb_create", {{"name", "Tides"}}).value("id", "");
    host.ok("3", "kb_mount", {{"id", kb_id}, {"path", folder.string()}, {"watch", false}});
    const auto indexed = [](const Json& p) { return p.value("status", "") == "indexed"; };
    ASSERT_FALSE(host.event("index:progress", indexed).is_null());
    const auto quit = std::chrono::steady_clock::now();
    host.close_input();
    for (const Json& e : host.events_until_exit()) {
      if (e["event"] == "index:progress" && indexed(e["payload"])) {
        finished.push_back(e["payload"]["docId"]);
      }
    }
    EXPECT_EQ(host.wait_exit(), 0);
    // The run stops at its next document; the whole shutdown grace (5 s) is never waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(3));
  }
  HostSession again(kHostPath, env);
  const Json docs = again.ok("1", "doc_list", {{"kbId", kb_id}, {"includePages", false}});
  std::map<std::string, std::string> status;
  for (const Json& doc : docs) status[doc["id"]] = doc["status"];
  for (const std::string& id : finished) EXPECT_EQ(status[id], "indexed") << id;
  EXPECT_EQ(std::count_if(status.begin(), status.end(),
                          [](const auto& s) { return s.second == "indexing"; }),
            0);
  again.close_input();
  EXPECT_EQ(again.wait_exit(), 0);
}

TEST(TessaloomHostLibrary, AFifoInTheRunFailsAloneAndTheRunEnds) {
  tess::testing::TempDir home;
  const fs::path folder = home.path() / "Documents" / "mixed";
  write_file(folder / "first.txt", "The first note on the pier.\n");
  write_file(folder / "last.md", "# Last\n\nThe final note on the jetty.\n");
  // Named like a document: the list of a run can hold it when a file of the folder was
  // replaced by a FIFO after the scan.
  const fs::path fifo = folder / "swapped.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  HostSession host(kHostPath, {"HOME=" + home.path().string(),
                               "XDG_CONFIG_HOME=" + (home.path() / "config").string()});
  testing::FifoRelease release({fifo});

  EXPECT_EQ(host.ok("1", "settings_set", {{"key", "embed_provider"}, {"value", "hash"}}), nullptr);
  const std::string kb_id = host.ok("2", "kb_create", {{"name", "Pier"}}).value("id", "");
  const Json paths =
      Json::array({(folder / "first.txt").string(), fifo.string(), (folder / "last.md").string()});
  host.ok("3", "doc_import", {{"kbId", kb_id}, {"paths", paths}});
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done["indexed"], 2) << done.dump();
  EXPECT_EQ(done["failed"], 1) << done.dump();
  const Json docs = host.ok("4", "doc_list", {{"kbId", kb_id}, {"includePages", false}});
  EXPECT_EQ(doc_named(docs, "first.txt")["status"], "indexed");
  EXPECT_EQ(doc_named(docs, "last.md")["status"], "indexed");
  const Json swapped = doc_named(docs, "swapped.txt");
  EXPECT_EQ(swapped["status"], "failed") << docs.dump();
  EXPECT_NE(swapped.value("error", "").find("Not a regular file (FIFO)"), std::string::npos)
      << swapped.dump();

  // Nothing is left running: a cancel ends at once, and the next run of another knowledge
  // base goes ahead.
  host.ok("5", "index_cancel", Json::object());
  EXPECT_EQ(host.ok("6", "index_status", Json::object())["state"], "idle");
  const std::string other = host.ok("7", "kb_create", {{"name", "Other"}}).value("id", "");
  const fs::path other_folder = home.path() / "Documents" / "other";
  write_file(other_folder / "one.txt", "Another folder, another note.\n");
  host.ok("8", "kb_mount", {{"id", other}, {"path", other_folder.string()}, {"watch", false}});
  const Json next = host.event("index:done");
  ASSERT_FALSE(next.is_null());
  EXPECT_EQ(next["indexed"], 1) << next.dump();
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(TessaloomHostLibrary, TheDataRootsOwnFilesAreNeverIndexedNorRead) {
  tess::testing::TempDir home;
  HostSession host(kHostPath, {"HOME=" + home.path().string(),
                               "XDG_CONFIG_HOME=" + (home.path() / "config").string()});
  const fs::path root = home.path() / "Tessaloom";
  EXPECT_EQ(host.ok("1", "settings_set", {{"key", "embed_provider"}, {"value", "hash"}}), nullptr);
  EXPECT_EQ(host.ok("2", "secret_set", {{"name", "embed_api_key"}, {"value", "sk-secret"}}),
            nullptr);
  // Links with document names, to the vault, from a folder of the user's.
  const fs::path docs = home.path() / "docs";
  write_file(docs / "real.txt", "A real note about the dunes.\n");
  fs::create_hard_link(root / "secrets.enc", docs / "hard.txt");
  fs::create_symlink(root / "vault.key", docs / "soft.txt");
  const Json read = host.call("3", "file_read_text", {{"path", (docs / "hard.txt").string()}});
  EXPECT_EQ(read.value("err", ""),
            "file_protected: secrets.enc belongs to the application's own data");

  const std::string kb_id = host.ok("4", "kb_create", {{"name", "Dunes"}}).value("id", "");
  const Json paths = Json::array(
      {(docs / "real.txt").string(), (docs / "hard.txt").string(), (docs / "soft.txt").string()});
  host.ok("5", "doc_import", {{"kbId", kb_id}, {"paths", paths}});
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done["indexed"], 1) << done.dump();
  EXPECT_EQ(done["skipped"], 2) << done.dump();

  // A folder holding the data root: only the user's own file is taken.
  write_file(home.path() / "mine.md", "# Mine\n\nThe user's file.\n");
  write_file(root / "export.md", "# Export\n\nSaved by the user.\n");
  const std::string all_id = host.ok("6", "kb_create", {{"name", "Home"}}).value("id", "");
  host.ok("7", "kb_mount", {{"id", all_id}, {"path", home.path().string()}, {"watch", false}});
  ASSERT_FALSE(host.event("index:done").is_null());
  const Json mounted = host.ok("8", "doc_list", {{"kbId", all_id}, {"includePages", false}});
  std::vector<std::string> names;
  for (const Json& doc : mounted) names.push_back(doc["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"export.md", "mine.md", "real.txt"}));
  std::string chunks;
  for (const Json& chunk : host.ok("9", "chunk_list", {{"kbId", kb_id}})) {
    chunks += chunk["text"].get<std::string>();
  }
  EXPECT_EQ(chunks.find("sk-secret"), std::string::npos);
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

// A task call holds up no other: while two answers wait on a chat model that never speaks
// (the first on the input thread that read it, the second, read while that one was busy, on
// the runtime), the lines after them are read and served (a synchronous call, another task
// call), and the end of input still ends the waiting calls.
TEST(TessaloomHostLibrary, ATaskCallThatWaitsHoldsUpNoLineAfterIt) {
  http::testing::SilentServer model;
  ASSERT_GT(model.port(), 0);
  tess::testing::TempDir home;
  const fs::path folder = home.path() / "Documents";
  write_file(folder / "tides.txt", "The spring tide floods the harbour twice a month.\n");
  HostSession host(kHostPath, {"HOME=" + home.path().string(),
                               "XDG_CONFIG_HOME=" + (home.path() / "config").string()});
  EXPECT_EQ(host.ok("1", "settings_set", {{"key", "embed_provider"}, {"value", "hash"}}), nullptr);
  const std::string kb_id = host.ok("2", "kb_create", {{"name", "Tides"}}).value("id", "");
  host.ok("3", "doc_import",
          {{"kbId", kb_id}, {"paths", Json::array({(folder / "tides.txt").string()})}});
  ASSERT_FALSE(host.event("index:done").is_null());

  const Json chat_model = {
      {"provider", "openai"}, {"apiKey", "sk-test"}, {"endpoint", model.url("/v1")},
      {"model", "m"},         {"temperature", 0.2},  {"topP", 1},
      {"maxTokens", 0},       {"timeout", 0}};
  // The second is sent once the first waits, so that they come in lines of their own.
  size_t waiting = 0;
  for (const char* id : {"chat", "chat 2"}) {
    host.send(id, "chat_stream",
              {{"req",
                {{"sessionId", ""},
                 {"query", "when does the spring tide flood the harbour"},
                 {"kbId", kb_id},
                 {"model", chat_model},
                 {"topK", 3}}}});
    ASSERT_TRUE(model.wait_for_connections(++waiting)) << host.answer(id).dump();
  }
  EXPECT_EQ(host.ok("4", "metrics", Json::object())["docCount"], 1);
  const Json preview = host.ok("5", "kb_scan_preview", {{"id", kb_id}, {"path", folder.string()}});
  EXPECT_FALSE(preview.is_null()) << preview.dump();

  // The end of input stops both answers as Stop would, though the model is still silent, and
  // the host ends within the shutdown grace (5 s), writing what it holds as it goes. Answers
  // that say "stopped" came through the stop: the grace would have ended the process with
  // them unanswered, and the 8 s header deadline would have made them errors. The times only
  // say it happened well before either (on an idle machine it takes a few milliseconds).
  const auto closed = std::chrono::steady_clock::now();
  host.close_input();
  for (const auto& [id, chat] : host.answers({"chat", "chat 2"})) {
    EXPECT_TRUE(chat.contains("ok") && chat["ok"].is_object() && chat["ok"].value("stopped", false))
        << id << ": " << chat.dump();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(4));
  EXPECT_EQ(host.wait_exit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
  model.stop();
}

}  // namespace
}  // namespace tess::app
