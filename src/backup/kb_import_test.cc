/*
 * Exercises the import against real databases: backups are built as JSON or exported from another
 * installation, written to a file and imported, after which the rows are read back with SQL. Many
 * tests start from valid_backup and change one part, so a failure points at that part. The
 * fixture's target keeps its rows between imports within a test, so some tests rely on names and
 * paths already taken, or select rows by the new knowledge base id.
 */
#include "backup/kb_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "backup/kb_export.h"
#include "backup/testing/installation.h"
#include "base/json.h"
#include "indexing/embed_config.h"
#include "indexing/embed_settings.h"
#include "library/doc_files.h"
#include "store/docs/doc_ids.h"
#include "wrap/crypto/base64.h"

namespace tess::backup {
namespace {

using testing::Installation;

const int64_t kLocalSpace =
    indexing::space_to_column(indexing::space_fingerprint(indexing::kLocalSignature));

// Repeatable bytes that differ by seed: seed 1 gives 1, 8, 15 and so on, wrapping at 256. They are
// compared as bytes and need not be meaningful numbers.
std::vector<uint8_t> vector_of(size_t bytes, uint8_t seed = 1) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

std::string b64(size_t bytes) { return crypto::base64_encode(vector_of(bytes)); }

// A small valid backup: one document with a page, a chunk and its vector, one session with
// one message.
Json valid_backup() {
  // Optional members such as the document's error, the session's times and the message's trace id
  // are left out, so the importer's defaults apply unless a test sets them. References must stay
  // consistent when a test edits this: removing chunk c means removing its vector too.
  return Json{
      {"format", "tessaloom-kb-backup"},
      {"version", 2},
      {"kb", {{"name", "Notes"}}},
      {"docs", {{{"id", "d"}, {"name", "a.md"}, {"path", "/a.md"}, {"docType", "MD"}}}},
      {"pages", {{{"docId", "d"}, {"page", 1}, {"ord", 0}, {"text", "p"}}}},
      {"chunks",
       {{{"id", "c"},
         {"docId", "d"},
         {"page", 1},
         {"ord", 0},
         {"text", "t"},
         {"tokens", 1},
         {"createdAt", "t0"}}}},
      {"vectors", {{{"chunkId", "c"}, {"dim", 384}, {"vec", b64(1536)}, {"space", kLocalSpace}}}},
      {"sessions", {{{"id", "s"}, {"title", "T"}}}},
      {"messages", {{{"sessionId", "s"}, {"role", "user"}, {"content", "q"}}}},
  };
}

Json chunk(const std::string& id, const std::string& doc) {
  return {{"id", id},    {"docId", doc}, {"page", 1},        {"ord", 0},
          {"text", "t"}, {"tokens", 1},  {"createdAt", "t0"}};
}

Json doc(const std::string& id, const std::string& path, const std::string& name = "n.md") {
  return {{"id", id}, {"name", name}, {"path", path}, {"docType", "MD"}};
}

class KbImportTest : public ::testing::Test {
 protected:
  Result<KbImportResult> import(Installation& into, const Json& backup) {
    const std::string path =
        into.write_file("backup-" + std::to_string(files_++) + ".json", backup.dump());
    return kb_import_body(into.state(), path);
  }
  // Reports a failure without ending the test: the caller gets a default result with an empty
  // kb_id, so it can go on without reading an absent value.
  KbImportResult import_ok(Installation& into, const Json& backup) {
    Result<KbImportResult> result = import(into, backup);
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? *result : KbImportResult{};
  }

  Installation target;
  int files_ = 0;
};

TEST_F(KbImportTest, RoundTripRestoresEveryRowUnderFreshIds) {
  Installation source;
  source.exec(
      "INSERT INTO kbs(id,name,note,created_at,updated_at,watching,mounted_path,ignore_rules) "
      "VALUES('kb_src','Notes','a note','c0','u0',1,'/home/u/notes','*.log')");
  source.exec(
      "INSERT INTO docs(id,kb_id,name,path,doc_type,size_bytes,status,progress,error,source,"
      "updated_at,hash,searchable) VALUES"
      "('doc_a','kb_src','a.md','/home/u/a.md','MD',10,'indexed',100,NULL,'upload','ua','10:1',1),"
      "('doc_b','kb_src','b.txt','/home/u/b.txt','TXT',20,'failed',0,'parse failed','folder',"
      "'ub','',0)");
  source.exec(
      "INSERT INTO pages(doc_id,page,ord,text) VALUES('doc_a',1,0,'page one'),"
      "('doc_a',2,1,'page two')");
  source.exec(
      "INSERT INTO chunks VALUES('doc_a_c0000','doc_a','kb_src',1,0,'chunk zero',3,'t0'),"
      "('doc_a_c0001','doc_a','kb_src',2,1,'chunk one',4,'t1')");
  source.add_vector("doc_a_c0000", "kb_src", 384, vector_of(1536, 3), kLocalSpace);
  // Same width but space 0, so this is the one vector counted as foreign.
  source.add_vector("doc_a_c0001", "kb_src", 384, vector_of(1536, 5), 0);
  source.exec(
      "INSERT INTO sessions VALUES('ses_1','Q','kb_src','c1','u1',0),"
      "('ses_2','R','kb_src','c2','u2',1)");
  // m2 also fills llm_diagnostics and trust_json, which the import does not insert; the target
  // must show them empty.
  source.exec(
      "INSERT INTO messages(id,session_id,role,content,evidence_json,trace_id,at,latency_ms,"
      "tokens_in,tokens_out,failed,degraded_reason,llm_diagnostics,trust_json,ord) VALUES"
      "('m1','ses_1','user','question','[]',NULL,'a1',NULL,NULL,NULL,0,'','',' ',0),"
      "('m2','ses_1','assistant','answer [1]','[{\"chunkId\":\"doc_a_c0000\"}]','tr_1','a2',"
      "120,10,20,1,'offline','diag','{\"x\":1}',1),"
      "('m3','ses_2','user','later','[]',NULL,'a3',NULL,NULL,NULL,0,'','','',0)");
  Result<std::string> text = kb_export_body(source.state(), "kb_src");
  ASSERT_TRUE(text.ok()) << text.error().message();
  const uint64_t generation = target.state().vector_cache.generation();

  const std::string file = target.write_file("notes.json", *text);
  Result<Json> answer = kb_import(target.state(), file);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  const std::string kb_id = (*answer)["kbId"];
  ASSERT_EQ(kb_id.size(), 39u);
  EXPECT_TRUE(kb_id.starts_with("kb_"));
  const Json want = {
      {"kbId", kb_id},
      {"name", "Notes"},
      {"version", 2},
      {"legacyFormat", false},
      {"docs", 2},
      {"chunks", 2},
      {"vectors", 2},
      {"sessions", 2},
      {"messages", 3},
      {"foreignVectors", 1},
      {"needsRebuild", true},
      {"embedSignature", indexing::kLocalSignature},
      {"backupEmbedSignature", indexing::kLocalSignature},
  };
  EXPECT_EQ(*answer, want);
  EXPECT_GT(target.state().vector_cache.generation(), generation);

  // watching was 1 in the source and must be 0 here, while the rest is carried over. In SQL, ||
  // with a NULL operand gives NULL, so the queries below wrap columns expected to be NULL in
  // IFNULL.
  EXPECT_EQ(target.column("SELECT name||'|'||note||'|'||created_at||'|'||updated_at||'|'||"
                          "watching||'|'||mounted_path||'|'||ignore_rules FROM kbs"),
            std::vector<std::string>{"Notes|a note|c0|u0|0|/home/u/notes|*.log"});

  const std::string a = store::plain_doc_id("/home/u/a.md");
  const std::string b = store::plain_doc_id("/home/u/b.txt");
  EXPECT_EQ(
      target.column("SELECT id||'|'||kb_id||'|'||name||'|'||path||'|'||doc_type||'|'||"
                    "size_bytes||'|'||status||'|'||printf('%.1f',progress)||'|'||"
                    "IFNULL(error,'NULL')||'|'||source||'|'||updated_at||'|'||hash||'|'||"
                    "searchable FROM docs ORDER BY name"),
      (std::vector<std::string>{
          a + "|" + kb_id + "|a.md|/home/u/a.md|MD|10|indexed|100.0|NULL|restored|ua|10:1|1",
          b + "|" + kb_id + "|b.txt|/home/u/b.txt|TXT|20|failed|0.0|parse failed|restored|ub||0"}));
  // The sources were upload and folder, which would allow the file to be removed; as restored they
  // must not, since the path names a file of another installation.
  for (const std::string& source_text : target.column("SELECT source FROM docs")) {
    EXPECT_FALSE(library::may_remove_doc_file({"/home/u/a.md", source_text}));
  }

  EXPECT_EQ(target.column("SELECT doc_id||'|'||page||'|'||ord||'|'||text FROM pages ORDER BY ord"),
            (std::vector<std::string>{a + "|1|0|page one", a + "|2|1|page two"}));
  // Chunk ids are rebuilt from the new document id and a counter, so the part before _c0000
  // changes from doc_a to the derived id while the number looks the same.
  EXPECT_EQ(target.column("SELECT id||'|'||doc_id||'|'||kb_id||'|'||page||'|'||ord||'|'||text||"
                          "'|'||tokens||'|'||created_at FROM chunks ORDER BY id"),
            (std::vector<std::string>{a + "_c0000|" + a + "|" + kb_id + "|1|0|chunk zero|3|t0",
                                      a + "_c0001|" + a + "|" + kb_id + "|2|1|chunk one|4|t1"}));
  // The bytes must pass through base64 and back unchanged; the two seeds would reveal vectors
  // attached to the wrong chunk.
  EXPECT_EQ(target.vector_bytes(a + "_c0000"), vector_of(1536, 3));
  EXPECT_EQ(target.vector_bytes(a + "_c0001"), vector_of(1536, 5));
  EXPECT_EQ(
      target.column("SELECT kb_id||'|'||dim||'|'||space FROM vectors ORDER BY chunk_id"),
      (std::vector<std::string>{kb_id + "|384|" + std::to_string(kLocalSpace), kb_id + "|384|0"}));

  EXPECT_EQ(
      target.column("SELECT length(id)||'|'||substr(id,1,4)||'|'||title||'|'||kb_id||'|'||"
                    "created_at||'|'||updated_at||'|'||archived FROM sessions ORDER BY title"),
      (std::vector<std::string>{"40|ses_|Q|" + kb_id + "|c1|u1|0",
                                "40|ses_|R|" + kb_id + "|c2|u2|1"}));
  // The join shows that each message moved with its session, although both ids are new. Sorting by
  // m.at is stable because the three times differ. The two empty fields after offline are the
  // diagnostics and trust columns.
  EXPECT_EQ(
      target.column(
          "SELECT length(m.id)||'|'||substr(m.id,1,4)||'|'||s.title||'|'||m.role||'|'||m.content||"
          "'|'||m.evidence_json||'|'||IFNULL(m.trace_id,'NULL')||'|'||m.at||'|'||"
          "IFNULL(m.latency_ms,'NULL')||'|'||IFNULL(m.tokens_in,'NULL')||'|'||"
          "IFNULL(m.tokens_out,'NULL')||'|'||m.failed||'|'||m.degraded_reason||'|'||"
          "m.llm_diagnostics||'|'||m.trust_json||'|'||m.ord "
          "FROM messages m JOIN sessions s ON s.id=m.session_id ORDER BY m.at"),
      (std::vector<std::string>{
          "40|msg_|Q|user|question|[]|NULL|a1|NULL|NULL|NULL|0||||0",
          "40|msg_|Q|assistant|answer [1]|[{\"chunkId\":\"doc_a_c0000\"}]|tr_1|a2|120|10|20|1|"
          "offline|||1",
          "40|msg_|R|user|later|[]|NULL|a3|NULL|NULL|NULL|0||||0"}));

  // The restored knowledge base exports again.
  EXPECT_TRUE(kb_export_body(target.state(), kb_id).ok());
}

// Each case damages a valid backup or replaces it with raw text, and must leave all table counts
// as they were. Some are refused before the transaction begins; bad vector contents and the
// repeated session id fail inside it, so those cases also show the rollback.
TEST_F(KbImportTest, DamagedOrForeignFilesWriteNothing) {
  target.exec("INSERT INTO kbs(id,name,created_at,updated_at) VALUES('kb_x','Existing','c','u')");
  struct Case {
    const char* what;
    std::function<void(Json&)> change;  // applied to valid_backup()
    std::string error;                  // the whole text, or its start when it ends in "..."
    std::string raw = "";               // written instead of the JSON when not empty
  };
  const std::vector<Case> cases = {
      {"not UTF-8", nullptr, "kb_import_read: stream did not contain valid UTF-8", "{\"\xff\"}"},
      {"malformed", nullptr, "kb_import_json: EOF while parsing an object at line 1 column 1", "{"},
      {"no kb", [](Json& j) { j.erase("kb"); }, "kb_import_json: missing field `kb` at line ..."},
      {"format case", [](Json& j) { j["format"] = "Tessaloom-kb-backup"; },
       "kb_import_format: expected tessaloom-kb-backup, got Tessaloom-kb-backup"},
      {"version 3", [](Json& j) { j["version"] = 3; },
       "kb_import_version: unsupported backup version 3 (this build reads versions 1 and 2)"},
      {"version 0", [](Json& j) { j["version"] = 0; },
       "kb_import_version: unsupported backup version 0 (this build reads versions 1 and 2)"},
      {"empty document id", [](Json& j) { j["docs"].push_back(doc("", "/e")); },
       "kb_import_invalid: a document has an empty id"},
      {"duplicate document id", [](Json& j) { j["docs"].push_back(doc("d", "/other")); },
       "kb_import_invalid: duplicate document id d"},
      {"chunk of unknown document before a repeated id",
       [](Json& j) {
         // The first chunk names an unknown document and the second repeats its id. Chunks are
         // walked in order and the document is tested first, so the unknown document is what gets
         // reported. The vectors are emptied so that none points at the removed chunk c.
         j["chunks"] = {chunk("c1", "zz"), chunk("c1", "d")};
         j["vectors"] = Json::array();
       },
       "kb_import_invalid: chunk c1 references unknown document zz"},
      {"duplicate chunk id", [](Json& j) { j["chunks"].push_back(chunk("c", "d")); },
       "kb_import_invalid: duplicate chunk id c"},
      {"page of unknown document",
       [](Json& j) {
         j["pages"].push_back({{"docId", "zz"}, {"page", 1}, {"ord", 0}, {"text", ""}});
       },
       "kb_import_invalid: page references unknown document zz"},
      {"vector of unknown chunk", [](Json& j) { j["vectors"][0]["chunkId"] = "zz"; },
       "kb_import_invalid: vector references unknown chunk zz"},
      {"message of unknown session", [](Json& j) { j["messages"][0]["sessionId"] = "zz"; },
       "kb_import_invalid: message references unknown session zz"},
      {"vector not base64", [](Json& j) { j["vectors"][0]["vec"] = "AAA"; },
       "kb_import_invalid: vector c is not valid base64: ..."},
      {"vector with trailing bits", [](Json& j) { j["vectors"][0]["vec"] = "AB=="; },
       "kb_import_invalid: vector c is not valid base64: ..."},
      {"dim 0",
       [](Json& j) {
         // Zero bytes agree with width 0, so the size comparison alone would pass; the test that
         // dim is positive is what refuses it.
         j["vectors"][0]["dim"] = 0;
         j["vectors"][0]["vec"] = "";
       },
       "kb_import_invalid: vector c declares dim 0 but carries 0 bytes"},
      {"negative dim",
       [](Json& j) {
         // Four bytes are one whole value, so only the sign of dim is wrong. The short case that
         // follows carries 1532 bytes, which is 383 values against the declared 384, and the huge
         // one declares a dim whose fourfold would overflow.
         j["vectors"][0]["dim"] = -1;
         j["vectors"][0]["vec"] = b64(4);
       },
       "kb_import_invalid: vector c declares dim -1 but carries 4 bytes"},
      {"short vector", [](Json& j) { j["vectors"][0]["vec"] = b64(1532); },
       "kb_import_invalid: vector c declares dim 384 but carries 1532 bytes"},
      {"huge dim", [](Json& j) { j["vectors"][0]["dim"] = INT64_MAX; },
       "kb_import_invalid: vector c declares dim 9223372036854775807 but carries 1536 bytes"},
      {"repeated session id",
       [](Json& j) {
         // Passes the reference checks, because a set of ids hides the repeat. The second insert
         // breaks the unique key after the knowledge base, document, page, chunk and vector rows
         // were written, so the database's own message comes back, without a kb_import code.
         j["sessions"].push_back({{"id", "s"}, {"title", "2"}});
       },
       "UNIQUE constraint failed: sessions.id"},
  };
  const std::vector<int64_t> before = target.table_counts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json backup = valid_backup();
    if (c.change) c.change(backup);
    const std::string path = target.write_file("case.json", c.raw.empty() ? backup.dump() : c.raw);
    Result<KbImportResult> result = kb_import_body(target.state(), path);
    ASSERT_FALSE(result.ok());
    const std::string& got = result.error().message();
    // The dots stand for text that is not pinned here; the three characters are cut off and the
    // rest must be the start of the message.
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.error.substr(0, c.error.size() - 3))) << got;
    } else {
      EXPECT_EQ(got, c.error);
    }
    EXPECT_EQ(target.table_counts(), before);
  }
  // The same backup without the damage goes in, so the cases failed for their damage alone.
  EXPECT_TRUE(import(target, valid_backup()).ok());
}

TEST_F(KbImportTest, UnreadablePathsAreReadErrors) {
  // Sparse: refused by its size before anything is read.
  const std::string huge = target.write_file("huge.json", "");
  // One byte past the bound: 2147483648 plus 1. truncate extends the file with a hole, so file
  // systems with sparse files store next to nothing for it.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxBackupFileBytes + 1)), 0);
  struct Case {
    const char* what;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"missing", (target.dir() / "missing.json").string(),
       "kb_import_read: No such file or directory"},
      {"folder", target.dir().string(), "kb_import_read: Is a directory"},
      {"larger than the bound", huge, "kb_import_read: the file is larger than 2 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<KbImportResult> result = kb_import_body(target.state(), c.path);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.error);
  }
}

TEST_F(KbImportTest, MarkedLockStopsBeforeAnyWrite) {
  {
    // The inner scope releases the lock before the import; without it the import would meet a lock
    // still held, not a marked one.
    auto db = target.state().db.lock();
    db.mark_failed();
  }
  Result<KbImportResult> result = import(target, valid_backup());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "poisoned lock: another task failed inside");
  EXPECT_EQ(target.scalar("SELECT COUNT(*) FROM kbs"), 0);
}

TEST_F(KbImportTest, RepeatedImportsSuffixNameAndPaths) {
  Json backup = valid_backup();
  // twin has the same path as d once trimmed, which collides within one backup, and blank has no
  // path and is placed under restored/.
  backup["docs"] = {doc("d", "/a.md"), doc("twin", " /a.md "), doc("blank", "  ", "b.md")};
  const KbImportResult first = import_ok(target, backup);
  const KbImportResult second = import_ok(target, backup);
  const KbImportResult third = import_ok(target, backup);
  EXPECT_EQ(first.name, "Notes");
  EXPECT_EQ(second.name, "Notes (restored)");
  EXPECT_EQ(third.name, "Notes (restored)");  // only the plain name is tested

  auto paths_of = [&](const KbImportResult& r) {
    return target.column("SELECT path FROM docs WHERE kb_id=?1 ORDER BY rowid", r.kb_id);
  };
  // The suffix carries the start of each import's own knowledge base id: "kb_", eight hex digits
  // and the UUID's first hyphen at index 11. The full suffix thus shows two hyphens before the
  // counter.
  const std::string p1 = first.kb_id.substr(0, 12);
  const std::string p2 = second.kb_id.substr(0, 12);
  EXPECT_EQ(p1.size(), 12u);
  EXPECT_EQ(p1[11], '-');
  EXPECT_EQ(paths_of(first), (std::vector<std::string>{"/a.md", "/a.md#imported-" + p1 + "-1",
                                                       "restored/" + first.kb_id + "/b.md"}));
  // Now "/a.md" is taken by the first import, so d gets -1, and twin finds that taken in turn and
  // gets -2. The prefix differs from the first import's, so the counter starts again at 1.
  EXPECT_EQ(paths_of(second),
            (std::vector<std::string>{"/a.md#imported-" + p2 + "-1", "/a.md#imported-" + p2 + "-2",
                                      "restored/" + second.kb_id + "/b.md"}));
  for (const std::string& row : target.column("SELECT id||'|'||path FROM docs")) {
    const std::string id = row.substr(0, row.find('|'));
    EXPECT_EQ(id, store::plain_doc_id(row.substr(row.find('|') + 1))) << row;
  }
}

TEST_F(KbImportTest, TakenDocumentIdsGetACounterOnThePath) {
  target.exec("INSERT INTO kbs(id,name,created_at,updated_at) VALUES('kb_x','X','c','u')");
  // The two rows hold the ids that "/p" and "/p#1" yield but sit at unrelated paths, so the import
  // finds "/p" free as a path and then meets two taken ids in a row.
  target.exec("INSERT INTO docs(id,kb_id,name,path,doc_type,updated_at) VALUES('" +
              store::plain_doc_id("/p") + "','kb_x','n','/elsewhere-1','MD','u'),('" +
              store::plain_doc_id("/p#1") + "','kb_x','n','/elsewhere-2','MD','u')");
  Json backup = valid_backup();
  backup["docs"][0]["path"] = "/p";
  const KbImportResult result = import_ok(target, backup);
  // The second counter is added to the already extended path, which gives "/p#1#2" and not "/p#2";
  // the id must belong to that last text.
  EXPECT_EQ(target.column("SELECT id||' '||path FROM docs WHERE kb_id=?1", result.kb_id),
            std::vector<std::string>{store::plain_doc_id("/p#1#2") + " /p#1#2"});
}

TEST_F(KbImportTest, DocumentStateFollowsItsChunks) {
  struct Case {
    const char* what;
    bool chunks;
    Json error;
    std::string want;  // status|progress|error|searchable
  };
  const std::string restored = restored_without_index_error();
  const std::vector<Case> cases = {
      {"stale error kept", true, "stale: source changed", "indexed|100.0|stale: source changed|1"},
      {"other error dropped", true, "boom", "indexed|100.0|NULL|1"},
      {"stale without colon dropped", true, "stale", "indexed|100.0|NULL|1"},
      {"blank error replaced", false, " \t", "failed|0.0|" + restored + "|0"},
      {"no error replaced", false, nullptr, "failed|0.0|" + restored + "|0"},
      {"error kept untrimmed", false, " bad ", "failed|0.0| bad |0"},
  };
  // The cases share one target, so later imports get suffixed paths; the queries select by the new
  // knowledge base id to see just their own document.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json backup = valid_backup();
    backup["docs"][0]["error"] = c.error;
    backup["docs"][0]["source"] = "upload";
    backup["docs"][0]["updatedAt"] = " ";
    if (!c.chunks) {
      // The vector refers to chunk c, so it has to go along with the chunks or validation would
      // refuse the backup.
      backup["chunks"] = Json::array();
      backup["vectors"] = Json::array();
    }
    const KbImportResult result = import_ok(target, backup);
    EXPECT_EQ(target.column("SELECT status||'|'||printf('%.1f',progress)||'|'||"
                            "IFNULL(error,'NULL')||'|'||searchable FROM docs WHERE kb_id='" +
                            result.kb_id + "'"),
              std::vector<std::string>{c.want});
    EXPECT_EQ(target.column("SELECT source||'|'||(length(updated_at)>20) FROM docs WHERE kb_id='" +
                            result.kb_id + "'"),
              std::vector<std::string>{"restored|1"});
  }
  // Pins the length of the text, which would otherwise be compared just with itself, as the cases
  // above take it from the same function.
  EXPECT_EQ(restored.size(), 95u);
}

TEST_F(KbImportTest, AbsentMembersTakeTheirRestoredDefaults) {
  Json backup = valid_backup();
  backup["version"] = 1;
  // A name of spaces trims to nothing and gives the default name; ignoreRules, mountedPath and
  // updatedAt are absent.
  backup["kb"] = {{"name", "  "}, {"createdAt", ""}};
  // Without a space the vector is stored with 0, which differs from the local space, so it counts
  // as foreign although its width of 384 fits.
  backup["vectors"][0].erase("space");
  backup["sessions"][0]["createdAt"] = "";
  backup["messages"][0]["at"] = "";
  const KbImportResult result = import_ok(target, backup);
  EXPECT_EQ(result.name, "Restored knowledge base");
  EXPECT_EQ(result.version, 1u);
  EXPECT_TRUE(result.legacy_format);
  EXPECT_EQ(result.foreign_vectors, 1);
  EXPECT_TRUE(result.needs_rebuild);
  EXPECT_FALSE(result.backup_embed_signature);
  EXPECT_EQ(kb_import_result_json(result)["backupEmbedSignature"], nullptr);
  // A time given blank is kept; an absent one is the current time.
  EXPECT_EQ(target.column("SELECT created_at||'|'||(length(updated_at)>20)||'|'||ignore_rules||"
                          "'|'||IFNULL(mounted_path,'NULL') FROM kbs"),
            std::vector<std::string>{
                "|1|.git,node_modules,.venv,venv,__pycache__,dist,build,target,.idea,.vscode,"
                "*.tmp,*.pyc,*.pyo,*.log,*.min.js,*.map,~$*,*.DS_Store|NULL"});
  EXPECT_EQ(target.column("SELECT space FROM vectors"), std::vector<std::string>{"0"});
  EXPECT_EQ(target.column("SELECT length(created_at)>20 FROM sessions"),
            std::vector<std::string>{"1"});
  // quote shows an empty string as '' and a NULL as NULL, so this proves that degraded_reason is
  // empty text and not NULL.
  EXPECT_EQ(target.column("SELECT (length(at)>20)||'|'||IFNULL(trace_id,'NULL')||'|'||"
                          "quote(degraded_reason)||'|'||evidence_json FROM messages"),
            std::vector<std::string>{"1|NULL|''|[]"});
}

TEST_F(KbImportTest, EmptyBackupCreatesAnEmptyKnowledgeBase) {
  // The lists are absent, not merely empty, and the import still creates the knowledge base row.
  Json backup = {{"format", "tessaloom-kb-backup"}, {"version", 2}, {"kb", {{"name", "E"}}}};
  const Json answer = kb_import_result_json(import_ok(target, backup));
  for (const char* key : {"docs", "chunks", "vectors", "sessions", "messages", "foreignVectors"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(answer[key], 0);
  }
  EXPECT_EQ(answer["needsRebuild"], false);
  EXPECT_EQ(target.scalar("SELECT COUNT(*) FROM kbs"), 1);
}

TEST_F(KbImportTest, ChunksAreNumberedPerDocumentInFileOrder) {
  Json backup = valid_backup();
  backup["docs"].push_back(doc("e", "/e.md"));
  Json chunks = Json::array();
  // The bound is inclusive: 10,001 chunks numbered 0 to 10,000, so the last id needs a fifth
  // digit. The helper sets ord to 0 on each of them, so the numbers cannot come from there.
  for (int i = 0; i <= 10'000; ++i) chunks.push_back(chunk("c" + std::to_string(i), "d"));
  chunks.push_back(chunk("e0", "e"));
  backup["chunks"] = std::move(chunks);
  backup["vectors"] = Json::array();
  const KbImportResult result = import_ok(target, backup);
  EXPECT_EQ(result.chunks, 10'002);
  const std::string d = store::plain_doc_id("/a.md");
  const std::string e = store::plain_doc_id("/e.md");
  EXPECT_EQ(target.scalar("SELECT COUNT(*) FROM chunks WHERE id='" + d + "_c10000'"), 1);
  EXPECT_EQ(target.scalar("SELECT COUNT(*) FROM chunks WHERE id='" + d + "_c0000'"), 1);
  // e starts at _c0000 even though 10,001 chunks of another document came before its own in the
  // file.
  EXPECT_EQ(target.scalar("SELECT COUNT(*) FROM chunks WHERE id='" + e + "_c0000'"), 1);
}

}  // namespace
}  // namespace tess::backup

namespace tess::backup {
namespace {

// The guard's counts are kept between queries; a restore adds vectors, so they are counted
// again after it.
TEST_F(KbImportTest, RestoredVectorsReachTheNextGuardQuery) {
  const uint64_t space = indexing::space_fingerprint(indexing::kLocalSignature);
  // Asking once before the import matters: it leaves a count of zero rows behind, so a restore
  // that did not invalidate it would still be answered with zero afterwards.
  Result<indexing::VectorSpaceCheck> before =
      indexing::check_vector_space(target.state(), std::nullopt, space);
  ASSERT_TRUE(before.ok()) << before.error().message();
  EXPECT_EQ(before->rows, 0);
  import_ok(target, valid_backup());
  Result<indexing::VectorSpaceCheck> after =
      indexing::check_vector_space(target.state(), std::nullopt, space);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(*after, (indexing::VectorSpaceCheck{.dims = {384}, .rows = 1}));
}

}  // namespace
}  // namespace tess::backup
