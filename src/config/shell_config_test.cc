#include "config/shell_config.h"

#include <gtest/gtest.h>

#include <string>

#include "config/app_context.h"
#include "wrap/crypto/base64.h"

namespace tess::config {
namespace {

TEST(ShellConfig, ProductAndPackageIdentity) {
  const ShellConfig c = shell_config();
  EXPECT_EQ(c.product.product_name, "Tessaloom");
  EXPECT_EQ(c.product.version, "0.1.19");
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
  const WindowConfig* w = find_window(c, "main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(find_window(c, "other"), nullptr);
  EXPECT_EQ(w->page, "index.html");
  EXPECT_EQ(w->title, "Tessaloom");
  EXPECT_EQ(w->inner_size, (LogicalSize{1440, 900}));
  EXPECT_EQ(w->min_inner_size, (LogicalSize{1180, 720}));
  EXPECT_FALSE(w->max_inner_size.has_value());
  EXPECT_TRUE(w->centered);
  EXPECT_TRUE(w->maximized);
  EXPECT_FALSE(w->decorations);
  EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable);
  EXPECT_EQ(w->background, (Rgba{0xF5, 0xF3, 0xEE, 0xFF}));
  EXPECT_TRUE(w->create && w->visible && w->focus && w->focusable);
  EXPECT_FALSE(w->fullscreen || w->transparent || w->always_on_top || w->always_on_bottom ||
               w->visible_on_all_workspaces || w->content_protected || w->skip_taskbar);
  EXPECT_TRUE(w->shadow && w->drag_drop && w->javascript && w->link_preview && w->general_autofill);
  EXPECT_FALSE(w->zoom_hotkeys || w->browser_extensions || w->incognito || w->https_scheme);
}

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
  const ShellConfig c = shell_config();
  EXPECT_EQ(csp_text(c.security.csp), csp_text(production_csp()));
  EXPECT_EQ(csp_text(c.security.dev_csp), csp_text(development_csp()));
  EXPECT_TRUE(c.security.csp_unmodifiable.empty());
}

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
  EXPECT_EQ(endpoint.substr(endpoint.size() - path.size()), path);

  ASSERT_EQ(c.updater.pubkey.size(), 152u);
  auto file = crypto::base64_decode(c.updater.pubkey);
  ASSERT_TRUE(file.ok());
  const std::string text(file->begin(), file->end());
  ASSERT_EQ(text.size(), 114u);
  ASSERT_EQ(text[56], '\n');
  ASSERT_EQ(text[113], '\n');
  const std::string comment = text.substr(0, 56);
  const std::string key_line = text.substr(57, 56);
  EXPECT_EQ(comment.rfind("untrusted comment: ", 0), 0u);

  auto key = crypto::base64_decode(key_line);
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ((*key)[0], 'E');
  EXPECT_EQ((*key)[1], 'd');
  // The comment names the key id as the hex of the little-endian number.
  std::string id_hex;
  for (int i = 9; i >= 2; --i) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    id_hex += kHex[(*key)[i] >> 4];
    id_hex += kHex[(*key)[i] & 15];
  }
  EXPECT_EQ(comment.substr(40), id_hex);
}

TEST(AppContext, HoldsTheTablesAndTheGivenAssets) {
  static constexpr uint8_t kEmpty[] = {0x06};  // an empty Brotli stream
  static constexpr AssetEntry kAssets[] = {{"/index.html", kEmpty}};
  const AppContext context = build_generated_context(AssetProvider(kAssets, {}, {}));
  EXPECT_EQ(context.config.product.product_name, "Tessaloom");
  EXPECT_EQ(context.package.version, (SemVer{0, 1, 19, "", ""}));
  EXPECT_FALSE(context.default_window_icon.has_value());
  EXPECT_EQ(context.permissions.allowed.size(), 102u);
  EXPECT_EQ(context.assets.size(), 1u);
  auto page = context.assets.get("/index.html");
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page->has_value());
  EXPECT_TRUE((*page)->empty());
}

}  // namespace
}  // namespace tess::config
