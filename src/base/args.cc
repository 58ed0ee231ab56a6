/*
 * Fetches one command argument by key and converts it to the type asked for, or answers with an
 * error that names the key and the command. A typed method picks a required or optional read; that
 * finds the value, opens a `JsonReader` on it and runs a small read function. Text results then
 * pass the path check before they are returned. No call changes the reader, so the order of keys
 * is up to the caller, and the first failure it passes on is the one reported.
 */
#include "base/args.h"

#include <utility>

#include "base/json.h"

namespace tess {

// Wraps a bare detail in the full message, so it must be applied once per failure. Key `id`,
// command `kb_rename` and detail `x` give "invalid args `id` for command `kb_rename`: x".
Error ArgReader::invalid(std::string_view key, std::string_view detail) const {
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(command_).append("`: ").append(detail);
  return Error::text(std::move(message));
}

// Has three outcomes: an error for a bytes payload, a null pointer when the key is missing, or a
// pointer into the caller's arguments, valid only as long as they are.
Result<const Json*> ArgReader::lookup(std::string_view key) const {
  if (args_ == nullptr) {
    std::string detail = "command ";
    detail.append(command_).append(" expected a value for key ").append(key);
    detail.append(" but the IPC call used a bytes payload");
    return invalid(key, detail);
  }
  // Arguments that are an array or a scalar hold no keys, so each key counts as missing rather
  // than as a type error.
  if (!args_->is_object()) return static_cast<const Json*>(nullptr);
  const auto it = args_->find(key);
  if (it == args_->end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

Result<const Json*> ArgReader::required(std::string_view key) const {
  TESS_ASSIGN_OR_RETURN(const Json* value, lookup(key));
  // Only a missing key fails here. A JSON null is a value and is passed on, so the later read
  // decides whether it is acceptable.
  if (value == nullptr) {
    std::string detail = "command ";
    detail.append(command_).append(" missing required key ").append(key);
    return invalid(key, detail);
  }
  return value;
}

// Defined here rather than in the header because it is private and used only by the methods below,
// which instantiate it.
template <typename T, typename Read>
Result<T> ArgReader::read_required(std::string_view key, Read read) const {
  TESS_ASSIGN_OR_RETURN(const Json* value, required(key));
  Result<JsonReader> reader = JsonReader::from_value(*value);
  // The reader's message knows neither key nor command, so it is wrapped here instead of being
  // passed on by the macro.
  if (!reader.ok()) return invalid(key, reader.error().message());
  Result<T> out = read(*reader);
  if (!out.ok()) return invalid(key, out.error().message());
  return out;
}

template <typename T, typename Read>
Result<std::optional<T>> ArgReader::read_optional(std::string_view key, Read read) const {
  TESS_ASSIGN_OR_RETURN(const Json* value, lookup(key));
  // Null is settled before a reader is opened, since the read functions expect a real value. A
  // present value of the wrong type is still an error, not absent.
  if (value == nullptr || value->is_null()) return std::optional<T>();
  Result<JsonReader> reader = JsonReader::from_value(*value);
  if (!reader.ok()) return invalid(key, reader.error().message());
  Result<T> out = read(*reader);
  if (!out.ok()) return invalid(key, out.error().message());
  return std::optional<T>(std::move(out).value());
}

namespace {
// These give the reader's member functions one common shape, so that the two templates can take
// any of them as `read`.
Result<std::string> read_text(JsonReader& r) { return r.read_string(); }
Result<bool> read_flag(JsonReader& r) { return r.read_bool(); }
Result<std::vector<std::string>> read_texts(JsonReader& r) { return visit_text_seq(r); }
Result<uint32_t> read_u32(JsonReader& r) { return r.read_u32(); }
Result<int64_t> read_i64(JsonReader& r) { return r.read_i64(); }
Result<uint64_t> read_usize(JsonReader& r) { return r.read_usize(); }

// Arguments that name files or folders: "path", "paths" and every key ending in "Path".
bool is_path_key(std::string_view key) {
  // The match is exact and case-sensitive: `savePath` counts as a path, while `savepath` and
  // `docPaths` do not.
  return key == "path" || key == "paths" || key.ends_with("Path");
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

constexpr std::string_view kNulInPath = "a path must not contain a NUL byte";
}  // namespace

// The operating system ends a path at its first NUL, so a path holding one would name
// another file or folder than the text shows: refused for every path argument here.
Status ArgReader::check_path(std::string_view key, std::span<const std::string> texts) const {
  // Other keys leave before the scan, so ordinary text such as file content may hold a NUL.
  if (!is_path_key(key)) return ok_status();
  for (const std::string& t : texts) {
    // One bad entry refuses the whole list, so a caller never gets part of it.
    if (has_nul(t)) return invalid(key, kNulInPath);
  }
  return ok_status();
}

Result<std::string> ArgReader::text(std::string_view key) const {
  TESS_ASSIGN_OR_RETURN(std::string out, read_required<std::string>(key, read_text));
  // Views the single string as a list of one, so that one check serves both single texts and
  // lists.
  TESS_TRY(check_path(key, std::span(&out, 1)));
  return out;
}

Result<std::optional<std::string>> ArgReader::opt_text(std::string_view key) const {
  TESS_ASSIGN_OR_RETURN(std::optional<std::string> out, read_optional<std::string>(key, read_text));
  if (out) TESS_TRY(check_path(key, std::span(&*out, 1)));
  return out;
}

Result<bool> ArgReader::flag(std::string_view key) const {
  return read_required<bool>(key, read_flag);
}

Result<std::optional<bool>> ArgReader::opt_flag(std::string_view key) const {
  return read_optional<bool>(key, read_flag);
}

Result<std::vector<std::string>> ArgReader::texts(std::string_view key) const {
  TESS_ASSIGN_OR_RETURN(std::vector<std::string> out,
                        read_required<std::vector<std::string>>(key, read_texts));
  TESS_TRY(check_path(key, out));
  return out;
}

Result<std::optional<std::vector<std::string>>> ArgReader::opt_texts(std::string_view key) const {
  TESS_ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> out,
                        read_optional<std::vector<std::string>>(key, read_texts));
  if (out) TESS_TRY(check_path(key, *out));
  return out;
}

Result<uint32_t> ArgReader::u32(std::string_view key) const {
  return read_required<uint32_t>(key, read_u32);
}

Result<std::optional<uint32_t>> ArgReader::opt_u32(std::string_view key) const {
  return read_optional<uint32_t>(key, read_u32);
}

Result<int64_t> ArgReader::i64(std::string_view key) const {
  return read_required<int64_t>(key, read_i64);
}

Result<std::optional<int64_t>> ArgReader::opt_i64(std::string_view key) const {
  return read_optional<int64_t>(key, read_i64);
}

Result<std::optional<uint64_t>> ArgReader::opt_size(std::string_view key) const {
  return read_optional<uint64_t>(key, read_usize);
}

Result<Json> ArgReader::json(std::string_view key) const {
  // Goes through `required` but opens no reader, so a null is returned as a value while a missing
  // key is an error.
  TESS_ASSIGN_OR_RETURN(const Json* value, required(key));
  return *value;
}

}  // namespace tess
