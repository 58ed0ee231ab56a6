#include "platform/gtk/gtk_shell.h"

#include <glib-unix.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/json.h"
#include "config/shell_config.h"
#include "platform/gtk/first_paint.h"
#include "platform/gtk/gtk_impl.h"
#include "platform/gtk/page_call.h"
#include "platform/os/open_target.h"

namespace tess::platform::gtk {
namespace {

constexpr const char* kChannelName = "tessaloom";

// The reply of one message and the script context its value is made in (the program
// makes no context of its own: one in the UI process keeps the view from loading). Drops
// its references on the main thread only; a reply still held when the main loop has ended
// belongs to a page that is gone, and the process is about to exit.
struct ReplyRef {
  ScriptReplyRef reply;
  GObjectRef<JSCContext> js;
  std::shared_ptr<MainQueue> queue;
  ReplyRef(WebKitScriptMessageReply* r, JSCContext* context, std::shared_ptr<MainQueue> q)
      : reply(webkit_script_message_reply_ref(r)),
        js(JSC_CONTEXT(g_object_ref(context))),
        queue(std::move(q)) {}
  ReplyRef(const ReplyRef&) = delete;
  ReplyRef& operator=(const ReplyRef&) = delete;
  ~ReplyRef() {
    if (queue->on_main_thread()) return;
    // Off the main thread the references are left to the exiting process.
    (void)reply.release();
    (void)js.release();
  }
};

// Runs `fn` on the main thread and waits for its outcome; fails once the loop has ended.
template <typename T, typename F>
Result<T> on_main(GtkShell::Impl& impl, F fn) {
  if (impl.queue->on_main_thread()) return fn();
  auto pending = std::make_shared<Pending<Result<T>>>();
  std::future<Result<T>> outcome = pending->promise.get_future();
  impl.queue->post([pending, fn] { pending->settle(fn()); },
                   [pending] { pending->settle(Error::text(std::string(kWindowGone))); });
  return outcome.get();
}

Status on_main_status(GtkShell::Impl& impl, const std::function<Status()>& fn) {
  Result<bool> r = on_main<bool>(impl, [fn]() -> Result<bool> {
    Status s = fn();
    if (!s.ok()) return std::move(s).error();
    return true;
  });
  if (!r.ok()) return std::move(r).error();
  return ok_status();
}

Status window_missing() { return Error::text(std::string(kWindowGone)); }

// Signal handlers. `data` is the Impl, which outlives the widgets.

void on_window_destroy(GtkWidget* /*widget*/, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  impl->window = nullptr;
  impl->view = nullptr;
  if (impl->in_loop) gtk_main_quit();
}

gboolean on_focus_in(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (impl->options.on_focus) impl->options.on_focus(true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (impl->options.on_focus) impl->options.on_focus(false);
  return FALSE;
}

gboolean on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->on_page_message(value, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*data*/) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri != nullptr ? uri : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  switch (navigation_for(target, webkit_navigation_action_is_user_gesture(action) != FALSE)) {
    case Navigation::kAllow:
      // A page of the program opens in the one window, never in a second one.
      if (!new_window) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      break;
    case Navigation::kOpenExternally:
      if (Status opened = open_with_default_handler(target); !opened.ok()) {
        diag("shell", "cannot open link: " + opened.error().message());
      }
      break;
    case Navigation::kBlock:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
  // A reloaded page registers its listeners anew.
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkShell::Impl*>(data)->listened.clear();
}

gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, gchar* uri,
                        GError* error, gpointer /*data*/) {
  diag("shell", std::string("the page failed to load: ") + (uri != nullptr ? uri : "") + ": " +
                    (error != nullptr ? error->message : "unknown error"));
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer /*data*/) {
  diag("shell", reason == WEBKIT_WEB_PROCESS_CRASHED
                    ? "the page's process crashed; reloading the page"
                    : "the page's process ran out of memory; reloading the page");
  webkit_web_view_reload(view);
}

// window.close() of the page, or a WebDriver session closing its browsing context.
void on_view_close(WebKitWebView* /*view*/, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->close_after_queued_calls();
}

// The window manager's close (and gtk_window_close): the same close as the page's own.
gboolean on_delete_event(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->close_after_queued_calls();
  return TRUE;
}

gboolean on_quit_signal(gpointer data) {
  static_cast<GtkShell*>(data)->request_quit();
  return G_SOURCE_CONTINUE;
}

void apply_window_config(GtkWindow* window, const config::WindowConfig& w) {
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(w.inner_size.width),
                              static_cast<int>(w.inner_size.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(w.min_inner_size.width);
  hints.min_height = static_cast<int>(w.min_inner_size.height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (w.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, w.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, w.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(window, w.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(window, w.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(window, w.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, w.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, w.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, w.focus ? TRUE : FALSE);
  if (w.visible_on_all_workspaces) gtk_window_stick(window);
  if (w.maximized) gtk_window_maximize(window);
  if (w.fullscreen) gtk_window_fullscreen(window);

  // The colour shows before the page paints its first frame.
  char css[96];
  g_snprintf(css, sizeof css, "window { background-color: #%02X%02X%02X; }", w.background.red,
             w.background.green, w.background.blue);
  const GObjectRef<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The page learns the system's language from navigator.language, which the web view takes
// from the C library's locale: a language whose locale is not installed reads as English.
// The languages the environment names (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) are handed to
// the view as they are, so that a first start can offer the person's own language.
void prefer_system_languages(WebKitWebContext* context) {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string tag(*name);
    // "C" and the forms with a codeset or modifier ("zh_CN.UTF-8", "sr@latin") add nothing.
    if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    tags.push_back(std::move(tag));
  }
  if (tags.empty()) return;
  std::vector<const gchar*> list;
  list.reserve(tags.size() + 1);
  for (const std::string& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

WebKitWebView* make_web_view(GtkShell::Impl& impl, const config::WindowConfig& w) {
  impl.web_context.reset(webkit_web_context_new());
  prefer_system_languages(impl.web_context.get());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context.get());
  const std::string scheme(config::kPageScheme);
  // Secure and CORS-enabled, so that module scripts load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  register_asset_scheme(impl.web_context.get(), *impl.options.context, impl.serve);

  impl.content.reset(webkit_user_content_manager_new());
  g_signal_connect(impl.content.get(), "script-message-with-reply-received::tessaloom",
                   G_CALLBACK(on_script_message), &impl);
  // In a world of its own, reached only through the bridge of the top frame (page_call.h).
  webkit_user_content_manager_register_script_message_handler_with_reply(
      impl.content.get(), kChannelName, kChannelWorld);
  const std::string own_pages = channel_page_pattern();
  const char* const allowed[] = {own_pages.c_str(), nullptr};
  const UserScriptRef bridge(webkit_user_script_new_for_world(
      kChannelBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, allowed, nullptr));
  webkit_user_content_manager_add_script(impl.content.get(), bridge.get());

  const GObjectRef<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), w.javascript ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // The page's console goes to standard output while calls are logged.
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings.get(), impl.options.log_calls ? TRUE : FALSE);

  if (impl.options.automation) enable_automation(impl);
  // Only a view made for automation can be handed to a WebDriver session.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context.get(),
                   "user-content-manager", impl.content.get(), "settings", settings.get(),
                   "is-controlled-by-automation", impl.options.automation ? TRUE : FALSE, nullptr));
  const GdkRGBA background{w.background.red / 255.0, w.background.green / 255.0,
                           w.background.blue / 255.0, w.background.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &impl);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &impl);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &impl);
  watch_first_paint(view);
  return view;
}

}  // namespace

// ---- the command channel ----

void GtkShell::Impl::send_reply(WebKitScriptMessageReply* reply, JSCContext* js,
                                const InvokeAnswer& answer) {
  const std::string text = answer_text(answer);
  const GObjectRef<JSCValue> value(jsc_value_new_string(js, text.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

void GtkShell::Impl::on_page_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto held = std::make_shared<ReplyRef>(reply, jsc_value_get_context(value), queue);
  std::string name = "?";
  Result<PageCall> parsed = Error::text("invalid_message: a call is a JSON text");
  if (jsc_value_is_string(value)) {
    const GCharPtr text(jsc_value_to_string(value));
    parsed = parse_page_call(text != nullptr ? text.get() : "");
  }
  if (parsed.ok()) name = parsed->name;

  // One-shot: the answer may come from any thread and is sent on the main thread.
  // The sink holds the queue, not the shell: a late answer finds the queue closed and is
  // dropped. The job itself only runs while the loop, and so this Impl, is alive.
  InvokeResponder responder(
      [this, q = queue, held, name, log = options.log_calls](InvokeAnswer answer) mutable {
        std::shared_ptr<ReplyRef> mine = std::move(held);
        q->post([this, mine, answer = std::move(answer), name, log] {
          send_reply(mine->reply.get(), mine->js.get(), answer);
          if (log) diag("shell", "answered " + name + (answer.ok ? " ok" : " err"));
        });
      });
  if (!parsed.ok()) {
    responder.reject(parsed.error().message());
    return;
  }

  // The top frame's address: no other frame reaches the channel (page_call.h).
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  const config::CallSite site{std::string(config::kMainWindowLabel),
                              std::string(config::kMainWindowLabel),
                              page_origin(uri != nullptr ? uri : "")};
  if (Status allowed = config::check_call(options.context->permissions, name, site);
      !allowed.ok()) {
    responder.reject(allowed.error().message());
    return;
  }
  Invoke call{std::move(parsed->name), std::move(parsed->payload), std::move(responder)};
  if (config::is_shell_operation(call.name)) {
    run_operation(std::move(call));
    return;
  }
  // The program's commands run off the main thread, in order; a call that cannot be queued
  // any more (the window is closing) is dropped, and its responder rejects it as it goes.
  auto owned = std::make_shared<Invoke>(std::move(call));
  if (commands == nullptr) return;
  commands->post([this, owned] {
    if (!options.on_command || !options.on_command(*shell, *owned)) {
      owned->responder.reject(command_not_found(owned->name));
    }
  });
}

void GtkShell::Impl::close_after_queued_calls() {
  if (window == nullptr) return;
  gtk_widget_hide(window);
  const uint64_t ticket = ++last_close_ticket;
  close_ticket = ticket;
  const auto destroy = [this, ticket] {
    if (window != nullptr && close_ticket == ticket) gtk_widget_destroy(window);
  };
  // The command thread gets to the close after the calls before it have run to their end;
  // the window goes on the main thread. Without a command thread to wait for, it goes now.
  const bool queued =
      commands != nullptr && commands->post([q = queue, destroy] { (void)q->post(destroy); });
  if (!queued) destroy();
}

void GtkShell::Impl::deliver_event(std::string_view name, const std::string& payload_json) {
  if (view == nullptr || listened.find(name) == listened.end()) return;
  const std::string script = event_script(name, payload_json);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- GtkShell ----

GtkShell::GtkShell(GtkShellOptions options)
    : runtime_(options.runtime), impl_(std::make_unique<Impl>()) {
  impl_->shell = this;
  impl_->queue = std::make_shared<MainQueue>();
  impl_->serve = config::ServeOptions{
      .policy = options.context->config.security.csp,
      .unmodifiable = options.context->config.security.csp_unmodifiable,
      .origin = std::string(config::kPageOrigin),
      .nonce = config::random_nonce,
  };
  impl_->options = std::move(options);
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(GtkShellOptions options) {
  if (options.context == nullptr || options.runtime == nullptr) {
    return Error::text("the desktop shell needs its context and runtime");
  }
  const config::WindowConfig* w =
      config::find_window(options.context->config, config::kMainWindowLabel);
  if (w == nullptr) return Error::text("the configuration has no window \"main\"");
  const config::WindowConfig window_config = *w;

  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(options)));
  Impl& impl = *shell->impl_;

  impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(impl.window, window_config.label.c_str());
  apply_window_config(GTK_WINDOW(impl.window), window_config);
  g_signal_connect(impl.window, "destroy", G_CALLBACK(on_window_destroy), &impl);
  g_signal_connect(impl.window, "delete-event", G_CALLBACK(on_delete_event), &impl);
  g_signal_connect(impl.window, "focus-in-event", G_CALLBACK(on_focus_in), &impl);
  g_signal_connect(impl.window, "focus-out-event", G_CALLBACK(on_focus_out), &impl);

  impl.view = make_web_view(impl, window_config);
  connect_file_drop(impl);
  build_window_frame(impl, GTK_WIDGET(impl.view));
  impl.commands = std::make_unique<CommandThread>();
  const std::string page = std::string(config::kPageOrigin) + "/" + window_config.page;
  webkit_web_view_load_uri(impl.view, page.c_str());
  if (window_config.visible) gtk_widget_show_all(impl.window);
  return shell;
}

GtkShell::~GtkShell() {
  impl_->queue->close();
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
}

void GtkShell::run() {
  const guint term = g_unix_signal_add(SIGTERM, on_quit_signal, this);
  const guint intr = g_unix_signal_add(SIGINT, on_quit_signal, this);
  if (impl_->window != nullptr) {
    impl_->in_loop = true;
    gtk_main();
    impl_->in_loop = false;
  }
  g_source_remove(term);
  g_source_remove(intr);
  impl_->queue->close();
  for (auto& abandon : impl_->abandon_on_close) abandon();
  impl_->abandon_on_close.clear();
  // No command runs once the loop is over; one still running is waited for.
  impl_->commands.reset();
}

void GtkShell::request_quit() {
  impl_->queue->post([impl = impl_.get()] { impl->close_after_queued_calls(); });
}

bool GtkShell::post(std::function<void()> job) { return impl_->queue->post(std::move(job)); }

Status GtkShell::send_event(std::string_view name, std::string payload_json) {
  const bool queued =
      impl_->queue->post([impl = impl_.get(), event = std::string(name),
                          json = std::move(payload_json)] { impl->deliver_event(event, json); });
  if (!queued) return Error::text(std::string(kWindowGone));
  return ok_status();
}

Result<std::filesystem::path> GtkShell::resolve_resource_dir(std::string_view relative) {
  const std::filesystem::path& root = impl_->options.resource_dir;
  if (root.empty()) return Error::text("no resource folder is known");
  const std::filesystem::path rel(relative);
  if (rel.is_absolute() || rel.has_root_name()) {
    return Error::text("resource path must be relative: " + std::string(relative));
  }
  for (const auto& part : rel) {
    if (part == "..") {
      return Error::text("resource path leaves the resource folder: " + std::string(relative));
    }
  }
  return (root / rel).lexically_normal();
}

Status GtkShell::show_main_window() {
  return on_main_status(*impl_, [impl = impl_.get()]() -> Status {
    if (impl->window == nullptr) return window_missing();
    impl->keep_open();
    gtk_widget_show(impl->window);
    return ok_status();
  });
}

Status GtkShell::focus_main_window() {
  return on_main_status(*impl_, [impl = impl_.get()]() -> Status {
    if (impl->window == nullptr) return window_missing();
    impl->keep_open();
    gtk_window_present(GTK_WINDOW(impl->window));
    return ok_status();
  });
}

Status GtkShell::unminimize_main_window() {
  return on_main_status(*impl_, [impl = impl_.get()]() -> Status {
    if (impl->window == nullptr) return window_missing();
    gtk_window_deiconify(GTK_WINDOW(impl->window));
    return ok_status();
  });
}

Status GtkShell::set_main_window_icon(const IconSource& png) {
  const std::span<const uint8_t> drawn = png();
  std::vector<uint8_t> bytes(drawn.begin(), drawn.end());
  return on_main_status(*impl_, [impl = impl_.get(), bytes]() -> Status {
    if (impl->window == nullptr) return window_missing();
    const GObjectRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GError* raw_error = nullptr;
    const bool loaded =
        gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw_error) &&
        gdk_pixbuf_loader_close(loader.get(), &raw_error);
    const GErrorPtr error(raw_error);
    if (!loaded) {
      // Closing an unclosed loader after a failed write only reports the same failure.
      gdk_pixbuf_loader_close(loader.get(), nullptr);
      return Error::text(error != nullptr ? error->message : "the icon cannot be decoded");
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (pixbuf == nullptr) return Error::text("the icon cannot be decoded");
    gtk_window_set_icon(GTK_WINDOW(impl->window), pixbuf);
    return ok_status();
  });
}

// Waits on another thread for a dialog of the main thread; settled with an error when the
// loop ends first.
template <typename T>
Result<T> wait_for_dialog(GtkShell::Impl& impl,
                          const std::function<void(std::function<void(T)>)>& show) {
  auto pending = std::make_shared<Pending<Result<T>>>();
  std::future<Result<T>> outcome = pending->promise.get_future();
  const auto gone = [pending] {
    pending->settle(Error::coded("dialog_unavailable", std::string(kWindowGone)));
  };
  impl.queue->post(
      [&impl, pending, show, gone] {
        impl.abandon_on_close.push_back(gone);
        show([pending](T value) { pending->settle(std::move(value)); });
      },
      gone);
  return outcome.get();
}

// On the main thread a dialog runs its own nested loop until answered.
template <typename T>
Result<T> run_dialog_here(const std::function<void(std::function<void(T)>)>& show) {
  const GMainLoopRef loop(g_main_loop_new(nullptr, FALSE));
  std::optional<T> answer;
  show([&answer, loop = loop.get()](T value) {
    answer = std::move(value);
    g_main_loop_quit(loop);
  });
  if (!answer) g_main_loop_run(loop.get());
  return std::move(*answer);
}

Result<bool> GtkShell::message_dialog(const MessageDialog& dialog) {
  Impl& impl = *impl_;
  const std::function<void(std::function<void(bool)>)> show = [&impl, dialog](auto done) {
    show_message_dialog(impl.window != nullptr ? GTK_WINDOW(impl.window) : nullptr, dialog,
                        std::move(done));
  };
  if (impl.queue->on_main_thread()) return run_dialog_here<bool>(show);
  return wait_for_dialog<bool>(impl, show);
}

Result<std::vector<std::filesystem::path>> GtkShell::file_dialog(const FileDialog& dialog) {
  using Paths = std::vector<std::filesystem::path>;
  Impl& impl = *impl_;
  const std::function<void(std::function<void(Paths)>)> show = [&impl, dialog](auto done) {
    open_file_dialog(impl, dialog, std::move(done));
  };
  if (impl.queue->on_main_thread()) return run_dialog_here<Paths>(show);
  return wait_for_dialog<Paths>(impl, show);
}

std::optional<std::filesystem::path> shell_app_data_dir(std::string_view identifier) {
  const char* data = g_get_user_data_dir();
  if (data == nullptr || *data == '\0') return std::nullopt;
  return std::filesystem::path(data) / std::string(identifier);
}

}  // namespace tess::platform::gtk
