/*
 * Turns the text the page posts into a PageCall, and answers and events back into text the page
 * can read, and sorts addresses into the program's own pages and everything else. It also reads a
 * dialog's arguments into a FileDialog and shapes the chosen paths into the page's answer, or
 * takes paths from a scripted text instead. No state is kept between calls, so order matters only
 * where one result feeds the next. The one outside thing consulted is the file system, to see
 * whether a default path is a directory.
 */
#include "platform/gtk/page_call.h"

#include "base/args.h"
#include "base/ascii.h"
#include "base/json.h"
#include "base/json_line.h"
#include "base/json_writer.h"
#include "config/shell_config.h"
#include "wrap/crypto/base64.h"

namespace tess::platform::gtk {
namespace {

Error invalid_message(std::string_view detail) { return Error::coded("invalid_message", detail); }

// Missing and null `filters` both give an empty list, so the caller needs no case for them. One
// bad entry fails the whole list, and the entries read before it are dropped.
Result<std::vector<FileFilter>> read_filters(std::string_view op, const Json& args) {
  std::vector<FileFilter> filters;
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return filters;
  const std::string prefix = "invalid args `filters` for command `" + std::string(op) + "`: ";
  if (!it->is_array()) return Error::text(prefix + "expected a list of {name, extensions}");
  for (const Json& f : *it) {
    if (!f.is_object()) return Error::text(prefix + "expected a list of {name, extensions}");
    // Each entry gets its own reader, since `name` and `extensions` are looked up in the entry and
    // not in the outer arguments.
    const ArgReader reader(op, f);
    TESS_ASSIGN_OR_RETURN(std::string name, reader.text("name"));
    TESS_ASSIGN_OR_RETURN(std::vector<std::string> extensions, reader.texts("extensions"));
    filters.push_back(FileFilter{std::move(name), std::move(extensions)});
  }
  return filters;
}

}  // namespace

// Every failure leaves as invalid_message, the JSON parser's and the base64 decoder's too, so a
// caller can tell a malformed call by its code alone.
Result<PageCall> parse_page_call(std::string_view text) {
  Result<Json> parsed = parse_json_line(text);
  if (!parsed.ok()) return invalid_message(parsed.error().message());
  Json& msg = *parsed;
  const JsonReleaseAtExit release(msg);
  if (!msg.is_object()) return invalid_message("a call is a JSON object");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return invalid_message("\"cmd\" must be a text");
  PageCall call;
  call.name = cmd->get<std::string>();
  auto args = msg.find("args");
  auto bytes = msg.find("bytes");
  // Presence counts, not the value: {"cmd":"x","args":null,"bytes":""} is refused as well.
  if (args != msg.end() && bytes != msg.end()) {
    return invalid_message("a call holds \"args\" or \"bytes\", not both");
  }
  if (bytes != msg.end()) {
    if (!bytes->is_string()) return invalid_message("\"bytes\" must be base64 text");
    Result<std::vector<uint8_t>> decoded = crypto::base64_decode(bytes->get<std::string>());
    if (!decoded.ok()) return invalid_message("\"bytes\": " + decoded.error().message());
    call.payload = std::move(decoded).value();
  } else if (args != msg.end()) {
    // Moved out of the parsed text to spare a copy of large arguments; `msg` must not be read for
    // them afterwards. The type is not checked here, so a handler can meet null or a list.
    call.payload = std::move(*args);
  } else {
    call.payload = Json::object();
  }
  return call;
}

// `answer.json` is spliced in unquoted and unchecked, so it must already be one JSON value. Empty
// counts as null: {true, ""} gives {"ok":null}.
std::string answer_text(const InvokeAnswer& answer) {
  std::string out = answer.ok ? "{\"ok\":" : "{\"err\":";
  out += answer.json.empty() ? "null" : answer.json;
  out += '}';
  return out;
}

std::string event_script(std::string_view name, std::string_view payload_json) {
  // The && guard makes the script do nothing while the page has not set up its receiver; such an
  // event is lost, not kept for later.
  std::string out = "window.__tessaloomEvents&&window.__tessaloomEvents.deliver(";
  // The name is written as a quoted JSON string, while the payload below goes in as it is and is
  // read as a script expression.
  append_json_string(out, name);
  out += ',';
  out += payload_json;
  out += ");";
  return out;
}

// Runs in the channel's world, where page scripts cannot reach its handler. The answer's text
// goes on as it came: a reply of megabytes (a long answer, the conversations) is read once,
// by the page, not written into another JSON text and read back first.
const char* const kChannelBridgeScript = R"js((() => {
  const channel = window.webkit.messageHandlers.tessaloom;
  const answer = (id, reply) =>
    document.dispatchEvent(
        new CustomEvent("tessaloom:reply", { detail: `${JSON.stringify(id)}\n${reply}` }));
  document.addEventListener("tessaloom:call", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (call === null || typeof call.text !== "string") return;
    event.preventDefault();
    channel.postMessage(call.text).then(
        (reply) => answer(call.id, reply),
        (error) => answer(call.id, JSON.stringify({ err: String(error) })));
  });
})();)js";

std::string channel_page_pattern() { return std::string(config::kPageOrigin) + "/*"; }

config::PageOrigin page_origin(std::string_view uri) {
  const std::string_view origin = config::kPageOrigin;
  if (uri.substr(0, origin.size()) == origin) {
    const std::string_view rest = uri.substr(origin.size());
    if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') {
      return config::PageOrigin::local_page();
    }
  }
  return config::PageOrigin::remote_page(std::string(uri));
}

Navigation navigation_for(std::string_view uri, bool user_gesture) {
  if (page_origin(uri).local) return Navigation::kAllow;
  if (starts_with_ascii_ci(uri, "https://") || starts_with_ascii_ci(uri, "http://")) {
    return user_gesture ? Navigation::kOpenExternally : Navigation::kBlock;
  }
  return Navigation::kBlock;
}

Result<FileDialog> file_dialog_from_args(std::string_view op, const Json& args, bool save) {
  static const Json kNone = Json::object();
  const Json& a = args.is_null() ? kNone : args;
  const ArgReader reader(op, a);
  // All arguments are read before the dialog is built, so a value of the wrong type is an error
  // even where it would go unused, as `directory` does in a save dialog.
  TESS_ASSIGN_OR_RETURN(std::optional<std::string> title, reader.opt_text("title"));
  TESS_ASSIGN_OR_RETURN(std::optional<bool> directory, reader.opt_flag("directory"));
  TESS_ASSIGN_OR_RETURN(std::optional<bool> multiple, reader.opt_flag("multiple"));
  TESS_ASSIGN_OR_RETURN(std::optional<std::string> default_path, reader.opt_text("defaultPath"));
  TESS_ASSIGN_OR_RETURN(std::vector<FileFilter> filters, read_filters(op, a));

  FileDialog d;
  d.title = title.value_or("");
  d.filters = std::move(filters);
  // The order sets the precedence: save ignores both flags, and `directory` beats `multiple`, so
  // with both set the dialog picks a folder.
  if (save) {
    d.kind = FileDialogKind::kSaveFile;
  } else if (directory.value_or(false)) {
    d.kind = FileDialogKind::kPickFolder;
  } else {
    d.kind = multiple.value_or(false) ? FileDialogKind::kOpenFiles : FileDialogKind::kOpenFile;
  }
  if (default_path && !default_path->empty()) {
    const std::filesystem::path p(*default_path);
    std::error_code ec;
    // The error_code form does not throw: a path that is missing or cannot be examined is simply
    // no directory and is split as a file path below.
    if (std::filesystem::is_directory(p, ec)) {
      d.start_dir = p;
    } else if (save) {
      // "/tmp/report.json" starts in /tmp with the name "report.json"; a bare "report.json" has no
      // parent, so only the name is set.
      if (p.has_parent_path()) d.start_dir = p.parent_path();
      d.default_name = p.filename().string();
    } else if (p.has_parent_path()) {
      d.start_dir = p.parent_path();
    }
  }
  return d;
}

Json dialog_answer(const FileDialog& dialog, const std::vector<std::filesystem::path>& paths) {
  // Comes before the look at the kind, so a cancelled multi-file dialog gives null, not an empty
  // list. After it, the kind and not the count decides the shape: kOpenFiles with one path still
  // gives a list.
  if (paths.empty()) return nullptr;
  if (dialog.kind == FileDialogKind::kOpenFiles) {
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(p.string());
    return list;
  }
  return paths.front().string();
}

Result<ScriptedAnswers> take_scripted_answer(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // Without a final line feed `next` stays at the text's end, so `rest` is empty. For
    // "null\n\"/x\"", `end` is 4, `next` is 5 and `rest` is "\"/x\"".
    const size_t next = end < text.size() ? end + 1 : end;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
      start = next;
      continue;
    }
    Result<Json> value = parse_json(line);
    if (!value.ok()) return invalid_message("scripted answer: " + value.error().message());
    ScriptedAnswers out;
    out.rest = std::string(text.substr(next));
    if (value->is_string()) {
      out.paths.emplace_back(value->get<std::string>());
    } else if (value->is_array()) {
      for (const Json& p : *value) {
        if (!p.is_string()) return invalid_message("scripted answer: a list holds paths only");
        out.paths.emplace_back(p.get<std::string>());
      }
    } else if (!value->is_null()) {
      return invalid_message("scripted answer: a path, a list of paths or null");
    }
    return out;
  }
  return invalid_message("scripted answer: none left");
}

}  // namespace tess::platform::gtk
