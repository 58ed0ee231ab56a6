// The client of an OpenAI-compatible embeddings endpoint: POST {"model", "input",
// "keep_alive": "30m"} to the base URL + "/embeddings", 32 texts a request, at most 3 requests
// in flight, a batch that fails retried in sub-batches of 16, 4 and 1, every vector
// L2-normalised on arrival.
//
// Error texts: "embed_http: endpoint not configured", "embed_request: <transport error>",
// "embed_http_<status> <reason>: <body>" (the body cut, cleaned and free of the key),
// "embed_decode: <reason>". A batch reports the error of its first, full request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "indexing/embed_config.h"
#include "indexing/embed_types.h"
#include "wrap/http/http.h"

namespace tess::indexing {

inline constexpr size_t kRemoteBatchTexts = 32;
inline constexpr size_t kRemoteRequestsInFlight = 3;
inline constexpr std::chrono::milliseconds kRemoteRequestTimeout{180'000};
inline constexpr size_t kErrorBodyMaxChars = 300;

struct RemoteOptions {
  // Bounds one request from connection to the last body byte; tests shorten it.
  std::chrono::milliseconds timeout = kRemoteRequestTimeout;
};

// The configured base URL with every trailing "/" removed, followed by "/embeddings".
std::string remote_endpoint(std::string_view base_url);

// The remote path of embedding: one vector per text as the endpoint returned them (a short
// answer is passed on unchanged; the caller checks the count). Progress is (groups of
// batches done, batches in all) after each group. No texts: no request, no progress.
Result<Vectors> embed_remote(const http::Client& client, const EmbedConfig& config,
                             std::span<const std::string> texts, const EmbedProgress& progress,
                             const RemoteOptions& options = {});

// One batch with its retry ladder. Sub-batches are sent one at a time. `abort`, when set by
// another request of the same group, stops this batch early (its result is then dropped).
Result<Vectors> embed_remote_batch(const http::Client& client, const std::string& endpoint,
                                   const EmbedConfig& config, std::span<const std::string> texts,
                                   const RemoteOptions& options,
                                   const std::atomic<bool>* abort = nullptr);

// Exactly one HTTP request.
Result<Vectors> embed_remote_request(const http::Client& client, const std::string& endpoint,
                                     const EmbedConfig& config, std::span<const std::string> texts,
                                     const RemoteOptions& options,
                                     const std::atomic<bool>* abort = nullptr);

// The body text of a failed answer as it may appear in an error: invalid UTF-8 replaced,
// the key replaced by "***", line breaks and tabs turned into blanks and other control
// characters removed, cut to `max_chars` characters with "..." after a cut.
std::string clean_error_body(std::string_view body, std::string_view api_key,
                             size_t max_chars = kErrorBodyMaxChars);

// "404 Not Found"; a status without a standard phrase gives "<code> Unknown Status".
std::string status_with_reason(int status);

}  // namespace tess::indexing
