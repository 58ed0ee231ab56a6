/*
 * Checks the export against a test installation filled through raw SQL. One test compares the
 * whole text byte for byte; the others look at single points: row selection and order, empty
 * lists, embedding settings, column errors and a lock marked as failed. The fixture seeds two
 * knowledge bases, so a statement that lost its filter would bring in rows of the other one. Rows
 * often leave columns out, so some expected values come from the schema's defaults.
 */
#include "backup/kb_export.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "backup/backup_format.h"
#include "backup/testing/installation.h"
#include "base/json.h"

namespace tess::backup {
namespace {

using testing::Installation;

// ASSERT_TRUE cannot be used in a function that returns a value. A failed export is therefore
// recorded as a test failure and an empty text returned, without dereferencing the failed result.
std::string export_text(Installation& inst, const std::string& id) {
  Result<std::string> text = kb_export_body(inst.state(), id);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : std::string();
}

// The exportedAt member replaced, after checking it has the local-time form.
std::string without_time(const std::string& text) {
  // Three digits of milliseconds and a numeric offset such as +02:00 are required; a time ending
  // in Z would not match. Checking the form before replacing it lets the rest of the text be
  // compared exactly.
  static const std::regex kAt(
      R"re("exportedAt": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d")re");
  EXPECT_TRUE(std::regex_search(text, kAt)) << text;
  return std::regex_replace(text, kAt, "\"exportedAt\": \"T\"");
}

// Keys in the text's own order at every level.
void expect_sorted_keys(const OrderedJson& value) {
  // Takes OrderedJson because it keeps the keys as they stand in the text; Json sorts them itself
  // and would hide a wrong order. The comparison is by byte, so "embedDim" comes before
  // "embedSignature" because D sorts before S.
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) {
        EXPECT_LT(previous, it.key());
      }
      first = false;
      previous = it.key();
      expect_sorted_keys(it.value());
    }
  } else if (value.is_array()) {
    for (const OrderedJson& element : value) expect_sorted_keys(element);
  }
}

// Pins indentation, key order, escapes and number forms together, so a change in any of them shows
// up here even when the JSON still means the same.
TEST(KbExport, RendersTheDocumentByteForByte) {
  Installation inst;
  inst.exec(
      "INSERT INTO kbs(id,name,note,created_at,updated_at,watching,mounted_path,ignore_rules) "
      "VALUES('kb_1','K\"\xC3\xA9','','c','u',0,'/m','r')");
  inst.exec(
      "INSERT INTO docs(id,kb_id,name,path,doc_type,size_bytes,status,progress,error,source,"
      "updated_at,hash) VALUES('doc_1','kb_1','a.md','/a.md','MD',3,'indexed',100,NULL,'upload',"
      "'u','h')");
  inst.exec("INSERT INTO pages(doc_id,page,ord,text) VALUES('doc_1',1,0,'p')");
  // No column list, so the values follow the table's own order: the knowledge base id is third and
  // the last value, 1, is archived.
  inst.exec("INSERT INTO sessions VALUES('ses_1','T','kb_1','c','u',1)");
  // char(10) appends a real line feed, which the text must show as the two characters \n. Columns
  // left out here, such as evidence_json, ord and failed, show their defaults below.
  inst.exec(
      "INSERT INTO messages(id,session_id,role,content,at,latency_ms) "
      "VALUES('m1','ses_1','user','hi' || char(10),'t',5)");
  // A raw string, so a backslash in it stands for itself. No embedding setting is written in this
  // test, so the signature and the 384 are those of the default configuration.
  const std::string want = R"({
  "chunks": [],
  "docs": [
    {
      "docType": "MD",
      "error": null,
      "hash": "h",
      "id": "doc_1",
      "name": "a.md",
      "path": "/a.md",
      "progress": 100.0,
      "sizeBytes": 3,
      "source": "upload",
      "status": "indexed",
      "updatedAt": "u"
    }
  ],
  "embedDim": 384,
  "embedSignature": "onnx:multilingual-e5-small-onnx-q:384:mean:e5",
  "exportedAt": "T",
  "format": "tessaloom-kb-backup",
  "kb": {
    "createdAt": "c",
    "id": "kb_1",
    "ignoreRules": "r",
    "mountedPath": "/m",
    "name": "K\"é",
    "note": "",
    "updatedAt": "u",
    "watching": false
  },
  "messages": [
    {
      "at": "t",
      "content": "hi\n",
      "degradedReason": "",
      "evidenceJson": "[]",
      "failed": false,
      "latencyMs": 5,
      "ord": 0,
      "role": "user",
      "sessionId": "ses_1",
      "tokensIn": null,
      "tokensOut": null,
      "traceId": null
    }
  ],
  "pages": [
    {
      "docId": "doc_1",
      "ord": 0,
      "page": 1,
      "text": "p"
    }
  ],
  "sessions": [
    {
      "archived": true,
      "createdAt": "c",
      "id": "ses_1",
      "title": "T",
      "updatedAt": "u"
    }
  ],
  "vectors": [],
  "version": 2
})";
  EXPECT_EQ(without_time(export_text(inst, "kb_1")), want);
}

// GoogleTest builds a new fixture object for each test, so deletions and updates made in one test
// do not reach the next.
class KbExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 5 in watching shows that any non-zero value is exported as true, not just 1.
    inst.exec(
        "INSERT INTO kbs(id,name,created_at,updated_at,watching) VALUES"
        "('kb_a','A','c','u',5),('kb_b','B','c','u',0)");
    inst.exec(
        "INSERT INTO docs(id,kb_id,name,path,doc_type,updated_at) VALUES"
        "('d1','kb_a','x','/x','MD','u'),('d2','kb_b','y','/y','MD','u')");
    inst.exec(
        "INSERT INTO chunks VALUES('d1_c0000','d1','kb_a',1,0,'one',1,'t'),"
        "('d2_c0000','d2','kb_b',1,0,'other',1,'t')");
    inst.exec(
        "INSERT INTO sessions VALUES('ses_b','B','kb_a','c','u',0),('ses_a','A','kb_a','c','u',1),"
        "('ses_empty','E','kb_a','c','u',0),('ses_other','O','kb_b','c','u',0)");
    // Inserted out of order on purpose: ses_b comes before ses_a, and within each session the
    // higher ord comes first. Insertion order would thus give b2, a1, b1, a0.
    inst.exec(
        "INSERT INTO messages(id,session_id,role,content,at,ord) VALUES"
        "('m1','ses_b','user','b2','t',2),('m2','ses_a','user','a1','t',1),"
        "('m3','ses_b','user','b1','t',1),('m4','ses_a','user','a0','t',0),"
        "('m5','ses_other','user','o','t',0)");
  }

  Json exported(const std::string& id) { return Json::parse(export_text(inst, id)); }

  Installation inst;
};

TEST_F(KbExportTest, UnknownIdIsNotFoundAndMatchesExactly) {
  // The ids cover an unknown one, one that differs from kb_a just in case, and an empty one.
  for (const char* id : {"kb_missing", "KB_A", ""}) {
    SCOPED_TRACE(id);
    Result<std::string> text = kb_export_body(inst.state(), id);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(), "kb_not_found: Knowledge base not found");
  }
}

TEST_F(KbExportTest, SelectsOnlyTheKnowledgeBasesRowsInOrder) {
  const std::vector<uint8_t> odd_bytes = {1, 2, 3, 4, 5};  // not 4 x dim: exported as stored
  // Five bytes against a dim of 384, which would call for 1536 bytes at four per value. The export
  // must succeed and keep bytes and dim as stored.
  inst.add_vector("d1_c0000", "kb_a", 384, odd_bytes, -7);
  const Json doc = exported("kb_a");
  EXPECT_EQ(doc["kb"]["watching"], true);
  EXPECT_EQ(doc["kb"]["mountedPath"], nullptr);
  ASSERT_EQ(doc["docs"].size(), 1u);
  EXPECT_EQ(doc["docs"][0]["id"], "d1");
  ASSERT_EQ(doc["chunks"].size(), 1u);
  EXPECT_EQ(doc["chunks"][0]["id"], "d1_c0000");
  ASSERT_EQ(doc["vectors"].size(), 1u);
  EXPECT_EQ(doc["vectors"][0]["vec"], "AQIDBAU=");
  EXPECT_EQ(doc["vectors"][0]["dim"], 384);
  EXPECT_EQ(doc["vectors"][0]["space"], -7);
  EXPECT_EQ(doc["sessions"].size(), 3u);  // the one without messages too
  std::vector<std::string> contents;
  for (const Json& m : doc["messages"]) contents.push_back(m["content"]);
  // Sorted by session id, then ord: ses_a gives a0 and a1, ses_b gives b1 and b2. The message of
  // ses_other must be missing.
  EXPECT_EQ(contents, (std::vector<std::string>{"a0", "a1", "b1", "b2"}));

  // Exports and parses again because doc is a Json, which has already sorted its keys.
  expect_sorted_keys(OrderedJson::parse(export_text(inst, "kb_a")));
}

TEST_F(KbExportTest, EmptyKnowledgeBaseStillCarriesItsSessions) {
  // The chunks statement filters by kb_id without looking at docs, so the empty chunks list
  // expected below also relies on this deletion removing the document's chunk rows.
  inst.exec("DELETE FROM docs WHERE kb_id='kb_a'");
  const Json doc = exported("kb_a");
  for (const char* list : {"docs", "pages", "chunks", "vectors"}) {
    SCOPED_TRACE(list);
    // Comparing with an empty array also rejects null, so a list without rows must still be
    // written as [].
    EXPECT_EQ(doc[list], Json::array());
  }
  EXPECT_EQ(doc["sessions"].size(), 3u);
  EXPECT_EQ(doc["messages"].size(), 4u);
  EXPECT_TRUE(doc.contains("embedSignature"));
  EXPECT_TRUE(doc.contains("embedDim"));
}

TEST_F(KbExportTest, EmbedDimFollowsTheCurrentSettings) {
  struct Case {
    const char* provider;
    const char* dim;
    int64_t want;
    const char* signature;
  };
  // The local-onnx provider keeps 384 whatever the setting says. For hash, 32 is raised to 64,
  // 1024 is taken as it is, and "12a", which is not a number, falls back to 384.
  const Case cases[] = {
      {"local-onnx", "1024", 384, "onnx:multilingual-e5-small-onnx-q:384:mean:e5"},
      {"hash", "32", 64, "hash:64"},
      {"hash", "1024", 1024, "hash:1024"},
      {"hash", "12a", 384, "hash:384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.dim);
    // REPLACE overwrites the two settings of the case before, so the cases can share one
    // installation.
    inst.exec(std::string("INSERT OR REPLACE INTO settings VALUES('embed_provider','") +
              c.provider + "'),('embed_dim','" + c.dim + "')");
    const Json doc = exported("kb_a");
    EXPECT_EQ(doc["embedDim"], c.want);
    EXPECT_EQ(doc["embedSignature"], c.signature);
  }
}

TEST_F(KbExportTest, ColumnsOfTheWrongStorageClassEndTheExport) {
  struct Case {
    const char* what;
    const char* sql;
    const char* error_part;  // empty: the not-found error
  };
  // Column indexes in the errors count from 0: text is the fifth column of the chunks statement
  // and size_bytes the fifth of the docs statement, so both report 4. The bad watching value sits
  // in the knowledge-base row, where any read failure becomes the not-found error.
  const Case cases[] = {
      {"chunk text not UTF-8", "UPDATE chunks SET text=CAST(x'ff00' AS TEXT) WHERE id='d1_c0000'",
       "Invalid UTF-8 text at index: 4, name: text"},
      {"size_bytes real", "UPDATE docs SET size_bytes=1.5 WHERE id='d1'",
       "Invalid column type Real at index: 4, name: size_bytes"},
      {"watching text", "UPDATE kbs SET watching='yes' WHERE id='kb_a'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new installation per case keeps one bad value from deciding the next case's error.
    Installation fresh;
    fresh.exec("INSERT INTO kbs(id,name,created_at,updated_at) VALUES('kb_a','A','c','u')");
    fresh.exec(
        "INSERT INTO docs(id,kb_id,name,path,doc_type,updated_at) "
        "VALUES('d1','kb_a','x','/x','MD','u')");
    fresh.exec("INSERT INTO chunks VALUES('d1_c0000','d1','kb_a',1,0,'one',1,'t')");
    fresh.exec(c.sql);
    Result<std::string> text = kb_export_body(fresh.state(), "kb_a");
    ASSERT_FALSE(text.ok());
    if (std::string(c.error_part).empty()) {
      EXPECT_EQ(text.error().message(), "kb_not_found: Knowledge base not found");
    } else {
      // Looks for a part of the message, so wording around the column error may differ without
      // failing the test.
      EXPECT_NE(text.error().message().find(c.error_part), std::string::npos)
          << text.error().message();
    }
  }
}

TEST_F(KbExportTest, ReadsThroughAMarkedLockAndRereadsAsWritten) {
  // 12.5 has an exact binary form, so it can be compared with EXPECT_EQ after the trip through
  // text.
  inst.exec("UPDATE docs SET progress=12.5, error='boom' WHERE id='d1'");
  {
    // The inner scope releases this guard before export_text locks the same database again; the
    // failure mark stays behind on the lock.
    auto db = inst.state().db.lock();
    db.mark_failed();
  }
  const std::string text = export_text(inst, "kb_a");
  const Json doc = Json::parse(text);
  EXPECT_EQ(doc["docs"][0]["progress"], 12.5);

  // Feeds the text to the backup's own parser, so writer and reader must agree on key names and
  // value types.
  Result<BackupManifest> m = parse_backup_manifest(text);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->format, "tessaloom-kb-backup");
  EXPECT_EQ(m->version, 2u);
  EXPECT_EQ(m->embed_signature, doc["embedSignature"].get<std::string>());
  ASSERT_EQ(m->docs.size(), 1u);
  EXPECT_EQ(m->docs[0].error, "boom");
  // The fixture names neither source nor evidence_json, so these values are schema defaults that
  // passed through export and parser.
  EXPECT_EQ(m->docs[0].source, "upload");
  ASSERT_EQ(m->messages.size(), 4u);
  EXPECT_EQ(m->messages[0].content, "a0");
  EXPECT_EQ(m->messages[0].evidence_json, "[]");
  EXPECT_EQ(m->messages[0].degraded_reason, "");
}

}  // namespace
}  // namespace tess::backup
