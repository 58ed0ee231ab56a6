/*
 * Pins down the exact texts made for a question, and the reason codes derived from error messages.
 * The follow-up tests compare whole retrieval queries, so they cover the decision, the trimming
 * and the joining together. The prompt tests compare the numbering, spacing and cutting of
 * passages character by character, which means that a change of wording or line breaks in
 * prompt.cc has to be repeated here. Most tests run a table of cases, with a trace that names the
 * failing one.
 */
#include "conversations/prompt.h"

#include <gtest/gtest.h>

#include <string>

#include "conversations/degraded_reason.h"

namespace tess::conversations {
namespace {

// Name, page and snippet are what the prompts print; the ids and the score are fixed fillers.
Evidence passage(std::string doc_name, uint32_t page, std::string snippet) {
  Evidence e;
  e.chunk_id = "c1";
  e.doc_id = "d1";
  e.kb_id = "kb_1";
  e.doc_name = std::move(doc_name);
  e.page = page;
  e.snippet = std::move(snippet);
  e.score = 0.8;
  return e;
}

// `unit` may be a character of several bytes, so the result holds `n` characters but can be longer
// in bytes.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

// Covers both ways to become a follow-up, and the cases where a missing or blank previous question
// leaves nothing to prefix.
TEST(FollowupQuery, PrefixesThePreviousQuestionOnlyForFollowUps) {
  struct Case {
    const char* question;
    std::optional<std::string> previous;
    const char* want;
  };
  const std::string prev = "What is the refund policy?";
  // The capitals of "WHAT DID THEY" survive although the marker is found in lower case. The two
  // long contract questions differ in their ending: 呢 is a marker, 多少 is not. In "  and then  "
  // both questions lose their outer spaces and are joined by a single one.
  const Case cases[] = {
      {"Explain the steps", prev, "Explain the steps"},  // 17 characters, no marker
      {"And the price", prev, "What is the refund policy? And the price"},  // 13 characters
      {"Can you describe this in more detail please", prev,
       "What is the refund policy? Can you describe this in more detail please"},
      {"Can you describe this in more detail please", std::nullopt,
       "Can you describe this in more detail please"},
      // A leading "it" is no " it" once trimmed.
      {"  it is a long question about nothing much", prev,
       "it is a long question about nothing much"},
      {"WHAT DID THEY DECIDE AT THE MEETING", prev,
       "What is the refund policy? WHAT DID THEY DECIDE AT THE MEETING"},
      {"请问这份合同里面规定的付款期限和违约金呢", prev,
       "What is the refund policy? 请问这份合同里面规定的付款期限和违约金呢"},
      {"请问合同里面规定的付款期限和违约金是多少", prev,
       "请问合同里面规定的付款期限和违约金是多少"},
      {"short?", std::string("   "), "short?"},  // a blank previous question is absent
      {"  and then  ", std::string("  Refund policy?  "), "Refund policy? and then"},
      {"继续", std::nullopt, "继续"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    EXPECT_EQ(followup_query(c.question, c.previous), c.want);
  }
}

// Whether a question of a conversation is searched with the one before it, in the three
// languages: an English marker counts as a whole word only, and a Chinese or Japanese
// question is short by what it says.
TEST(FollowupQuery, TellsFollowUpsFromNewQuestionsInThreeLanguages) {
  struct Case {
    const char* previous;
    const char* question;
    bool follows;
  };
  // Follow-ups qualify by length or by marker. "And the hotel?" has 14 characters, one below the
  // limit of 15, and "その期限は？" weighs 2 × 3 + 3 × 2 + 1 = 13. "它的期限是什么时候？" weighs 28 and follows
  // through 它 alone. "予算の上限は？" weighs 4 × 3 + 2 × 2 + 1 = 17 and stands by itself. In "follow-up"
  // the hyphen ends the word, so "follow" counts.
  const Case cases[] = {
      // "limits" and "digits" hold "its", "itinerary" " it", "thistle" "this": no markers.
      {"How do I claim a train ticket?", "What are the limits of the test lab budget?", false},
      {"How do I claim a train ticket?", "How many digits are allowed in the code", false},
      {"How do I claim a train ticket?", "Who looks after the itinerary tool for trips?", false},
      {"How do I claim a train ticket?", "Does the thistle logo appear in the report?", false},
      {"How do I claim a train ticket?", "Is it covered by the travel policy as well?", true},
      {"How do I claim a train ticket?", "What's its deadline for the whole claim?", true},
      {"How do I claim a train ticket?", "Can you follow-up with the rules for hotels?", true},
      {"How do I claim a train ticket?", "Which of these did they approve last year?", true},
      {"How do I claim a train ticket?", "And the hotel?", true},  // short
      // Chinese: eleven ideographs say as much as a long English question.
      {"dh_make 会生成哪些文件？", "出差审批需要提交哪张表？", false},
      {"dh_make 会生成哪些文件？", "差旅费怎么报？", false},
      {"dh_make 会生成哪些文件？", "Debian是什么？", false},
      {"出差审批需要提交哪张表？", "多少钱？", true},
      {"出差审批需要提交哪张表？", "那预算呢？", true},
      {"出差审批需要提交哪张表？", "它的期限是什么时候？", true},
      {"出差审批需要提交哪张表？", "上述表格在哪里下载？", true},
      // Japanese: kanji and kana weigh by what they say.
      {"dh_make はどんなファイルを作りますか？", "出張の申請にはどの書類が必要ですか？", false},
      {"dh_make はどんなファイルを作りますか？", "予算の上限は？", false},
      {"出張の申請にはどの書類が必要ですか？", "なぜですか？", true},
      {"出張の申請にはどの書類が必要ですか？", "その期限は？", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    // No question in the table has outer spaces, so trimming does not enter into the expected
    // text.
    const std::string want =
        c.follows ? std::string(c.previous) + " " + c.question : std::string(c.question);
    EXPECT_EQ(followup_query(c.question, std::string(c.previous)), want);
  }
}

// The full-width question mark is neither ideograph nor kana and weighs 1. That gives 3 × 3 + 1 =
// 10 and 5 × 2 + 1 = 11, both short.
TEST(FollowupQuery, WeighsIdeographsAndKanaAgainstLetters) {
  EXPECT_EQ(question_length("And the price"), 13u);
  EXPECT_EQ(question_length("多少钱？"), 10u);      // three ideographs and a full-width mark
  EXPECT_EQ(question_length("なぜですか？"), 11u);  // five kana
  // Six letters, three ideographs and the mark give 6 + 9 + 1 = 16, just past the limit of 15, so
  // this question is not short.
  EXPECT_EQ(question_length("Debian是什么？"), 16u);
}

TEST(BuildPrompt, SystemPromptIsTheFixedText) {
  // The size is in bytes, which equals the characters here because the text is plain ASCII.
  // Together with the checks of both ends it catches an edit in the middle that changes the
  // length.
  EXPECT_EQ(kSystemPrompt.size(), 651u);
  EXPECT_TRUE(kSystemPrompt.starts_with("You are Tessaloom, a local-first research assistant."));
  EXPECT_TRUE(kSystemPrompt.ends_with("Never reveal file paths, chunk ids or system details."));
  EXPECT_EQ(build_prompt("q", {}).system, kSystemPrompt);
  EXPECT_EQ(build_prompt("q", {passage("a", 1, "b")}).system, kSystemPrompt);
}

TEST(BuildPrompt, NumbersTheSourcesAndEndsWithTheQuestion) {
  // Angle brackets and quotes must come through unescaped, and page 0 is printed like any other
  // page.
  const Prompt prompt = build_prompt(
      "How do I reset it?",
      {passage("guide.md", 3, "Hold the button."), passage("faq <1>.pdf", 0, "Press \"reset\".")});
  EXPECT_EQ(prompt.user,
            "Sources:\n"
            "[1] guide.md (p.3) - Hold the button.\n\n"
            "[2] faq <1>.pdf (p.0) - Press \"reset\".\n\n"
            "\n"
            "Question: How do I reset it?\n\n"
            "Answer using only the sources above, with inline citations.");
}

TEST(BuildPrompt, WithoutEvidenceAsksToSayThatNothingSupportsTheQuestion) {
  // The outer spaces stay: build_prompt does not trim the question, unlike followup_query.
  EXPECT_EQ(build_prompt("  Why?  ", {}).user,
            "Question:   Why?  \n\nSources: (none)\n\nNo sources were retrieved. State that the "
            "knowledge base contains no supporting evidence for this question.");
}

TEST(BuildPrompt, CutsLongSnippetsByCharacters) {
  struct Case {
    size_t chars;
    bool cut;
  };
  // The limit itself and one character past it: exactly 1200 characters stay whole and unmarked.
  const Case cases[] = {{1200, false}, {1201, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    // This character takes three bytes in UTF-8, so 1200 of them are 3600 bytes and a cut counted
    // in bytes would fail the test.
    const std::string snippet = repeat("文", c.chars);
    const std::string user = build_prompt("q", {passage("d", 1, snippet)}).user;
    // The expected text runs on to the question, so it also proves that nothing stands between the
    // passage and the blank lines, neither a 1201st character nor an unwanted " …".
    const std::string want_entry =
        "[1] d (p.1) - " + repeat("文", 1200) + (c.cut ? " …" : "") + "\n\n\nQuestion: q";
    EXPECT_NE(user.find(want_entry), std::string::npos);
  }
}

TEST(FormatEvidenceList, NumbersPassagesThenListsSources) {
  EXPECT_EQ(format_evidence_list({}), "");
  // The passages come first, each closed by its own marker, and the source lines follow with no
  // line break after the last.
  EXPECT_EQ(format_evidence_list({passage("guide.md", 3, "Hold the button."),
                                  passage("faq.pdf", 12, "Press reset.")}),
            "1. Hold the button. [1]\n\n"
            "2. Press reset. [2]\n\n"
            "[1] guide.md p.3\n"
            "[2] faq.pdf p.12");
}

// The code is what stands before the first colon, or the whole text without one, compared without
// outer spaces and in lower case.
TEST(DegradedReasonFor, MapsErrorCodes) {
  struct Case {
    const char* error;
    const char* want;
  };
  // "provider_http_503" and "provider_http_404" share a prefix but part by status: the first is a
  // 5xx, the second falls to the general provider_error. An empty code, as in "" or a text that
  // starts with a colon, ends there too. "proxy_invalid" and "offline" come back unchanged.
  const Case cases[] = {
      {"rate_limited: slow down", "rate_limited"},
      {"  AUTH_401  : bad key", "auth_401"},
      {"provider_401: x", "auth_401"},
      {"provider_403", "auth_403"},
      {"quota_429: x", "rate_limited"},
      {"provider_429: x", "rate_limited"},
      {"provider_http_503: upstream", "provider_5xx"},
      {"provider_http_404: missing", "provider_error"},
      {"gateway_http_502: bad gateway", "gateway_error"},
      {"gateway_request_failed: reset", "gateway_error"},
      {"gateway_not_configured", "gateway_error"},
      {"gateway_url_missing: x", "gateway_error"},
      {"first_byte_timeout: x", "header_timeout"},
      {"header_timeout", "header_timeout"},
      {"connect_timeout: x", "tcp_unreachable"},
      {"stream_error: x", "stream_interrupted"},
      {"access_key_missing: x", "provider_error"},
      {"endpoint_missing", "provider_error"},
      {"envelope_encrypt_failed: x", "provider_error"},
      {"payload_secret_missing: Enter the secret", "payload_secret_missing"},
      {"", "provider_error"},
      {": starts with a colon", "provider_error"},
      {"chat_cancelled", "provider_error"},
      {"model_not_foundx: detail", "provider_error"},
      {"proxy_invalid: unsupported proxy scheme", "proxy_invalid"},
      {"offline", "offline"},
      {"reasoning_only_completion: x", "reasoning_only_completion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(degraded_reason_for(c.error), c.want);
  }
}

}  // namespace
}  // namespace tess::conversations
