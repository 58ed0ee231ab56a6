/*
 * Checks the text helpers on plain strings, then the whole command against a test database and a
 * scripted provider on loopback. The database tests go through run(), which passes the fixture's
 * short retry backoff and its resolver over fake proxy inputs to starter_questions_body. They
 * judge the result by the returned list, by the row that cached() reads back and by the number of
 * requests the provider saw.
 */
#include "llm/starter_questions.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "conversations/starter_cache.h"
#include "llm/testing/chat_fixture.h"
#include "platform/testing/recorded_event.h"
#include "retrieval/retrieval_engine.h"

namespace tess::llm {
namespace {

using testing::openai_stream;
using testing::status_reply;

TEST(StarterCandidates, CleansLinesAndKeepsThreeAtMost) {
  struct Case {
    const char* name;
    const char* reply;
    std::vector<std::string> want;
  };
  // "Why?" falls out for having fewer than 6 characters. The repeats include one line ending in
  // "\r\n", which must compare equal once the carriage return is gone. In the Chinese case the
  // last line still ends in a space after its quotes are stripped, so it is recognised as a
  // lead-in only because is_lead_in trims first.
  const Case cases[] = {
      {"markers, quotes and short lines",
       "1. What drives the 2023 revenue growth?\n2. Why?\n- Which risks does the report name?\n"
       "\xE2\x80\x9CWhat does section 4 conclude?\xE2\x80\x9D",
       {"What drives the 2023 revenue growth?", "Which risks does the report name?",
        "What does section 4 conclude?"}},
      {"repeats",
       "Same question here?\nSame question here?\r\nSame question here?\n",
       {"Same question here?"}},
      {"first three usable lines",
       "Question one?\nQuestion two?\nQuestion three?\nQuestion four?",
       {"Question one?", "Question two?", "Question three?"}},
      {"corner quotes", "「報告の結論は何ですか」", {"報告の結論は何ですか"}},
      // A lead-in ends in a colon, ASCII or full-width, and is no question: it takes no place.
      {"English lead-in",
       "Here are three questions you could ask:\nQuestion one?\nQuestion two?\n"
       "Question three?",
       {"Question one?", "Question two?", "Question three?"}},
      {"Chinese lead-in",
       "以下是三个问题：\n报告的核心结论是什么？\n\"以下问题: \"",
       {"报告的核心结论是什么？"}},
      {"Japanese lead-in",
       "次の質問はいかがでしょうか：  \n報告の結論は何ですか？",
       {"報告の結論は何ですか？"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(starter_candidates(c.reply), c.want);
  }
}

TEST(StarterTemplates, LanguagesAndStems) {
  EXPECT_EQ(starter_templates("en")[0], "What are the key conclusions in {}?");
  EXPECT_EQ(starter_templates("ja")[0], "{} の主要な結論は何ですか？");
  // Only the exact strings "en" and "ja" leave the Chinese default; other case or a region suffix
  // does not match.
  for (const char* lang : {"zh", "", "EN", "en-US"}) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(starter_templates(lang)[2], "如何理解 {} 里的主要观点？");
  }
  EXPECT_EQ(name_stem("report.final.pdf"), "report.final");
  EXPECT_EQ(name_stem("README"), "README");
  EXPECT_EQ(name_stem(".env"), "");
}

TEST(StarterUserPrompt, NumberedSamplesWithFlattenedExcerpts) {
  // The "\r" before the replaced line feed survives in the expected text.
  EXPECT_EQ(starter_user_prompt({{"a.md", "line one\nline two\r\n"}, {"b.md", "x"}}),
            "\n\n[1] a.md\nline one line two\r \n\n[2] b.md\nx");
  EXPECT_EQ(starter_user_prompt({}), "");
}

class StarterQuestionsTest : public testing::ChatFixture {
 protected:
  Result<std::vector<std::string>> run(const ModelCfg& m, const std::string& lang = "en") {
    StarterOptions options;
    options.limits = limits_;
    options.resolver = &resolver_;
    return starter_questions_body(state(), "kb_1", m, lang, options);
  }
  // The settings key is spelled out, so a change to the form of the cache key shows up here. A
  // missing row reads as an empty string.
  std::string cached() {
    const auto rows = column("SELECT value FROM settings WHERE key = 'starter_q2:kb_1'");
    return rows.empty() ? "" : rows[0];
  }
  // A document whose text holds every word of the English templates for the stem "report".
  void add_report() {
    add_document(
        {"What are the key conclusions in report? Which figures or findings matter most "
         "in report? How should the main argument in report be understood? "
         "What drives the revenue growth? Revenue growth came from exports."});
  }
};

TEST_F(StarterQuestionsTest, NoIndexedDocumentGivesNothingAtOnce) {
  // The queued reply would be used if the model were asked; the request count of 0 shows that the
  // command returned before that.
  provider_.push(openai_stream({"Never asked?"}));
  Result<std::vector<std::string>> r = run(model());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(provider_.request_count(), 0u);
  EXPECT_EQ(cached(), "");
}

TEST_F(StarterQuestionsTest, TemplatesWithoutAModelAreCheckedAndCached) {
  add_report();
  ModelCfg m = model();
  // A key of white space counts as no key, so ask_model gives up before it builds a client and the
  // templates fill all three places.
  m.api_key = " ";
  Result<std::vector<std::string>> r = run(m);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            (std::vector<std::string>{"What are the key conclusions in report?",
                                      "Which figures or findings matter most in report?",
                                      "How should the main argument in report be understood?"}));
  EXPECT_EQ(provider_.request_count(), 0u);
  const Json entry = Json::parse(cached());
  EXPECT_EQ(entry["q"], Json(*r));
  EXPECT_FALSE(entry["sig"].get<std::string>().empty());

  // The cache answers while the content is unchanged, whatever the language.
  Result<std::vector<std::string>> again = run(m, "ja");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *r);
}

TEST_F(StarterQuestionsTest, ModelQuestionsComeFirstAfterTheRetrievalCheck) {
  add_report();
  // Replies are served in order: the first attempt gets the 503, the retry gets the stream. Of the
  // two streamed questions only the revenue one passes retrieval, so templates fill the other two
  // places and the size is 3.
  provider_.push(status_reply(503, "busy"));
  provider_.push(openai_stream(
      {"1. What drives the revenue growth?\n", "2. Completely unrelated zebra topic?\n"}));
  Result<std::vector<std::string>> r = run(model());
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_FALSE(r->empty());
  EXPECT_EQ((*r)[0], "What drives the revenue growth?");
  EXPECT_EQ(std::count(r->begin(), r->end(), "Completely unrelated zebra topic?"), 0);
  EXPECT_EQ(r->size(), 3u);
  EXPECT_EQ(provider_.request_count(), 2u);  // the 503 was retried

  const auto sent = provider_.requests();
  // Index 1 is the retried request, which shows that the retry carries the full prompts again.
  const Json body = Json::parse(sent[1].body);
  EXPECT_EQ(body["messages"][0]["content"], kStarterSystemPrompt);
  EXPECT_TRUE(
      body["messages"][1]["content"].get<std::string>().starts_with("\n\n[1] report.pdf\n"));
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(StarterQuestionsTest, NothingStrongEnoughIsNotCached) {
  // The text shares no words with the templates, so no candidate reaches the minimum score and the
  // list stays empty. An empty list must leave no cache row, or later calls would be answered with
  // it.
  add_document({"zzz qqq"}, "notes.txt");
  ModelCfg m = model();
  m.api_key = "";
  Result<std::vector<std::string>> r = run(m, "zh");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(cached(), "");
}

TEST_F(StarterQuestionsTest, AModelFailureFallsBackToTemplates) {
  add_report();
  // Unlike the 503 above, a 401 is not retried, hence the single request. The error does not reach
  // the caller; all three places go to templates.
  provider_.push(status_reply(401, "no"));
  Result<std::vector<std::string>> r = run(model());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], "What are the key conclusions in report?");
  EXPECT_EQ(provider_.request_count(), 1u);
}

TEST_F(StarterQuestionsTest, ReadOnlyDatabaseFailsTheCacheWrite) {
  add_report();
  // The trigger aborts inserts into settings but leaves reads alone, so gathering the material and
  // the retrieval checks still work and the cache write is the step that fails. The caller then
  // gets the database's text instead of the questions already found.
  exec(
      "CREATE TRIGGER no_settings BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'read "
      "only'); END");
  ModelCfg m = model();
  // With no key the model is skipped, so the templates alone must supply the non-empty list that
  // leads to the write.
  m.api_key = "";
  Result<std::vector<std::string>> r = run(m);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("read only"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace tess::llm
