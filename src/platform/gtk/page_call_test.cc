/*
 * Checks the text forms, address rules and dialog arguments of page_call.h without opening a
 * window. Most rules are held in tables of cases run through one loop, where SCOPED_TRACE names
 * the input that failed. Errors are compared by code or by the start of the message, so the rest
 * of the wording can change freely. The dialog tests depend on the system's temporary directory,
 * because the code under test asks the file system what a default path is.
 */
#include "platform/gtk/page_call.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.h"

namespace tess::platform::gtk {
namespace {

TEST(ParsePageCall, ReadsNameWithArgsOrBytes) {
  auto with_args = parse_page_call(R"({"cmd":"kb_rename","args":{"id":"kb_1","name":"B"}})");
  ASSERT_TRUE(with_args.ok());
  EXPECT_EQ(with_args->name, "kb_rename");
  EXPECT_EQ(with_args->payload.args(), Json({{"id", "kb_1"}, {"name", "B"}}));

  // A call without "args" must look the same to a handler as one with an empty object.
  auto no_args = parse_page_call(R"({"cmd":"kb_list"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->payload.args(), Json::object());

  // The four bytes include a zero and 0xff, and the text ends in padding, so a payload cut at a
  // zero or treated as text would show up here.
  auto bytes = parse_page_call(R"({"cmd":"bytes_command","bytes":"AAEC/w=="})");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->payload.bytes(), (std::vector<uint8_t>{0x00, 0x01, 0x02, 0xff}));
}

// The cases fail at different steps: the first two in the JSON parser, the list at the object
// check, the next two at "cmd", then both payload keys at once, bytes of the wrong type and bytes
// that do not decode.
TEST(ParsePageCall, RefusesMalformedCalls) {
  const char* cases[] = {
      "",
      "not json",
      "[1,2]",
      R"({"args":{}})",
      R"({"cmd":7})",
      R"({"cmd":"x","args":{},"bytes":""})",
      R"({"cmd":"x","bytes":5})",
      R"({"cmd":"x","bytes":"a b"})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto call = parse_page_call(text);
    // ASSERT and not EXPECT, because the next line reads the error, which only a failed result
    // has.
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error().code(), "invalid_message");
  }
}

// The answer's JSON is kept character for character: the quotes around the rejection text belong
// to the input and are not added by answer_text.
TEST(AnswerText, WrapsResultOrRejection) {
  EXPECT_EQ(answer_text({true, R"({"a":1})"}), R"({"ok":{"a":1}})");
  EXPECT_EQ(answer_text({true, "null"}), R"({"ok":null})");
  EXPECT_EQ(answer_text({false, R"("Command x not found")"}), R"({"err":"Command x not found"})");
}

// The whole script is compared, guard and closing semicolon included. The name checks belong here
// because event_script relies on its caller to pass a valid name.
TEST(EventScript, QuotesTheNameAndEmbedsThePayload) {
  EXPECT_EQ(
      event_script("index:done", R"({"indexed":2})"),
      R"(window.__tessaloomEvents&&window.__tessaloomEvents.deliver("index:done",{"indexed":2});)");
  EXPECT_TRUE(valid_event_name("index:progress"));
  EXPECT_TRUE(valid_event_name("db:integrity-failed"));
  EXPECT_FALSE(valid_event_name(""));
  EXPECT_FALSE(valid_event_name("a\");alert(1);(\""));
  EXPECT_FALSE(valid_event_name("with space"));
}

// The remote cases include near misses that share the local prefix, such as a longer host and an
// added port, which a plain prefix test would let through.
TEST(PageOrigin, OnlyTheEmbeddedPagesAreLocal) {
  struct Case {
    const char* uri;
    bool local;
  };
  const Case cases[] = {
      {"tessaloom://localhost", true},
      {"tessaloom://localhost/", true},
      {"tessaloom://localhost/index.html?x#y", true},
      {"tessaloom://localhost?x", true},
      {"tessaloom://localhost.evil.test/", false},
      {"tessaloom://localhost:8080/", false},
      {"tessaloom://other/", false},
      {"http://localhost/", false},
      {"https://example.test/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const config::PageOrigin origin = page_origin(c.uri);
    EXPECT_EQ(origin.local, c.local);
    // The address is compared for remote pages only. The empty address is one of them and must
    // come back empty.
    if (!c.local) {
      EXPECT_EQ(origin.url, c.uri);
    }
  }
}

// The same https address appears with and without a gesture, so the gesture alone changes the
// result. The other blocked cases all have a gesture, which shows that it opens nothing but http
// and https.
TEST(NavigationFor, KeepsTheWindowOnItsOwnPages) {
  struct Case {
    const char* uri;
    bool gesture;
    Navigation want;
  };
  const Case cases[] = {
      {"tessaloom://localhost/index.html", false, Navigation::kAllow},
      {"https://docs.test/guide", true, Navigation::kOpenExternally},
      {"HTTP://docs.test/", true, Navigation::kOpenExternally},
      {"https://docs.test/guide", false, Navigation::kBlock},
      {"file:///etc/passwd", true, Navigation::kBlock},
      {"javascript:alert(1)", true, Navigation::kBlock},
      {"about:blank", true, Navigation::kBlock},
      {"tessaloom://elsewhere/", true, Navigation::kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(navigation_for(c.uri, c.gesture), c.want);
  }
}

TEST(FileDialogFromArgs, ChoosesTheKindAndReadsFilters) {
  auto folder =
      file_dialog_from_args("dialog:open", Json{{"directory", true}, {"title", "Pick"}}, false);
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->kind, FileDialogKind::kPickFolder);
  EXPECT_EQ(folder->title, "Pick");

  auto many = file_dialog_from_args(
      "dialog:open",
      Json::parse(R"({"multiple":true,"filters":[{"name":"Docs","extensions":["pdf","md"]}]})"),
      false);
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many->kind, FileDialogKind::kOpenFiles);
  ASSERT_EQ(many->filters.size(), 1u);
  EXPECT_EQ(many->filters[0].name, "Docs");
  EXPECT_EQ(many->filters[0].extensions, (std::vector<std::string>{"pdf", "md"}));

  // The temporary directory exists, so it takes the directory branch when given alone and serves
  // as the parent when a file name is added. Between them the two save dialogs cover both ways a
  // default path is read.
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  auto save = file_dialog_from_args("dialog:save",
                                    Json{{"defaultPath", (tmp / "report.json").string()}}, true);
  ASSERT_TRUE(save.ok());
  EXPECT_EQ(save->kind, FileDialogKind::kSaveFile);
  EXPECT_EQ(save->start_dir, tmp);
  EXPECT_EQ(save->default_name, "report.json");

  auto in_folder = file_dialog_from_args("dialog:save", Json{{"defaultPath", tmp.string()}}, true);
  ASSERT_TRUE(in_folder.ok());
  EXPECT_EQ(in_folder->start_dir, tmp);
  // A default path that is a directory only sets where the dialog starts; it must not become the
  // suggested file name.
  EXPECT_EQ(in_folder->default_name, "");

  // The nullptr becomes JSON null, which stands for a call without arguments and gives the plain
  // single-file dialog.
  auto none = file_dialog_from_args("dialog:open", nullptr, false);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->kind, FileDialogKind::kOpenFile);
}

// Covers errors raised by the argument reader and those read_filters words itself; both must begin
// alike, so the page sees one style of message.
TEST(FileDialogFromArgs, RefusesArgumentsOfTheWrongType) {
  const char* cases[] = {
      R"({"title":5})",
      R"({"directory":"yes"})",
      R"({"filters":"pdf"})",
      R"({"filters":[{"name":"Docs"}]})",
      R"({"filters":[{"name":"Docs","extensions":"pdf"}]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto d = file_dialog_from_args("dialog:open", Json::parse(text), false);
    ASSERT_FALSE(d.ok());
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(d.error().message().rfind("invalid args `", 0), 0u) << d.error().message();
  }
}

TEST(DialogAnswer, NullPathOrList) {
  // Keeps the default kind, so a single path must come back as text, while `many` must give a
  // list.
  FileDialog one;
  FileDialog many;
  many.kind = FileDialogKind::kOpenFiles;
  EXPECT_EQ(dialog_answer(one, {}), Json(nullptr));
  EXPECT_EQ(dialog_answer(many, {}), Json(nullptr));
  EXPECT_EQ(dialog_answer(one, {"/a/b.pdf"}), Json("/a/b.pdf"));
  EXPECT_EQ(dialog_answer(many, {"/a", "/b"}), Json::parse(R"(["/a","/b"])"));
}

// The cases cover a rest that keeps its own line feed, blank lines before the answer, null as a
// cancelled dialog, and a last line without a line feed.
TEST(TakeScriptedAnswer, TakesTheFirstAnswerAndKeepsTheRest) {
  struct Case {
    const char* text;
    std::vector<std::filesystem::path> paths;
    const char* rest;
  };
  const Case cases[] = {
      {"\"/docs\"\n[\"/a\",\"/b\"]\n", {"/docs"}, "[\"/a\",\"/b\"]\n"},
      {"\n  \n[\"/a\",\"/b\"]\n", {"/a", "/b"}, ""},
      {"null\n\"/x\"", {}, "\"/x\""},
      {"\"/last\"", {"/last"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<ScriptedAnswers> got = take_scripted_answer(c.text);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->paths, c.paths);
    EXPECT_EQ(got->rest, c.rest);
  }
}

// The first two texts hold no answer at all; the others hold a line that is an object, a list with
// a number in it, or no JSON.
TEST(TakeScriptedAnswer, RefusesWhatIsNoAnswer) {
  for (const char* text : {"", " \n\n", "{\"path\": 1}\n", "[1]", "not json"}) {
    SCOPED_TRACE(text);
    Result<ScriptedAnswers> got = take_scripted_answer(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code(), "invalid_message");
  }
}

}  // namespace
}  // namespace tess::platform::gtk
