// The wire forms of the desktop window's command channel (calls, answers, events, scripted
// dialog answers) and the rules of what the window may show, free of GTK so they can be
// tested alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "config/permissions.h"
#include "platform/invoke.h"
#include "platform/shell.h"

namespace tess::platform::gtk {

struct PageCall {
  std::string name;
  InvokePayload payload;  // "args" (an empty object when missing) or the decoded "bytes"
};

// The page posts one JSON text per call:
//   {"cmd": "<name>", "args": <JSON value>}    or    {"cmd": "<name>", "bytes": "<base64>"}
// Errors ("invalid_message: ..."): text that is not a JSON object, a missing or non-text
// "cmd", both "args" and "bytes", "bytes" that is not base64 text.
Result<PageCall> parse_page_call(std::string_view text);

// The one text a call gets back: {"ok":<json>} or {"err":<json>} (the rejection value).
std::string answer_text(const InvokeAnswer& answer);

// The script that hands one event to the page, a call of
// window.__tessaloomEvents.deliver(name, payload); `name` must be valid and `payload_json`
// one compact JSON value.
std::string event_script(std::string_view name, std::string_view payload_json);

// The event that carries files dropped onto the window to the page: {"paths": [text]}.
inline constexpr std::string_view kFileDropEvent = "window:file-drop";

// The event that tells the page the main window's state whenever it changes:
// {"maximized": bool, "fullscreen": bool}.
inline constexpr std::string_view kWindowStateEvent = "window:state";

// One answer taken from a file of scripted dialog answers: the first line that is not
// blank is a JSON value, a path (text), a list of paths or null (cancelled); `rest` is the
// text after that line. Errors: no answer left, a line that is not one of those values.
struct ScriptedAnswers {
  std::vector<std::filesystem::path> paths;
  std::string rest;
};
Result<ScriptedAnswers> take_scripted_answer(std::string_view text);

// The script world of the channel's handler and its bridge, which no page script can enter.
// Only the bridge runs there, and only in the window's top frame while it shows one of the
// program's own pages: so every call comes from that frame, whose address is the view's, and
// a frame of any other origin inside it (an iframe, a sandboxed document) has no way to the
// channel.
inline constexpr const char* kChannelWorld = "tessaloom-channel";

// The bridge, run in kChannelWorld at the start of every document of the top frame. The page
// reaches it through events on its document: it dispatches a cancelable "tessaloom:call"
// whose detail is {"id", "text"} (the call's text) as JSON text, the bridge cancels it to say
// it is there, and answers with a "tessaloom:reply" whose detail is the call's id as JSON
// text, a line feed, and the answer's text.
extern const char* const kChannelBridgeScript;

// The pattern of the pages the bridge is injected into: the program's own.
std::string channel_page_pattern();

// Local for the program's own pages (the page origin followed by "/", "?", "#" or
// nothing), remote with the URL for anything else.
config::PageOrigin page_origin(std::string_view uri);

enum class Navigation { kAllow, kOpenExternally, kBlock };

// The window only ever shows the program's own pages: those load, an http or https link
// the user followed goes to the desktop's browser, and everything else stays blocked.
Navigation navigation_for(std::string_view uri, bool user_gesture);

// The arguments of "dialog:open" and "dialog:save": title, directory, multiple, defaultPath
// (optional texts and flags) and filters (a list of {name, extensions}). Errors are the
// standard argument messages.
Result<FileDialog> file_dialog_from_args(std::string_view op, const Json& args, bool save);

// What the page gets back: null when cancelled, the path as text, or for a dialog that
// allows several files the list of paths.
Json dialog_answer(const FileDialog& dialog, const std::vector<std::filesystem::path>& paths);

}  // namespace tess::platform::gtk
