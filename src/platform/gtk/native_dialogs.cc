// Native dialogs: GtkFileChooserNative for open, folder and save (the desktop portal's
// chooser where one runs) and GtkMessageDialog for messages.
#include <cctype>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/g_handle.h"
#include "platform/gtk/gtk_impl.h"

namespace tess::platform::gtk {
namespace {

// Carries the caller's callback through the signal's untyped data pointer; the response handler
// takes it back into a unique_ptr.
struct FileJob {
  std::function<void(std::vector<std::filesystem::path>)> done;
};

struct MessageJob {
  std::function<void(bool)> done;
};

// GTK 3 patterns are case-sensitive; "pdf" also matches "PDF" and "Pdf".
std::string any_case_pattern(std::string_view extension) {
  // Each letter becomes a two-case set and other characters stay as they are: "mp3" gives
  // "*.[mM][pP]3".
  std::string pattern = "*.";
  for (const char c : extension) {
    // std::isalpha and its relatives are undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Any response other than accept leaves `paths` empty, so the callback sees a cancelled dialog as
// an empty list.
void on_file_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<FileJob> job(static_cast<FileJob*>(data));
  std::vector<std::filesystem::path> paths;
  {
    // The dialog goes before the answer is handed on.
    const GObjectRef<GtkNativeDialog> owned(native);
    if (response == GTK_RESPONSE_ACCEPT) {
      // GTK hands over both the list and its strings, so the names are copied into `paths` while
      // `files` still holds them.
      const GStringList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native)));
      for (GSList* it = files.get(); it != nullptr; it = it->next) {
        paths.emplace_back(static_cast<const char*>(it->data));
      }
    }
  }
  job->done(std::move(paths));
}

// Closing the box without pressing a button arrives as a different response and so counts as
// false, even when OK is the only button. The box is destroyed first, so the callback does not run
// with a modal dialog still up.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  job->done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

}  // namespace

// Returns once the dialog is shown; the answer reaches `done` later, from the main loop. `dialog`
// is read only before the return, so it need not outlive the call.
void show_file_dialog(GtkWindow* parent, const FileDialog& dialog,
                      std::function<void(std::vector<std::filesystem::path>)> done) {
  // These defaults serve both open kinds, which differ only in the multiple-selection flag set
  // below.
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  switch (dialog.kind) {
    case FileDialogKind::kOpenFile:
    case FileDialogKind::kOpenFiles:
      break;
    case FileDialogKind::kPickFolder:
      action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      accept = "_Select";
      break;
    case FileDialogKind::kSaveFile:
      action = GTK_FILE_CHOOSER_ACTION_SAVE;
      accept = "_Save";
      break;
  }
  // A native chooser is a plain GObject that GTK does not keep alive as it does a toplevel window,
  // so the reference obtained here has to last until on_file_response.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      dialog.title.empty() ? nullptr : dialog.title.c_str(), parent, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser,
                                       dialog.kind == FileDialogKind::kOpenFiles ? TRUE : FALSE);
  // With confirmation on, GTK asks before an existing file is accepted. A suggested name makes
  // sense only when saving, since the other kinds choose something that exists.
  if (dialog.kind == FileDialogKind::kSaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!dialog.default_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, dialog.default_name.c_str());
    }
  }
  if (dialog.start_dir) gtk_file_chooser_set_current_folder(chooser, dialog.start_dir->c_str());
  for (const FileFilter& f : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // GTK copies the pattern, so the temporary string may die at the end of this statement.
      gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // Owned by the dialog until its answer, freed by on_file_response.
  FileJob* job = std::make_unique<FileJob>(FileJob{std::move(done)}).release();
  g_signal_connect(native, "response", G_CALLBACK(on_file_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// With a scripted answer `done` runs before this function returns; otherwise it runs later from
// the main loop, so callers must cope with both orders. Automation without a scripted answer still
// shows the real dialog.
void open_file_dialog(GtkShell::Impl& impl, const FileDialog& dialog,
                      std::function<void(std::vector<std::filesystem::path>)> done) {
  if (impl.options.automation) {
    if (std::optional<std::vector<std::filesystem::path>> scripted = scripted_dialog_answer()) {
      done(std::move(*scripted));
      return;
    }
  }
  show_file_dialog(impl.window != nullptr ? GTK_WINDOW(impl.window) : nullptr, dialog,
                   std::move(done));
}

void show_message_dialog(GtkWindow* parent, const MessageDialog& dialog,
                         std::function<void(bool)> done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.level == MessageLevel::kWarning) type = GTK_MESSAGE_WARNING;
  if (dialog.level == MessageLevel::kError) type = GTK_MESSAGE_ERROR;
  // The button set decides which positive response can come back: OK for the first two sets, YES
  // for the yes/no set. on_message_response accepts either.
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  if (dialog.buttons == MessageButtons::kOkCancel) buttons = GTK_BUTTONS_OK_CANCEL;
  if (dialog.buttons == MessageButtons::kYesNo) buttons = GTK_BUTTONS_YES_NO;
  // The text goes in as an argument to "%s" because this parameter is a printf format; a message
  // such as "50% done" would otherwise be parsed for conversions.
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      buttons, "%s", dialog.message.c_str());
  if (!dialog.title.empty()) gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  // Owned by the dialog until its answer, freed by on_message_response.
  MessageJob* job = std::make_unique<MessageJob>(MessageJob{std::move(done)}).release();
  g_signal_connect(box, "response", G_CALLBACK(on_message_response), job);
  gtk_widget_show(box);
}

}  // namespace tess::platform::gtk
