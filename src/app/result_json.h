// How a command's successful result is written as its answer: compact JSON text, straight
// from the value into one buffer. Texts, flags and integers as themselves, lists as arrays,
// absent optionals as null, records through their writers (records/record_json.h), values
// that a body builds at run time (Json) with their object keys in ascending byte order.
// An area whose result type is new declares `write_record(JsonWriter&, const Type&)` in
// the type's namespace.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/json_writer.h"
#include "records/record_json.h"

namespace tess::app {

template <typename T>
struct ResultJson;

template <typename T>
inline constexpr bool kIsListOrOptional = false;
template <typename T>
inline constexpr bool kIsListOrOptional<std::vector<T>> = true;
template <typename T>
inline constexpr bool kIsListOrOptional<std::optional<T>> = true;

// Lists and optionals are written here, element by element, so only plain records go to
// their writers: the `write_record` overload beside each record's type, found by
// argument-dependent lookup (the shared records' in records/, an area's own in its
// namespace).
template <typename T>
concept HasRecordWriter = !kIsListOrOptional<T> && requires(JsonWriter & w, const T& v) {
  write_record(w, v);
};

template <typename T>
requires HasRecordWriter<T>
struct ResultJson<T> {
  static void write(JsonWriter& w, const T& v) { write_record(w, v); }
};

template <>
struct ResultJson<std::string> {
  static void write(JsonWriter& w, const std::string& v) { w.str(v); }
};

template <>
struct ResultJson<bool> {
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

template <typename T>
requires(std::signed_integral<T> && !std::same_as<T, bool>) struct ResultJson<T> {
  static void write(JsonWriter& w, T v) { w.i64(static_cast<int64_t>(v)); }
};

template <typename T>
requires(std::unsigned_integral<T> && !std::same_as<T, bool>) struct ResultJson<T> {
  static void write(JsonWriter& w, T v) { w.u64(static_cast<uint64_t>(v)); }
};

template <>
struct ResultJson<double> {
  static void write(JsonWriter& w, double v) { w.f64(v); }
};

template <>
struct ResultJson<Json> {
  static void write(JsonWriter& w, const Json& v) { w.json(v); }
};

template <typename T>
struct ResultJson<std::optional<T>> {
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      ResultJson<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <typename T>
struct ResultJson<std::vector<T>> {
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) ResultJson<T>::write(w, item);
    w.end_array();
  }
};

// The key map of settings_get_all.
template <typename Map>
requires(std::same_as<Map, std::map<std::string, std::string>> ||
         std::same_as<Map, std::unordered_map<std::string, std::string>>) struct ResultJson<Map> {
  static void write(JsonWriter& w, const Map& v) {
    w.begin_object();
    for (const auto& [key, value] : v) w.key(key).str(value);
    w.end_object();
  }
};

// The answer text of a result.
template <typename T>
std::string result_json_text(const T& value) {
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  ResultJson<T>::write(w, value);
  return out;
}

}  // namespace tess::app
