#include "net/proxy.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "net/proxy_commands.h"
#include "net/testing/fake_proxy_inputs.h"

namespace tess::net {
namespace {

using testing::FakeEnvironment;
using testing::FakeSystemProxySource;

TEST(NormalizeProxyUrl, TrimsAndAddsHttpWhenThereIsNoScheme) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"  10.0.0.1:3128  ", "http://10.0.0.1:3128"},
      {"\u3000proxy.corp:80\t", "http://proxy.corp:80"},  // Unicode white space
      {"socks5://gw:1080", "socks5://gw:1080"},
      {"weird://x", "weird://x"},
      {"", "http://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_proxy_url(c.in), c.want);
  }
}

TEST(PreferSocks5h, RewritesOnlyALeadingSocks5Scheme) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"socks5://gw:1080", "socks5h://gw:1080"},
      {"SOCKS5://User:Pw@GW:1080", "socks5h://User:Pw@GW:1080"},
      {"socks5h://gw:1080", "socks5h://gw:1080"},
      {"socks5:/", "socks5:/"},
      {"http://socks5://", "http://socks5://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(prefer_socks5h(c.in), c.want);
  }
}

TEST(RedactProxyUrl, HidesThePasswordAndKeepsTheRest) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"http://alice:s3cret@proxy.corp:8080", "http://alice:***@proxy.corp:8080"},
      {"http://proxy.corp:8080", "http://proxy.corp:8080"},
      {"http://:s3cret@proxy:1", "http://***:***@proxy:1"},
      {"socks5h://bob@proxy:1080", "socks5h://bob:***@proxy:1080"},
      {"http://u:p@ss@proxy:1", "http://u:***@proxy:1"},  // the last "@" ends the user part
      {"u:p@proxy:1", "u:p@proxy:1"},                     // no "://"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redact_proxy_url(c.in), c.want);
  }
}

struct Inputs {
  FakeEnvironment environment;
  FakeSystemProxySource system;
  ProxyResolver resolver{environment, system};
};

TEST(ResolveProxy, UserThenEnvironmentInOrderThenSystem) {
  struct Case {
    const char* label;
    const char* user;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<InternetSettings> registry;
    std::optional<ResolvedProxy> want;
  };
  const auto user = [](const char* url) { return ResolvedProxy{url, ProxySource::kUser, {}}; };
  const auto env = [](const char* url, const char* var) {
    return ResolvedProxy{url, ProxySource::kEnvironment, var};
  };
  const Case cases[] = {
      {"user host and port with blanks",
       "  proxy.corp:3128  ",
       {{"HTTPS_PROXY", "http://e:1"}},
       InternetSettings{1, "reg:1"},
       user("http://proxy.corp:3128")},
      {"user SOCKS5 in capitals", "SOCKS5://Proxy:1080", {}, {}, user("socks5h://Proxy:1080")},
      {"user https scheme", "https://p:443", {}, {}, user("https://p:443")},
      {"user socks4 scheme", "socks4://p:1080", {}, {}, user("socks4://p:1080")},
      {"blank user defers", "   ", {{"HTTPS_PROXY", "e:1"}}, {}, env("http://e:1", "HTTPS_PROXY")},
      {"blank and unset variables are skipped",
       "",
       {{"https_proxy", "   "}, {"ALL_PROXY", "socks5://gw:1080"}, {"http_proxy", "late:1"}},
       {},
       env("socks5h://gw:1080", "ALL_PROXY")},
      {"variable that is not UTF-8 is skipped",
       "",
       {{"HTTPS_PROXY", "\xff\xfe:1"}, {"all_proxy", "a:2"}},
       {},
       env("http://a:2", "all_proxy")},
      {"last variable", "", {{"http_proxy", "h:3"}}, {}, env("http://h:3", "http_proxy")},
      {"environment scheme is not checked",
       "",
       {{"HTTP_PROXY", "ftp://files:21"}},
       {},
       env("ftp://files:21", "HTTP_PROXY")},
      {"environment beats the system",
       "",
       {{"HTTP_PROXY", "e:1"}},
       InternetSettings{1, "reg:1"},
       env("http://e:1", "HTTP_PROXY")},
      {"system registry",
       "",
       {},
       InternetSettings{1, "http=web:80;https=secure:443"},
       ResolvedProxy{"http://secure:443", ProxySource::kWindowsRegistry, {}}},
      {"nothing anywhere", "", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Inputs in;
    for (const auto& [name, value] : c.env) in.environment.set(name, value);
    in.system.settings = c.registry;
    Result<std::optional<ResolvedProxy>> got = resolve_proxy(c.user, in.resolver);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ResolveProxy, WinhttpWhenTheRegistryHasNoProxy) {
  Inputs in;
  in.system.settings = InternetSettings{0, "reg:1"};
  in.system.report = "    Proxy Server(s) :  wh.corp:8080\r\n";
  Result<std::optional<ResolvedProxy>> got = resolve_proxy("", in.resolver);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (ResolvedProxy{"http://wh.corp:8080", ProxySource::kWindowsWinhttp, {}}));
}

TEST(ResolveProxy, RejectsUnsupportedUserSchemesNamingTheProxyWithoutItsPassword) {
  struct Case {
    const char* user;
    const char* want;
  };
  const Case cases[] = {
      {"ftp://proxy:21",
       "proxy_invalid: unsupported proxy scheme in ftp://proxy:21; use http://host:port or "
       "socks5://host:port"},
      {"  ftp://alice:s3cret@proxy:21 ",
       "proxy_invalid: unsupported proxy scheme in ftp://alice:***@proxy:21; use "
       "http://host:port or socks5://host:port"},
      {"socks://p:1",
       "proxy_invalid: unsupported proxy scheme in socks://p:1; use http://host:port or "
       "socks5://host:port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    Inputs in;
    Result<std::optional<ResolvedProxy>> got = resolve_proxy(c.user, in.resolver);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().code(), "proxy_invalid");
    EXPECT_EQ(proxy_description(c.user, in.resolver), c.want);
    EXPECT_EQ(current_proxy_status(c.user, in.resolver).error().message(), c.want);
  }
}

TEST(ResolveProxy, LooksUpTheSystemOnceAndOnlyWhenNeeded) {
  Inputs in;
  in.system.settings = InternetSettings{1, "reg:1"};
  ASSERT_TRUE(resolve_proxy("user:1", in.resolver).ok());
  in.environment.set("HTTPS_PROXY", "e:1");
  ASSERT_TRUE(resolve_proxy("", in.resolver).ok());
  EXPECT_EQ(in.system.settings_reads, 0);

  Inputs concurrent;
  concurrent.system.settings = InternetSettings{0, ""};
  concurrent.system.report = "x.corp:1";
  std::vector<std::thread> threads;
  std::vector<std::optional<ResolvedProxy>> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = resolve_proxy("", concurrent.resolver).value(); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(concurrent.system.settings_reads, 1);
  EXPECT_EQ(concurrent.system.report_runs, 1);
  for (const auto& proxy : seen) {
    ASSERT_TRUE(proxy.has_value());
    EXPECT_EQ(proxy->url, "http://x.corp:1");
  }
  // A later change of the system settings is not seen.
  concurrent.system.report = "y.corp:2";
  EXPECT_EQ(resolve_proxy("", concurrent.resolver).value()->url, "http://x.corp:1");
}

TEST(ResolveProxy, UnusableSystemProxyCountsAsNoneWithOneDiagnostic) {
  Inputs in;
  in.system.settings = InternetSettings{1, "alice:s3cret@bad host:80"};
  ::testing::internal::CaptureStderr();
  Result<std::optional<ResolvedProxy>> first = resolve_proxy("", in.resolver);
  Result<std::optional<ResolvedProxy>> second = resolve_proxy("", in.resolver);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, std::nullopt);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, std::nullopt);
  EXPECT_EQ(stderr_text,
            "proxy: ignoring the system proxy http://alice:***@bad host:80 (windows-registry): "
            "Bad hostname\n");
}

TEST(CurrentProxyStatus, ReportsTheRedactedProxyAndWhereItCameFrom) {
  Inputs none;
  Result<ProxyStatus> off = current_proxy_status("", none.resolver);
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->url, std::nullopt);
  EXPECT_EQ(off->source, "none");
  EXPECT_EQ(off->env_var, std::nullopt);

  Inputs env;
  env.environment.set("HTTPS_PROXY", "http://alice:s3cret@proxy.corp:8080");
  Result<ProxyStatus> from_env = current_proxy_status("", env.resolver);
  ASSERT_TRUE(from_env.ok());
  EXPECT_TRUE(from_env->enabled);
  EXPECT_EQ(from_env->url, "http://alice:***@proxy.corp:8080");
  EXPECT_EQ(from_env->source, "environment");
  EXPECT_EQ(from_env->env_var, "HTTPS_PROXY");

  Result<ProxyStatus> from_user = current_proxy_status("socks5://p:1080", env.resolver);
  ASSERT_TRUE(from_user.ok());
  EXPECT_EQ(from_user->url, "socks5h://p:1080");
  EXPECT_EQ(from_user->source, "user");
  EXPECT_EQ(from_user->env_var, std::nullopt);
}

TEST(ProxyStatusCommand, ReportsAUserProxyRedactedAndRefusesABadScheme) {
  Result<ProxyStatus> user = proxy_status(std::string("socks5://ann:secret@proxy.test:1080"));
  ASSERT_TRUE(user.ok());
  EXPECT_TRUE(user->enabled);
  ASSERT_TRUE(user->url.has_value());
  EXPECT_EQ(user->url->find("secret"), std::string::npos);
  EXPECT_EQ(user->source, "user");

  Result<ProxyStatus> bad = proxy_status(std::string("ftp://proxy.test"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code(), "proxy_invalid");
}

TEST(ProxyDescription, NamesSourceVariableAndRedactedUrl) {
  struct Case {
    const char* label;
    const char* user;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> report;
    const char* want;
  };
  const Case cases[] = {
      {"none", "", {}, {}, "none"},
      {"user", " p:1 ", {}, {}, "user:http://p:1"},
      {"environment",
       "",
       {{"HTTPS_PROXY", "http://u:pw@p:1"}},
       {},
       "environment:HTTPS_PROXY:http://u:***@p:1"},
      {"winhttp", "", {}, "Proxy Server(s) : wh:8080", "windows-winhttp:http://wh:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Inputs in;
    for (const auto& [name, value] : c.env) in.environment.set(name, value);
    in.system.report = c.report;
    EXPECT_EQ(proxy_description(c.user, in.resolver), c.want);
  }
}

}  // namespace
}  // namespace tess::net
