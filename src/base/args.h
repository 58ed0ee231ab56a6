// `ArgReader`, which reads the arguments of one command call through the JSON pull reader
// (base/json_reader.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/json_reader.h"

namespace tess {

// Reads the arguments of one command call, one key at a time in parameter order. Every
// error is the complete answer text "invalid args `{key}` for command `{command}`: {detail}".
// Optional kinds read a missing key or null as absent; nothing is clamped or defaulted.
// A path argument ("path", "paths" or a key ending in "Path") holding a NUL byte is refused.
// Holds references: `command` and `args` must outlive the reader.
class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args) : command_(command), args_(&args) {}
  // A call whose arguments came as a raw byte payload: every key fails to read.
  static ArgReader bytes_payload(std::string_view command) { return ArgReader(command); }

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  Result<std::optional<bool>> opt_flag(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> opt_texts(std::string_view key) const;
  Result<uint32_t> u32(std::string_view key) const;
  Result<std::optional<uint32_t>> opt_u32(std::string_view key) const;
  Result<int64_t> i64(std::string_view key) const;
  Result<std::optional<int64_t>> opt_i64(std::string_view key) const;
  Result<std::optional<uint64_t>> opt_size(std::string_view key) const;
  // Any value, null included, passed on unchanged.
  Result<Json> json(std::string_view key) const;

  // A record argument read by `read` from the value (for example `read_model_cfg`).
  template <typename T>
  Result<T> record(std::string_view key, Result<T> (*read)(const Json&)) const {
    Result<const Json*> value = required(key);
    if (!value.ok()) return std::move(value).error();
    Result<T> out = read(**value);
    if (!out.ok()) return invalid(key, out.error().message());
    return out;
  }

 private:
  explicit ArgReader(std::string_view command) : command_(command), args_(nullptr) {}

  // The value under key, null when missing (only for a JSON payload), or the error.
  Result<const Json*> lookup(std::string_view key) const;
  Result<const Json*> required(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view detail) const;
  Status check_path(std::string_view key, std::span<const std::string> texts) const;
  template <typename T, typename Read>
  Result<T> read_required(std::string_view key, Read read) const;
  template <typename T, typename Read>
  Result<std::optional<T>> read_optional(std::string_view key, Read read) const;

  std::string_view command_;
  const Json* args_;
};

}  // namespace tess
