/*
 * Checks the way from a request path to a response, first the path and type helpers alone, then
 * whole requests against a small table of compressed assets, then the policy step and the provider
 * by themselves. The fixture fills the table before each test, and its serve helper builds a
 * provider over that table and passes the request on. Policies are compared either as exact text
 * or, where the order of directives does not matter, as a parsed map. The tables hold views, so
 * the asset holder must outlive every provider made from it.
 */
#include "config/asset_request.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/shell_config.h"
#include "wrap/brotli/brotli.h"

namespace tess::config {
namespace {

// A small asset table made the way the build makes it: Brotli streams under "/" paths.
class TestAssets {
 public:
  void add(std::string path, std::string_view content) {
    paths_.push_back(std::make_unique<std::string>(std::move(path)));
    const auto* data = reinterpret_cast<const uint8_t*>(content.data());
    streams_.push_back(brotli::compress({data, content.size()}).value());
    // The entry only views the path and the stream, so both must keep their address while more
    // assets are added.
    entries_.push_back(AssetEntry{*paths_.back(), streams_.back()});
  }
  // Stores the bytes without compressing them, so that a test can plant a stream the decoder
  // rejects.
  void add_raw(std::string path, std::vector<uint8_t> stored) {
    paths_.push_back(std::make_unique<std::string>(std::move(path)));
    streams_.push_back(std::move(stored));
    entries_.push_back(AssetEntry{*paths_.back(), streams_.back()});
  }
  AssetProvider provider(std::span<const CspHash> scripts = {},
                         std::span<const PageHashes> pages = {}) const {
    return AssetProvider(entries_, scripts, pages);
  }

 private:
  // Each string sits in its own allocation: a short string keeps its characters inside the object,
  // and a growing vector of plain strings would move them away from the views.
  std::vector<std::unique_ptr<std::string>> paths_;
  // Appending to a deque leaves references to its elements valid, so the spans in the entries
  // hold.
  std::deque<std::vector<uint8_t>> streams_;
  std::vector<AssetEntry> entries_;
};

// Contains no nonce placeholder, so it must come back byte for byte even though it passes through
// the policy step.
constexpr std::string_view kPage =
    "<!doctype html><script type=module src=/assets/app.js></script>";
constexpr CspHash kScriptHashes[] = {
    {CspHashKind::kScript, "'sha256-AAAA'"},
    {CspHashKind::kScript, "'sha256-BBBB'"},
};
// The style hash stands first on purpose of the kind check: each hash must land in the directive
// of its kind, whatever its place in the list.
constexpr CspHash kPageOwn[] = {
    {CspHashKind::kStyle, "'sha256-STYLE'"},
    {CspHashKind::kScript, "'sha256-INLINE'"},
};
constexpr PageHashes kPages[] = {{"/index.html", {}}, {"/about.html", kPageOwn}};

std::string body_text(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

std::optional<std::string> header(const AssetResponse& r, std::string_view name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The policy header as directive -> sources, for checks that do not depend on the order
// of the directives.
std::map<std::string, std::vector<std::string>> parse_policy(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  std::stringstream in(text);
  std::string directive;
  // The blank after each ";" is dropped by the word extraction below, so the names come out bare.
  while (std::getline(in, directive, ';')) {
    std::stringstream words(directive);
    std::string name;
    words >> name;
    std::vector<std::string> sources;
    for (std::string s; words >> s;) sources.push_back(s);
    // emplace refuses a name already present, which turns a repeated directive into a test failure
    // instead of a silent loss.
    EXPECT_TRUE(out.emplace(name, sources).second) << "directive twice: " << name;
  }
  return out;
}

class AssetRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    assets_.add("/index.html", kPage);
    assets_.add("/about.html", "<p>about</p>");
    assets_.add("/docs/index.html", "<p>docs</p>");
    assets_.add("/assets/app.js", "export const x = 1;\n");
    assets_.add("/assets/my file.js", "export const y = 2;\n");
    assets_.add("/assets/app.css", "body{margin:0}");
    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after four characters.
    assets_.add("/fonts/serif.woff2", std::string("wOF2\0\1\2", 7));
  }
  Result<AssetResponse> serve(std::string_view request) {
    // Kept in a member and rebuilt on each call, so it always reflects the current table; the
    // response owns its strings and bytes and does not depend on it.
    provider_ = std::make_unique<AssetProvider>(assets_.provider(kScriptHashes, kPages));
    return serve_asset_request(*provider_, options_, request);
  }

  TestAssets assets_;
  std::unique_ptr<AssetProvider> provider_;
  // The nonce source counts 1, 2, 3 and so on, which keeps results repeatable.
  ServeOptions options_{
      production_csp(), {}, std::string(kPageOrigin), [n = uint64_t{0}]() mutable { return ++n; }};
};

// "/docs//" loses one slash at the end and one at the front, leaving "docs/". The last escapes are
// broken in different ways: "/100%" has no digits, "%zz" has wrong ones and "%4" has one too few.
TEST(RequestAssetName, DropsQueryFragmentAndOneSlashThenDecodes) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/?x=1", "index.html"},
      {"/#top", "index.html"},
      {"/assets/app.js", "assets/app.js"},
      {"/assets/app.js?v=2#f", "assets/app.js"},
      {"/assets/app.js#f?v=2", "assets/app.js"},
      {"/docs/", "docs"},
      {"/docs//", "docs/"},
      {"/assets/my%20file.js", "assets/my file.js"},
      {"/%61ssets/%41pp.js", "assets/App.js"},
      {"/a%2Fb", "a/b"},
      {"/100%", "100%"},
      {"/bad%zz", "bad%zz"},
      {"/bad%4", "bad%4"},
      {"kb", "kb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(request_asset_name(c.in), c.want);
  }
}

// The upper-case "SVG" shows that the extension is compared in lower case. "/LICENSE" has no dot,
// and the dot in "/v1.2/file" belongs to a folder, so both get the default type.
TEST(ContentType, FollowsTheExtension) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app.js", "text/javascript"},
      {"/assets/app.css", "text/css"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/img/logo.SVG", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/data.json", "application/json"},
      {"/LICENSE", "application/octet-stream"},
      {"/v1.2/file", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path), c.want);
  }
}

// "/" and "" become "index.html" and match at the first candidate, while "/kb/settings" fails
// three candidates and reaches the page as the fourth. "/no-such.js" does the same, so a missing
// script is answered with HTML and not with an error.
TEST_F(AssetRequestTest, RootEmptyAndUnknownRoutesGetThePageWithItsPolicy) {
  for (const char* request : {"/", "", "/kb/settings", "/no-such.js", "/?lang=ja", "/chat#x"}) {
    SCOPED_TRACE(request);
    auto r = serve(request);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->path, "/index.html");
    EXPECT_EQ(r->content_type, "text/html");
    EXPECT_EQ(body_text(*r), kPage);
    EXPECT_TRUE(header(*r, "Content-Security-Policy").has_value());
    EXPECT_EQ(header(*r, "Access-Control-Allow-Origin"), "tessaloom://localhost");
  }
}

// "/docs" has no exact asset and no "/docs.html", so its third candidate matches. "/../index.html"
// is not resolved as a parent folder: no asset has that path, and the page is served as the last
// candidate.
TEST_F(AssetRequestTest, MapsPathsHtmlSuffixAndFolderPages) {
  struct Case {
    const char* request;
    const char* path;
  };
  const Case cases[] = {
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js?v=3#frag", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},
      {"/assets/my%20file.js", "/assets/my file.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/index.html", "/index.html"},
      {"/../index.html", "/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = serve(c.request);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->path, c.path);
  }
}

// These bodies bypass the policy step and must equal the stored content, including the zero byte
// of the font.
TEST_F(AssetRequestTest, ScriptsStylesAndFontsCarryNoPolicy) {
  struct Case {
    const char* request;
    const char* type;
    std::string body;
  };
  const Case cases[] = {
      {"/assets/app.js", "text/javascript", "export const x = 1;\n"},
      {"/assets/app.css", "text/css", "body{margin:0}"},
      {"/fonts/serif.woff2", "font/woff2", std::string("wOF2\0\1\2", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = serve(c.request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->content_type, c.type);
    EXPECT_EQ(body_text(*r), c.body);
    EXPECT_FALSE(header(*r, "Content-Security-Policy").has_value());
    EXPECT_EQ(header(*r, "Access-Control-Allow-Origin"), "tessaloom://localhost");
  }
}

TEST_F(AssetRequestTest, PagePolicyAddsTheScriptHashesAndKeepsTheRest) {
  auto r = serve("/");
  ASSERT_TRUE(r.ok());
  const auto policy = parse_policy(*header(*r, "Content-Security-Policy"));
  ASSERT_EQ(policy.size(), 9u);
  // 'self' must appear once: it is added only when missing, and the global hashes follow in table
  // order.
  EXPECT_EQ(policy.at("script-src"),
            (std::vector<std::string>{"'self'", "'sha256-AAAA'", "'sha256-BBBB'"}));
  EXPECT_EQ(policy.at("style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  // No other directive may change, "style-src" included, since the page has neither style hashes
  // nor style placeholders.
  for (const CspDirective& d : production_csp()) {
    if (d.name == "script-src") continue;
    SCOPED_TRACE(d.name);
    EXPECT_EQ(policy.at(d.name), d.sources);
  }
}

// The page's list mixes kinds: of its two hashes the script one goes behind the two global ones,
// and the style one behind the existing style sources.
TEST_F(AssetRequestTest, PageOwnHashesFollowTheGlobalOnesByKind) {
  auto r = serve("/about");
  ASSERT_TRUE(r.ok());
  const auto policy = parse_policy(*header(*r, "Content-Security-Policy"));
  EXPECT_EQ(
      policy.at("script-src"),
      (std::vector<std::string>{"'self'", "'sha256-AAAA'", "'sha256-BBBB'", "'sha256-INLINE'"}));
  EXPECT_EQ(policy.at("style-src"),
            (std::vector<std::string>{"'self'", "'unsafe-inline'", "'sha256-STYLE'"}));
}

// The style element stands between the scripts, yet gets 43: all script placeholders are replaced
// first, taking 41 and 42, and only then the style ones.
TEST(PagePolicy, ReplacesEachPlaceholderWithAFreshNonce) {
  std::string page = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                     "\">a()</script><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                     "\"></style><script nonce=\"" + std::string(kScriptNoncePlaceholder) +
                     "\">b()</script>";
  uint64_t next = 41;
  const CspPolicy policy =
      page_policy({{"default-src", {"'self'"}}}, {}, {}, page, [&] { return next++; });
  EXPECT_EQ(page,
            "<script nonce=\"41\">a()</script><style nonce=\"43\"></style>"
            "<script nonce=\"42\">b()</script>");
  // Both directives were missing: they are created with 'self' first.
  EXPECT_EQ(csp_text(policy),
            "default-src 'self'; script-src 'self' 'nonce-41' 'nonce-42'; "
            "style-src 'self' 'nonce-43'");
}

// The frozen directive keeps 'none', gaining neither 'self' nor the hash, and its placeholder
// remains in the page. "style-src" is not frozen, so it is still created, with 'self' alone
// because the only hash is for scripts.
TEST(PagePolicy, LeavesUnmodifiableDirectivesAndTheirPlaceholders) {
  std::string page = std::string(kScriptNoncePlaceholder);
  const CspHash hashes[] = {{CspHashKind::kScript, "'sha256-X'"}};
  const CspPolicy policy = page_policy({{"script-src", {"'none'"}}}, hashes, {"script-src"}, page,
                                       [] { return uint64_t{7}; });
  EXPECT_EQ(page, kScriptNoncePlaceholder);
  EXPECT_EQ(csp_text(policy), "script-src 'none'; style-src 'self'");
}

// Two equal draws of 64 random bits are possible in principle, but the chance is 1 in 2^64.
TEST(PagePolicy, RandomNoncesDiffer) { EXPECT_NE(random_nonce(), random_nonce()); }

TEST(ServeAssetRequest, FailsWithoutAPageAndOnADamagedStream) {
  TestAssets none;
  none.add("/assets/app.js", "x");
  const AssetProvider without_page = none.provider();
  const ServeOptions options{production_csp(), {}, std::string(kPageOrigin), random_nonce};
  auto missing = serve_asset_request(without_page, options, "/kb");
  ASSERT_FALSE(missing.ok());
  // The error names the requested path and not "/index.html", the last candidate tried.
  EXPECT_EQ(missing.error().message(), "asset_not_found: /kb");

  TestAssets damaged;
  damaged.add_raw("/index.html", {0xff, 0xff, 0xff, 0xff});
  const AssetProvider bad = damaged.provider();
  auto broken = serve_asset_request(bad, options, "/");
  ASSERT_FALSE(broken.ok());
  // rfind from position 0 can only match at the start, so this tests the prefix and leaves the
  // rest of the decoder's message open.
  EXPECT_EQ(broken.error().message().rfind("brotli: ", 0), 0u);
}

TEST(AssetProvider, ExactLookupAndPageHashes) {
  TestAssets t;
  t.add("/index.html", "page");
  t.add("/a.js", "js");
  const AssetProvider p = t.provider(kScriptHashes, kPages);
  EXPECT_TRUE(p.contains("/a.js"));
  // Lookup neither adds the leading "/" nor folds case.
  EXPECT_FALSE(p.contains("a.js"));
  EXPECT_FALSE(p.contains("/A.js"));
  auto missing = p.get("/b.js");
  // An absent asset is a success holding nothing; an error is kept for streams that do not
  // decompress.
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  auto found = p.get("/a.js");
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ(std::string((*found)->begin(), (*found)->end()), "js");
  // The two global hashes count for every page: 2 + 0 for an empty entry, 2 + 2 for "/about.html",
  // and 2 for a page without an entry.
  EXPECT_EQ(p.hashes("/index.html").size(), 2u);
  EXPECT_EQ(p.hashes("/about.html").size(), 4u);
  EXPECT_EQ(p.hashes("/other.html").size(), 2u);
}

}  // namespace
}  // namespace tess::config
