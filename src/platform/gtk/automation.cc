// The window under WebDriver: started with --automation, the web context accepts an
// automation session (WebKitWebDriver connects through the inspector server it names in
// WEBKIT_INSPECTOR_SERVER) and hands it the one main web view instead of opening another.
// Native dialogs lie outside the page, so under automation they are answered from a file
// of scripted answers named by TESSALOOM_DIALOG_ANSWERS; without --automation that
// variable is never read.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/diag.h"
#include "platform/gtk/g_handle.h"
#include "platform/gtk/gtk_impl.h"
#include "platform/gtk/page_call.h"

namespace tess::platform::gtk {
namespace {

constexpr const char* kDialogAnswersEnv = "TESSALOOM_DIALOG_ANSWERS";

WebKitWebView* on_create_web_view(WebKitAutomationSession* /*session*/, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // The session takes a reference of its own on the view it is handed.
  return impl->view;
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                           gpointer data) {
  const ApplicationInfoRef info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "Tessaloom");
  webkit_application_info_set_version(info.get(), webkit_get_major_version(),
                                      webkit_get_minor_version(), webkit_get_micro_version());
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void enable_automation(GtkShell::Impl& impl) {
  webkit_web_context_set_automation_allowed(impl.web_context.get(), TRUE);
  g_signal_connect(impl.web_context.get(), "automation-started", G_CALLBACK(on_automation_started),
                   &impl);
}

std::optional<std::vector<std::filesystem::path>> scripted_dialog_answer() {
  const char* file = std::getenv(kDialogAnswersEnv);
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  Result<ScriptedAnswers> answers = take_scripted_answer(text.str());
  if (!answers.ok()) {
    diag("shell", "scripted dialog answers: " + answers.error().message());
    return std::nullopt;
  }
  // The rest stays for the next dialog.
  std::ofstream out(file, std::ios::trunc);
  out << answers->rest;
  return std::move(answers->paths);
}

}  // namespace tess::platform::gtk
