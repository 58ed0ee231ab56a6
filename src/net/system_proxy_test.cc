/*
 * Table-driven checks of the steps that turn registry settings or a WinHTTP report into one proxy
 * address, then of the lookup that joins them. The first three tests pass plain values straight
 * into the pure functions. The lookup test drives a fake source whose answers change between calls
 * and whose counter shows whether the report was asked for. The last test calls the real platform
 * source, so its expectation holds for Linux only.
 */
#include "net/system_proxy.h"

#include <gtest/gtest.h>

#include "net/testing/fake_proxy_inputs.h"

namespace tess::net {
namespace {

using Opt = std::optional<std::string>;

TEST(PickProxyEntry, TakesTheFirstTrimmedPartWithThePrefix) {
  struct Case {
    const char* list;
    const char* prefix;
    Opt want;
  };
  const Case cases[] = {
      {"http=a:80;https=b:443", "https=", "b:443"},
      {" https= b:443 ; https=c:1", "https=", "b:443"},  // first wins, both sides trimmed
      {"http=a:80", "https=", std::nullopt},
      {"HTTPS=b:443", "https=", std::nullopt},  // case-sensitive
      {"https=;http=a:80", "https=", ""},       // found, empty
      {"", "http=", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(pick_proxy_entry(c.list, c.prefix), c.want);
  }
}

TEST(SystemProxyRegistry, ChoosesTheHttpsThenHttpEntryOrTheWholeValue) {
  struct Case {
    const char* label;
    std::optional<InternetSettings> settings;
    Opt want;
  };
  // An entry that is found but empty ends the search: "https=;http=web:80" gives nothing instead
  // of falling back to "web:80". With "socks=sox:1080" neither prefix matches, so the whole value
  // is considered and then dropped because it still holds "=".
  const Case cases[] = {
      {"http and https entries", InternetSettings{1, "http=web:80;https=secure:443"}, "secure:443"},
      {"only an http entry", InternetSettings{1, "http=web:80;ftp=files:21"}, "web:80"},
      {"bare host and port", InternetSettings{1, "  proxy.corp:8080  "}, "proxy.corp:8080"},
      {"only a socks entry", InternetSettings{1, "socks=sox:1080"}, std::nullopt},
      {"disabled", InternetSettings{0, "proxy.corp:8080"}, std::nullopt},
      {"enable unreadable", InternetSettings{std::nullopt, "proxy.corp:8080"}, std::nullopt},
      {"server unreadable", InternetSettings{1, std::nullopt}, std::nullopt},
      {"blank server", InternetSettings{1, "   "}, std::nullopt},
      {"empty https entry", InternetSettings{1, "https=;http=web:80"}, std::nullopt},
      {"key cannot be opened", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(system_proxy_registry(c.settings), c.want);
  }
}

// The only "host:port" word here is "proxy.corp:8080"; the lone ":" separators have neither host
// nor digits. The lookup test uses the same report.
constexpr const char* kWinhttpProxy =
    "\r\nCurrent WinHTTP proxy settings:\r\n\r\n"
    "    Proxy Server(s) :  proxy.corp:8080\r\n"
    "    Bypass List     :  (none)\r\n\r\n";

TEST(SystemProxyNetsh, TakesTheLastHostAndPortWordUnlessDirect) {
  struct Case {
    const char* label;
    Opt report;
    Opt want;
  };
  // The check for a direct connection outranks the word search, otherwise "a:1" in the capitals
  // row would be returned. The per-scheme list has no blank inside, so it counts as one word and
  // is refused as a whole. Quotes, brackets and the semicolon around a word are trimmed before it
  // is judged.
  const Case cases[] = {
      {"proxy line", kWinhttpProxy, "proxy.corp:8080"},
      {"direct, English",
       "Current WinHTTP proxy settings:\r\n\r\n    Direct access (no proxy server).\r\n",
       std::nullopt},
      {"direct, English in capitals", "    DIRECT ACCESS (no proxy server). a:1", std::nullopt},
      {"direct, Chinese",
       "当前的 WinHTTP 代理服务器设置:\r\n\r\n    直接访问(没有代理服务器)。\r\n", std::nullopt},
      {"per-scheme entries in one word", "    Proxy Server(s) :  http=web:80;https=secure:443\r\n",
       std::nullopt},
      {"quoted and parenthesised", "Proxy Server(s) : (\"proxy.corp:3128\");", "proxy.corp:3128"},
      {"last candidate wins", "first.host:1 then second.host:2", "second.host:2"},
      {"a URL word is skipped", "http://web:80 plain:81", "plain:81"},
      {"port must be digits", "host:80a host:", std::nullopt},
      {"invalid UTF-8 is replaced, not fatal", "\xff\xfe proxy.corp:8080 \xc3", "proxy.corp:8080"},
      {"command could not start", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(system_proxy_netsh(c.report), c.want);
  }
}

TEST(LookupSystemProxy, PrefersTheRegistryThenWinhttp) {
  testing::FakeSystemProxySource source;
  source.settings = InternetSettings{1, "https=reg:443"};
  source.report = kWinhttpProxy;
  EXPECT_EQ(lookup_system_proxy(source), (SystemProxy{"reg:443", ProxySource::kWindowsRegistry}));
  // A registry hit must end the lookup before the report is requested, since on a real system that
  // means starting a process.
  EXPECT_EQ(source.report_runs, 0);

  // The server value is unchanged and only the enable flag drops to 0, so the move to WinHTTP
  // comes from the flag alone.
  source.settings = InternetSettings{0, "https=reg:443"};
  EXPECT_EQ(lookup_system_proxy(source),
            (SystemProxy{"proxy.corp:8080", ProxySource::kWindowsWinhttp}));

  // The settings are still the disabled ones from the step before, so now neither place yields an
  // address.
  source.report = std::nullopt;
  EXPECT_EQ(lookup_system_proxy(source), std::nullopt);
}

TEST(PlatformSystemProxySource, ReportsNothingOnLinux) {
  // The result is dereferenced unchecked: the factory has to return an object even where there is
  // no system proxy.
  const std::unique_ptr<SystemProxySource> source = platform_system_proxy_source();
  EXPECT_FALSE(source->internet_settings().has_value());
  EXPECT_FALSE(source->winhttp_report().has_value());
}

}  // namespace
}  // namespace tess::net
