// How one command is declared in the dispatcher's table, and the glue that runs it: read
// the injected parameters and the JSON arguments in the body's parameter order, call the
// body, write its result as the answer. A command is one line:
//
//   sync_command<"secret_get", &store::secret_get, "name">(),
//   async_command<"evidence_search", &retrieval::evidence_search, "query", "kbId", "topK">(),
//
// The body's parameters say what is read: `platform::Shell&` (the application handle) and
// `store::AppState&` (the managed state) are injected, every other parameter is one JSON
// argument whose kind follows from its type (ArgKind below), and the keys name the JSON
// arguments in order. The return type says how the answer is written (result_json.h):
// void or Status answer null, Result<T> or T answer the value, an error its text unchanged.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_entry.h"
#include "app/result_json.h"
#include "base/args.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/invoke.h"
#include "platform/shell.h"
#include "records/chat_records.h"
#include "records/record_json.h"
#include "store/app_state_fwd.h"

namespace tess::app {

// A command name or argument key as a template argument.
template <size_t N>
struct FixedString {
  char chars[N]{};
  constexpr FixedString(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT
  constexpr std::string_view view() const { return std::string_view(chars, N - 1); }
};

// How a JSON argument of type T is read. An area whose argument is a record adds a
// specialisation with `static Result<T> read(const ArgReader&, std::string_view key)`.
template <typename T>
struct ArgKind;

template <>
struct ArgKind<std::string> {
  static Result<std::string> read(const ArgReader& r, std::string_view key) { return r.text(key); }
};
template <>
struct ArgKind<std::optional<std::string>> {
  static Result<std::optional<std::string>> read(const ArgReader& r, std::string_view key) {
    return r.opt_text(key);
  }
};
template <>
struct ArgKind<bool> {
  static Result<bool> read(const ArgReader& r, std::string_view key) { return r.flag(key); }
};
template <>
struct ArgKind<std::optional<bool>> {
  static Result<std::optional<bool>> read(const ArgReader& r, std::string_view key) {
    return r.opt_flag(key);
  }
};
template <>
struct ArgKind<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const ArgReader& r, std::string_view key) {
    return r.texts(key);
  }
};
template <>
struct ArgKind<std::optional<std::vector<std::string>>> {
  static Result<std::optional<std::vector<std::string>>> read(const ArgReader& r,
                                                              std::string_view key) {
    return r.opt_texts(key);
  }
};
template <>
struct ArgKind<uint32_t> {
  static Result<uint32_t> read(const ArgReader& r, std::string_view key) { return r.u32(key); }
};
template <>
struct ArgKind<std::optional<uint32_t>> {
  static Result<std::optional<uint32_t>> read(const ArgReader& r, std::string_view key) {
    return r.opt_u32(key);
  }
};
template <>
struct ArgKind<int64_t> {
  static Result<int64_t> read(const ArgReader& r, std::string_view key) { return r.i64(key); }
};
template <>
struct ArgKind<std::optional<int64_t>> {
  static Result<std::optional<int64_t>> read(const ArgReader& r, std::string_view key) {
    return r.opt_i64(key);
  }
};
// "opt. size": any unsigned 64-bit integer, absent when missing or null.
template <>
struct ArgKind<std::optional<uint64_t>> {
  static Result<std::optional<uint64_t>> read(const ArgReader& r, std::string_view key) {
    return r.opt_size(key);
  }
};
// "json": any value, null included, passed on unchanged.
template <>
struct ArgKind<Json> {
  static Result<Json> read(const ArgReader& r, std::string_view key) { return r.json(key); }
};

// The model configuration and the chat request: an object with the record's keys, or an
// array of its fields in declared order.
template <>
struct ArgKind<ModelCfg> {
  static Result<ModelCfg> read(const ArgReader& r, std::string_view key) {
    return r.record(key, &read_model_cfg);
  }
};
template <>
struct ArgKind<ChatRequest> {
  static Result<ChatRequest> read(const ArgReader& r, std::string_view key) {
    return r.record(key, &read_chat_request);
  }
};

namespace internal {

template <typename F>
struct BodyTraits;
template <typename R, typename... Ps>
struct BodyTraits<R (*)(Ps...)> {
  using Return = R;
  using Params = std::tuple<Ps...>;
};
template <typename R, typename... Ps>
struct BodyTraits<R (*)(Ps...) noexcept> : BodyTraits<R (*)(Ps...)> {};

template <typename P>
using Bare = std::remove_cvref_t<P>;

template <typename P>
inline constexpr bool kIsShell = std::is_same_v<Bare<P>, platform::Shell>;
template <typename P>
inline constexpr bool kIsState = std::is_same_v<Bare<P>, store::AppState>;
template <typename P>
inline constexpr bool kIsInjected = kIsShell<P> || kIsState<P>;

// What a parameter is held in between reading and the call. The state is held by a
// shared pointer so an asynchronous task keeps it alive.
template <typename P>
using Holder =
    std::conditional_t<kIsShell<P>, platform::Shell*,
                       std::conditional_t<kIsState<P>, std::shared_ptr<store::AppState>, Bare<P>>>;

template <typename Params, size_t... Is>
constexpr size_t count_json(std::index_sequence<Is...>) {
  return (size_t{0} + ... + (kIsInjected<std::tuple_element_t<Is, Params>> ? 0 : 1));
}

// The position among the JSON arguments of parameter I.
template <typename Params, size_t I>
constexpr size_t json_index() {
  return count_json<Params>(std::make_index_sequence<I>{});
}

template <typename P, typename H>
decltype(auto) unwrap(H& held) {
  if constexpr (kIsShell<P> || kIsState<P>) {
    return (*held);
  } else {
    return std::move(held);
  }
}

template <typename T>
inline constexpr bool kIsResult = false;
template <typename T>
inline constexpr bool kIsResult<Result<T>> = true;

template <typename R>
void answer(platform::InvokeResponder& responder, R&& outcome) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    if (outcome.ok()) {
      responder.resolve("null");
    } else {
      responder.reject(outcome.error().message());
    }
  } else if constexpr (kIsResult<T>) {
    if (outcome.ok()) {
      responder.resolve(result_json_text(outcome.value()));
    } else {
      responder.reject(outcome.error().message());
    }
  } else {
    responder.resolve(result_json_text(outcome));
  }
}

template <FixedString Name, auto Body, FixedString... Keys>
void run_command(platform::Shell& shell, platform::Invoke call) {
  using Traits = BodyTraits<decltype(Body)>;
  using Params = typename Traits::Params;
  constexpr size_t kParams = std::tuple_size_v<Params>;
  static_assert(count_json<Params>(std::make_index_sequence<kParams>{}) == sizeof...(Keys),
                "one key per JSON argument of the body");
  constexpr std::string_view kName = Name.view();
  static constexpr std::string_view kKeys[sizeof...(Keys) + 1] = {Keys.view()..., ""};

  try {
    const ArgReader reader =
        call.has_bytes() ? ArgReader::bytes_payload(kName) : ArgReader(kName, call.args());
    auto held = []<size_t... Is>(std::index_sequence<Is...>) {
      return std::tuple<std::optional<Holder<std::tuple_element_t<Is, Params>>>...>{};
    }
    (std::make_index_sequence<kParams>{});
    std::optional<Error> failure;

    // Parameters in order; the first failure ends the reading.
    auto read_one = [&]<size_t I>() -> bool {
      using P = std::tuple_element_t<I, Params>;
      if constexpr (kIsShell<P>) {
        std::get<I>(held) = &shell;
      } else if constexpr (kIsState<P>) {
        std::shared_ptr<store::AppState> state = shell.state<store::AppState>();
        if (!state) {
          failure = Error::text(state_not_managed(kName));
          return false;
        }
        std::get<I>(held) = std::move(state);
      } else {
        Result<Bare<P>> value = ArgKind<Bare<P>>::read(reader, kKeys[json_index<Params, I>()]);
        if (!value.ok()) {
          failure = std::move(value).error();
          return false;
        }
        std::get<I>(held).emplace(std::move(value).value());
      }
      return true;
    };
    [&]<size_t... Is>(std::index_sequence<Is...>) {
      (void)(true && ... && read_one.template operator()<Is>());
    }
    (std::make_index_sequence<kParams>{});
    if (failure) {
      call.responder.reject(failure->message());
      return;
    }

    auto invoke_body = [&]<size_t... Is>(std::index_sequence<Is...>)->decltype(auto) {
      return Body(unwrap<std::tuple_element_t<Is, Params>>(*std::get<Is>(held))...);
    };
    if constexpr (std::is_void_v<typename Traits::Return>) {
      invoke_body(std::make_index_sequence<kParams>{});
      call.responder.resolve("null");
    } else {
      answer(call.responder, invoke_body(std::make_index_sequence<kParams>{}));
    }
  } catch (const std::exception& e) {
    // The last-resort catch: a body that throws answers its call instead of ending the
    // process.
    call.responder.reject(std::string("command failed: ") + e.what());
  } catch (...) {
    call.responder.reject("command failed: unknown exception");
  }
}

}  // namespace internal

template <FixedString Name, auto Body, FixedString... Keys>
constexpr CommandEntry sync_command() {
  return CommandEntry{Name.view(), Mode::kSync, &internal::run_command<Name, Body, Keys...>};
}

template <FixedString Name, auto Body, FixedString... Keys>
constexpr CommandEntry async_command() {
  return CommandEntry{Name.view(), Mode::kAsync, &internal::run_command<Name, Body, Keys...>};
}

template <FixedString Name, auto Body, FixedString... Keys>
constexpr CommandEntry network_command() {
  return CommandEntry{Name.view(), Mode::kNetwork, &internal::run_command<Name, Body, Keys...>};
}

}  // namespace tess::app
