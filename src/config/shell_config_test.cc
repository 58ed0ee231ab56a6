/*
 * Pins the shell's constant configuration value by value, so that a changed setting has to be
 * changed here on purpose as well. Most tests build a fresh configuration and compare its fields
 * or the rendered policy text. The rest check the version parser in both directions and that the
 * application context carries the same configuration, the permission table and the assets it was
 * given.
 */
#include "config/shell_config.h"

#include <gtest/gtest.h>

#include <string>

#include "config/app_context.h"
#include "wrap/crypto/base64.h"

namespace tess::config {
namespace {

// The version appears twice, as raw text in the product settings and as parsed numbers in the
// package identity. A new release must change both expectations, and the one in the AppContext
// test.
TEST(ShellConfig, ProductAndPackageIdentity) {
  const ShellConfig c = shell_config();
  EXPECT_EQ(c.product.product_name, "Tessaloom");
  EXPECT_EQ(c.product.version, "0.1.19");
  // Checks the identifier by its length and by the presence of a dot instead of spelling it out.
  EXPECT_EQ(c.product.identifier.size(), 20u);
  EXPECT_EQ(c.product.identifier.find('.') != std::string::npos, true);
  EXPECT_FALSE(c.product.main_binary_name.has_value());

  const PackageInfo p = package_info();
  EXPECT_EQ(p.display_name, "Tessaloom");
  EXPECT_EQ(p.version, (SemVer{0, 1, 19, "", ""}));
  EXPECT_EQ(p.authors, "Tessaloom");
  EXPECT_EQ(p.description, "Tessaloom local-first knowledge agent");
  EXPECT_EQ(p.package_name, "tessaloom");
}

TEST(ShellConfig, OneFramelessMaximisedMainWindow) {
  const ShellConfig c = shell_config();
  ASSERT_EQ(c.windows.size(), 1u);
  // The pointer leads into c, which therefore has to stay alive for the rest of the test.
  const WindowConfig* w = find_window(c, "main");
  ASSERT_NE(w, nullptr);
  // An unknown label gives null, not the first window.
  EXPECT_EQ(find_window(c, "other"), nullptr);
  EXPECT_EQ(w->page, "index.html");
  EXPECT_EQ(w->title, "Tessaloom");
  EXPECT_EQ(w->inner_size, (LogicalSize{1440, 900}));
  EXPECT_EQ(w->min_inner_size, (LogicalSize{1180, 720}));
  EXPECT_FALSE(w->max_inner_size.has_value());
  EXPECT_TRUE(w->centered);
  EXPECT_TRUE(w->maximized);
  EXPECT_FALSE(w->decorations);
  // Joined conditions keep the list short, but a failure does not tell which flag was wrong.
  EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable);
  // The same colour as the decimal 245, 243, 238, 255 in the configuration.
  EXPECT_EQ(w->background, (Rgba{0xF5, 0xF3, 0xEE, 0xFF}));
  EXPECT_TRUE(w->create && w->visible && w->focus && w->focusable);
  EXPECT_FALSE(w->fullscreen || w->transparent || w->always_on_top || w->always_on_bottom ||
               w->visible_on_all_workspaces || w->content_protected || w->skip_taskbar);
  EXPECT_TRUE(w->shadow && w->drag_drop && w->javascript && w->link_preview && w->general_autofill);
  EXPECT_FALSE(w->zoom_hotkeys || w->browser_extensions || w->incognito || w->https_scheme);
}

// Compares rendered text, so the order of directives, the order of sources and the separators all
// count.
TEST(ShellConfig, PoliciesByteForByte) {
  EXPECT_EQ(csp_text(production_csp()),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; img-src 'self' data: blob: asset: http://asset.localhost; "
            "connect-src 'self' ipc: http://ipc.localhost https: http:; object-src 'none'; "
            "base-uri 'self'; frame-ancestors 'none'");
  EXPECT_EQ(csp_text(development_csp()),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "img-src 'self' data: blob:; connect-src 'self' ipc: http://ipc.localhost https: "
            "http://localhost:* http://127.0.0.1:* ws://localhost:* ws://127.0.0.1:*");
  // Guards against the two policies being swapped or altered on their way into the configuration.
  const ShellConfig c = shell_config();
  EXPECT_EQ(csp_text(c.security.csp), csp_text(production_csp()));
  EXPECT_EQ(csp_text(c.security.dev_csp), csp_text(development_csp()));
  EXPECT_TRUE(c.security.csp_unmodifiable.empty());
}

// The switches are expected off and the lists empty, so turning on a shell feature fails here
// first.
TEST(ShellConfig, SecurityBuildAndBundleSettings) {
  const ShellConfig c = shell_config();
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol);
  EXPECT_TRUE(c.security.asset_protocol_scope.empty());
  EXPECT_FALSE(c.security.isolation_frame);
  EXPECT_TRUE(c.security.capabilities.empty());
  EXPECT_FALSE(c.security.global_interface_object);
  EXPECT_FALSE(c.security.tray_icon);
  EXPECT_EQ(c.build.dev_url, "http://127.0.0.1:1420/");
  EXPECT_FALSE(c.build.remove_unused_commands);
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
}

TEST(ShellConfig, UpdaterEndpointAndMinisignKey) {
  const ShellConfig c = shell_config();
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  const std::string& endpoint = c.updater.endpoints[0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  const std::string path = "/api/v1/updates/{{target}}/{{arch}}/{{current_version}}";
  // Compares only the end of the endpoint. It must be at least as long as this path, or the
  // unsigned subtraction wraps and substr throws.
  EXPECT_EQ(endpoint.substr(endpoint.size() - path.size()), path);

  // The release key is a build setting, empty unless the build was given one; when given,
  // it is a minisign public key file: a comment line and the Base64 of "Ed", the key id and
  // the 32-byte key.
  if (c.updater.pubkey.empty()) return;
  // The key is Base64 twice over: the outer layer wraps the whole key file, and its second line is
  // Base64 again.
  auto file = crypto::base64_decode(c.updater.pubkey);
  ASSERT_TRUE(file.ok());
  const std::string text(file->begin(), file->end());
  const size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(text.rfind("untrusted comment: ", 0), 0u);
  std::string key_line = text.substr(first_end + 1);
  // The line break that ends the file is removed first, so that the decoder gets the Base64 text
  // alone.
  if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
  auto key = crypto::base64_decode(key_line);
  ASSERT_TRUE(key.ok());
  // 42 bytes are the 2 of "Ed", 8 of key id and 32 of key.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ((*key)[0], 'E');
  EXPECT_EQ((*key)[1], 'd');
}

// Accepted texts must also come back unchanged from semver_text, so each of those rows tests both
// functions.
TEST(SemVer, ParsesAndWritesBackTheVersionForms) {
  struct Case {
    std::string text;
    std::optional<SemVer> parsed;
  };
  // The rejected forms fail at different steps: "1.2" lacks a second dot, "1..3" has an empty
  // part, "v1.2.3" does not start with a digit and "1.2.3-" has an empty pre-release.
  const Case cases[] = {
      {"0.1.19", SemVer{0, 1, 19, "", ""}},
      {"1.2.3-rc.1+build.7", SemVer{1, 2, 3, "rc.1", "build.7"}},
      {"10.0.0+meta", SemVer{10, 0, 0, "", "meta"}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_semver(c.text), c.parsed);
    // Rejected texts have no value to write back.
    if (c.parsed) {
      EXPECT_EQ(semver_text(*c.parsed), c.text);
    }
  }
}

TEST(AppContext, HoldsTheTablesAndTheGivenAssets) {
  static constexpr uint8_t kEmpty[] = {0x06};  // an empty Brotli stream
  // Static storage keeps the table and its bytes alive for the whole test, whether or not the
  // provider copies them.
  static constexpr AssetEntry kAssets[] = {{"/index.html", kEmpty}};
  const AppContext context = build_generated_context(AssetProvider(kAssets, {}, {}));
  EXPECT_EQ(context.config.product.product_name, "Tessaloom");
  EXPECT_EQ(context.package.version, (SemVer{0, 1, 19, "", ""}));
  EXPECT_FALSE(context.default_window_icon.has_value());
  EXPECT_EQ(context.permissions.allowed.size(), 102u);
  EXPECT_EQ(context.assets.size(), 1u);
  auto page = context.assets.get("/index.html");
  // Two layers are checked before the content: that the lookup did not fail, and that the asset
  // exists.
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page->has_value());
  // The stored stream is one byte long but the page must be empty, so get has to return decoded
  // content and not the stored bytes.
  EXPECT_TRUE((*page)->empty());
}

}  // namespace
}  // namespace tess::config
