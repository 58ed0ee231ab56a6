/*
 * Gets embeddings for texts from an HTTP endpoint and returns them as normalised vectors, batch
 * after batch. embed_remote cuts the texts into batches and runs them in groups of parallel
 * workers. Each batch goes out whole first and, if it fails in a way that size might change, again
 * in smaller parts. An attempt passes through send_guarded to send_request, which turns the
 * status, body or error into an Attempt. The workers of a group share an abort flag, so the first
 * batch to fail for good stops the others and its error becomes the result of the whole call.
 */
#include "indexing/remote_embedder.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "indexing/vector_math.h"
#include "wrap/http/status_phrase.h"

namespace tess::indexing {
namespace {

// Part sizes tried in this order after a whole batch has failed.
constexpr size_t kLadder[] = {16, 4, 1};

// One request's outcome, and whether sending the same texts in smaller batches could
// succeed where this failed. A wrong key, a missing model, a host that does not resolve or
// refuses connections fail the same way for every batch size.
struct Attempt {
  Result<Vectors> result;
  bool smaller_may_help = true;
};

// Other error statuses, such as 413 or 500, leave smaller batches worth trying.
bool status_is_final(int status) {
  return status == 401 || status == 403 || status == 404 || status == 407;
}

bool transport_is_final(const Error& error) {
  const std::string_view code = error.code();
  return code == "http_dns" || code == "http_connect" || code == "http_tls" || code == "http_url" ||
         code == "http_header_invalid";
}

std::string redact(std::string text, std::string_view secret) {
  // An empty secret matches at every position, so the loop below would insert stars without end.
  if (secret.empty()) return text;
  // The search resumes after the three stars, so a replacement is not itself searched; with the
  // secret "*" it would otherwise never finish.
  for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
    text.replace(pos, secret.size(), "***");
  }
  return text;
}

std::string request_body(const EmbedConfig& config, std::span<const std::string> texts) {
  Json input = Json::array();
  for (const std::string& t : texts) input.push_back(t);
  Json body = Json::object();
  body["model"] = config.model;
  body["input"] = std::move(input);
  body["keep_alive"] = "30m";
  return to_compact(body);
}

// Reads a body through the parser without building anything, keeping the byte where it
// stopped and what stopped it.
class StopFinder : public nlohmann::json_sax<Json> {
 public:
  // Returning true tells the parser to go on, so only a parse error ends the reading early.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    position_ = position;
    // The parser's id for a number that does not fit a double.
    overflow_ = ex.id == 406;
    return false;
  }

  size_t position() const { return position_; }
  bool overflow() const { return overflow_; }

 private:
  size_t position_ = 0;
  bool overflow_ = false;
};

// A value JSON cannot carry where the parser stopped: NaN and Infinity as bare words (what
// Python's json module writes for them) or a number past the range of a double (1e999), as
// its text. Servers write a NaN of their model that way; it is no malformed document.
std::optional<std::string> non_finite_number(std::string_view body) {
  StopFinder finder;
  // Position 0 means that no stop was recorded; ruling it out also keeps the subtraction below
  // from wrapping around.
  if (Json::sax_parse(body, &finder) || finder.position() == 0) return std::nullopt;
  // The parser counts the byte it stopped at from 1; a word or number starts there or just
  // before it (its sign, the digits of an overflowing number).
  size_t begin = std::min(finder.position() - 1, body.size());
  const auto part_of_token = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '+' || c == '-';
  };
  while (begin > 0 && part_of_token(body[begin - 1])) --begin;
  // In [-Infinity] the parser stops at the I, position 3, so begin starts at 2 and moves back over
  // the sign to 1; the token is then "-Infinity".
  size_t end = begin;
  while (end < body.size() && part_of_token(body[end])) ++end;
  const std::string token(body.substr(begin, end - begin));
  // An overflowing number is already known to be the cause, so its text needs no check against the
  // words below.
  if (finder.overflow()) return token;
  std::string word = token;
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) word.erase(0, 1);
  for (const char* name : {"NaN", "nan", "Infinity", "inf", "Inf"}) {
    if (word == name) return token;
  }
  return std::nullopt;
}

// Keeps the order of the `data` array and rejects the whole body at the first bad item, naming its
// index, so a caller gets no partial list.
Result<Vectors> decode_embeddings(std::string_view body) {
  const auto fail = [](std::string detail) { return Error::coded("embed_decode", detail); };
  Result<Json> parsed = parse_json(body);
  if (!parsed.ok()) {
    if (std::optional<std::string> value = non_finite_number(body)) {
      return fail("the answer holds " + *value + ", which is not a finite number");
    }
    return fail(parsed.error().message());
  }
  const Json& root = *parsed;
  if (!root.is_object()) return fail("expected an object");
  const auto data = root.find("data");
  if (data == root.end()) return fail("missing field `data`");
  if (!data->is_array()) return fail("`data` is not an array");
  Vectors vectors;
  vectors.reserve(data->size());
  for (size_t i = 0; i < data->size(); ++i) {
    const Json& item = (*data)[i];
    const std::string where = "data[" + std::to_string(i) + "]";
    if (!item.is_object()) return fail(where + " is not an object");
    const auto embedding = item.find("embedding");
    if (embedding == item.end()) return fail(where + ": missing field `embedding`");
    if (!embedding->is_array()) return fail(where + ".embedding is not an array");
    std::vector<float> v;
    v.reserve(embedding->size());
    for (const Json& x : *embedding) {
      if (!x.is_number()) return fail(where + ".embedding holds a value that is not a number");
      const float f = static_cast<float>(x.get<double>());
      // Checked after the narrowing, because 1e39 is finite as a double but not as a float.
      if (!std::isfinite(f)) return fail(where + ".embedding holds a value beyond f32");
      v.push_back(f);
    }
    // The local runner's vectors are L2-normalised too, so both sources deliver the same form.
    l2_normalize(v);
    vectors.push_back(std::move(v));
  }
  return vectors;
}

Attempt send_request(const http::Client& client, const std::string& endpoint,
                     const EmbedConfig& config, std::span<const std::string> texts,
                     const RemoteOptions& options, const std::atomic<bool>* abort) {
  http::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.headers.push_back({"Content-Type", "application/json"});
  if (!config.api_key.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + config.api_key});
  }
  request.body = request_body(config, texts);
  request.timeout = options.timeout;

  std::string body;
  // Stays empty until a head arrives, which later separates a failed connection from a transfer
  // that broke off midway.
  std::optional<int> status;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    return true;
  };
  handlers.on_data = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  // Polled during the transfer; without a flag the handler stays unset and the request cannot be
  // cancelled.
  if (abort != nullptr) handlers.keep_going = [abort] { return !abort->load(); };

  Result<http::StreamResult> sent = client.stream(request, handlers);
  const bool success_head = status && *status >= 200 && *status <= 299;
  if (!sent.ok()) {
    std::string detail = redact(sent.error().message(), config.api_key);
    // A 2xx head whose body could not be read is a body failure, not a transport one.
    if (success_head) return {Error::coded("embed_decode", detail), true};
    // No head arrived, so the transport's error code decides whether smaller batches are worth
    // sending.
    if (!status) {
      return {Error::coded("embed_request", detail), !transport_is_final(sent.error())};
    }
    // An error status came before the transfer broke, so the status is reported below and the
    // partial body is dropped.
    body.clear();
  } else if (sent->stopped) {
    // The abort flag ended the transfer; false keeps the batch from being sent again in parts.
    return {Error::coded("embed_request", "cancelled"), false};
  }
  if (!status) return {Error::coded("embed_request", "no response"), true};
  if (!success_head) {
    return {Error::text("embed_http_" + status_with_reason(*status) + ": " +
                        clean_error_body(body, config.api_key)),
            !status_is_final(*status)};
  }
  return {decode_embeddings(body), true};
}

// Turns an exception into an ordinary failed attempt, so that the fallback to smaller parts also
// covers it.
Attempt send_guarded(const http::Client& client, const std::string& endpoint,
                     const EmbedConfig& config, std::span<const std::string> texts,
                     const RemoteOptions& options, const std::atomic<bool>* abort) {
  try {
    return send_request(client, endpoint, config, texts, options, abort);
  } catch (const std::exception& e) {
    return {Error::coded("embed_request", e.what()), true};
  }
}

bool aborted(const std::atomic<bool>* abort) { return abort != nullptr && abort->load(); }

}  // namespace

// Trailing slashes are dropped first, so a base ending in "/v1//" gives "/v1/embeddings".
std::string remote_endpoint(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/embeddings";
}

std::string status_with_reason(int status) {
  const std::string_view phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase.empty() ? "Unknown Status" : phrase);
}

// The key is masked before the text is cut, so the limit cannot leave part of a key standing. The
// limit counts characters, not bytes.
std::string clean_error_body(std::string_view body, std::string_view api_key, size_t max_chars) {
  // Decoding first replaces invalid bytes, so the key is then looked for in valid text.
  const std::string valid = redact(utf8_lossy_per_byte(body), api_key);
  std::string out;
  size_t chars = 0;
  for (size_t pos = 0; pos < valid.size();) {
    const DecodedChar c = decode_utf8_at(valid, pos);
    pos += c.length;
    const char32_t v = c.value;
    const bool control = v < 0x20 || v == 0x7F || (v >= 0x80 && v <= 0x9F);
    // Line breaks and tabs become spaces further down; other control characters vanish and do not
    // count towards the limit.
    if (control && v != U'\n' && v != U'\r' && v != U'\t') continue;
    // Reached only when another character is left to write: with a limit of 3, "abc" stays whole
    // and "abcd" becomes "abc...".
    if (chars == max_chars) {
      out += "...";
      break;
    }
    append_utf8(out, control ? U' ' : v);
    ++chars;
  }
  return out;
}

// Makes a single attempt, without the fallback to smaller parts.
Result<Vectors> embed_remote_request(const http::Client& client, const std::string& endpoint,
                                     const EmbedConfig& config, std::span<const std::string> texts,
                                     const RemoteOptions& options, const std::atomic<bool>* abort) {
  return send_guarded(client, endpoint, config, texts, options, abort).result;
}

// Whenever the fallback fails too, the caller gets the error of the first, whole attempt, not that
// of a part.
Result<Vectors> embed_remote_batch(const http::Client& client, const std::string& endpoint,
                                   const EmbedConfig& config, std::span<const std::string> texts,
                                   const RemoteOptions& options, const std::atomic<bool>* abort) {
  Attempt first = send_guarded(client, endpoint, config, texts, options, abort);
  if (first.result.ok() || !first.smaller_may_help) return std::move(first.result);
  const size_t n = texts.size();
  for (size_t size : kLadder) {
    // The whole batch has already failed at this size or below it. Ten texts skip 16, then go out
    // as 4, 4 and 2, and after that one by one.
    if (n <= size) continue;
    Vectors gathered;
    bool complete = true;
    for (size_t offset = 0; offset < n && complete; offset += size) {
      if (aborted(abort)) return std::move(first.result);
      Attempt part =
          send_guarded(client, endpoint, config, texts.subspan(offset, std::min(size, n - offset)),
                       options, abort);
      if (!part.result.ok()) {
        // A final failure would meet the remaining parts and sizes too, so the ladder ends here.
        if (!part.smaller_may_help) return std::move(first.result);
        complete = false;
        break;
      }
      for (std::vector<float>& v : *part.result) gathered.push_back(std::move(v));
    }
    // The count must match the texts, or vectors would be paired with the wrong ones; otherwise
    // the next size starts again from nothing.
    if (complete && gathered.size() == n) return gathered;
  }
  return std::move(first.result);
}

Result<Vectors> embed_remote(const http::Client& client, const EmbedConfig& config,
                             std::span<const std::string> texts, const EmbedProgress& progress,
                             const RemoteOptions& options) {
  if (trim_white_space(config.url).empty()) {
    return Error::coded("embed_http", "endpoint not configured");
  }
  const std::string endpoint = remote_endpoint(config.url);
  // Rounds up, so a last, partly filled batch counts; no texts give 0, and the result is empty
  // without a request.
  const size_t total = (texts.size() + kRemoteBatchTexts - 1) / kRemoteBatchTexts;
  Vectors result;
  result.reserve(texts.size());
  for (size_t group_start = 0; group_start < total; group_start += kRemoteRequestsInFlight) {
    const size_t group_size = std::min(kRemoteRequestsInFlight, total - group_start);
    // One slot per worker, sized beforehand, so workers write without a lock and the results keep
    // batch order whichever finishes first.
    std::vector<std::optional<Result<Vectors>>> outcomes(group_size);
    std::optional<Error> failure;
    std::mutex failure_mu;
    // Set by the first batch that fails for good, so the others stop their transfers.
    std::atomic<bool> abort{false};
    {
      // Declared after the state the workers refer to, and in a scope of its own, so they are
      // joined before that state is read or destroyed.
      std::vector<std::jthread> workers;
      workers.reserve(group_size);
      for (size_t k = 0; k < group_size; ++k) {
        const size_t begin = (group_start + k) * kRemoteBatchTexts;
        const auto batch = texts.subspan(begin, std::min(kRemoteBatchTexts, texts.size() - begin));
        workers.emplace_back([&, k, batch] {
          Result<Vectors> r = Error::coded("embed_request", "worker failed");
          // An exception that left the thread's function would terminate the program.
          try {
            r = embed_remote_batch(client, endpoint, config, batch, options, &abort);
          } catch (const std::exception& e) {
            r = Error::coded("embed_request", e.what());
          }
          if (!r.ok()) {
            std::lock_guard lock(failure_mu);
            // Stored before the flag is raised, so the "cancelled" errors that the flag causes in
            // other workers cannot replace the real one.
            if (!failure) failure = r.error();
            abort.store(true);
          }
          outcomes[k] = std::move(r);
        });
      }
    }  // every worker is joined here; an aborted transfer ends within its next poll
    if (failure) return *std::move(failure);
    for (std::optional<Result<Vectors>>& outcome : outcomes) {
      // With no failure recorded, every slot holds a successful result, so both dereferences are
      // valid.
      for (std::vector<float>& v : **outcome) result.push_back(std::move(v));
    }
    // Runs on the calling thread once per finished group, and counts batches, not texts.
    if (progress) progress(group_start + group_size, total);
  }
  return result;
}

}  // namespace tess::indexing
