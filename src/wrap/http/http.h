// The HTTP client of the whole system, over libcurl: a `Client` holds its configuration and
// a pool of idle connections; copies share both, and any thread may send through it. A
// client uses exactly the proxy of its configuration and never reads proxy environment
// variables, so the proxy a caller decided on is the proxy every request takes.
//
// Failures are coded errors; callers branch on `code()`:
//   "http_dns"            the host or proxy name did not resolve
//   "http_connect"        no connection could be set up (refused, unreachable, proxy refused)
//   "http_tls"            TLS handshake or certificate failure
//   "http_timeout"        the connect timeout or the overall timeout ran out, or the
//                         transfer stayed below `ClientConfig::low_speed`
//   "http_header_timeout" the response head did not arrive within `Request::head_timeout`
//   "http_proxy"          the proxy answered with an error or spoke an unexpected protocol
//   "http_redirect"       more redirects than `ClientConfig::max_redirects`
//   "http_url"            a URL that cannot be used (malformed, or a scheme other than
//                         http and https), or a method that is not a token
//   "http_header_invalid" a header name or value that cannot be sent (line break, control
//                         character); the value itself is never quoted, it may be a secret
//   "http_send", "http_receive"  the connection failed while sending or receiving
//   "http_callback"       a stream handler threw
//   "http_failed"         any other failure of the library
//   "http_unavailable"    libcurl could not be loaded or set up
// The detail is libcurl's own description of the failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::http {

// Loads libcurl and sets it up for the process; every client and URL function does so on its
// first use, so no caller needs to. Later calls return the outcome of the first, whose error
// is "http_unavailable: libcurl.so.4 could not be loaded: ..." on a system without libcurl.
Status global_init();

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
// In sending order; a name may repeat.
using Headers = std::vector<Header>;

// The first value of `name`, compared without regard to ASCII case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// A header a client may send: a non-empty token as name, and a value without CR, LF or any
// other control character but tab. The error ("http_header_invalid") names the header only.
Status check_header(const Header& header);

struct ProxyConfig {
  // With a scheme: http, https, socks4, socks4a, socks5 or socks5h.
  std::string url;
  // Comma-separated hosts reached directly, as libcurl reads them ("localhost,127.0.0.1").
  std::string no_proxy;
  // How error texts name the proxy, since `url` may hold a password; empty: "<proxy>".
  std::string shown_as;
};

// Whether libcurl can use `url` as a proxy address; the error is libcurl's own text, with
// no code and without the URL.
Status check_proxy_url(std::string_view url);

// The URL as libcurl's parser writes it back (characters a URL cannot hold percent-encoded);
// the error is the parser's own text, without a code.
Result<std::string> parse_url(std::string_view url);

// A transfer whose average speed stays below `bytes_per_second` for a whole `window` fails
// with "http_timeout", whether it waits for the answer or for more of the body.
struct LowSpeedLimit {
  long bytes_per_second = 1;
  std::chrono::seconds window{30};
};

struct ClientConfig {
  // Sent with every request that does not set a header of the same name itself.
  Headers default_headers;
  // No proxy: every request connects directly.
  std::optional<ProxyConfig> proxy;
  // Bounds each whole exchange, connection to the last body byte; a request may replace it.
  std::optional<std::chrono::milliseconds> timeout;
  // Includes the TLS handshake.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // A slow transfer that keeps above it runs as long as it takes.
  std::optional<LowSpeedLimit> low_speed;
  // Idle time of a connection before TCP keep-alive probes start; none: no probes.
  std::optional<std::chrono::seconds> tcp_keepalive;
  // A pooled connection idle for longer than this is closed instead of reused.
  std::optional<std::chrono::seconds> pool_idle_timeout;
  // Idle connection slots the pool keeps for reuse.
  size_t pool_max_idle = 8;
  // Redirects followed before the request fails; 0 returns a redirect as the response.
  int max_redirects = 10;
  // Only HTTPS, also for every redirect: a plain-HTTP URL fails with "http_url".
  bool https_only = false;
  // The certificate authorities to trust instead of the system's bundle.
  std::optional<std::string> ca_file;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Replaces the client's overall timeout for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // The status line and headers must arrive within this time of the start of the send.
  std::optional<std::chrono::milliseconds> head_timeout;
};

// The certificate authorities a client trusts when its caller names none of its own: the
// file that SSL_CERT_FILE names, as OpenSSL programs read it; none (the system's bundle)
// when the variable is unset or empty.
std::optional<std::string> ca_file_from_environment();

// Status and headers of the final response (after the redirects that were followed).
struct ResponseHead {
  int status = 0;
  Headers headers;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

// Handlers run on the sending thread, one call at a time; any of them may be empty.
struct StreamHandlers {
  // Once, when the head has arrived; false stops before the body.
  std::function<bool(const ResponseHead&)> on_head;
  // For every chunk of the body, in order, as it arrives; false stops the transfer.
  std::function<bool(std::string_view)> on_data;
  // Polled at least every 20 ms while the transfer runs, also while nothing arrives; false
  // stops the transfer. This is where a caller checks its own deadlines and cancel flags.
  std::function<bool()> keep_going;
};

struct StreamResult {
  ResponseHead head;     // status 0 when the transfer stopped before the head arrived
  bool stopped = false;  // a handler stopped the transfer; the connection was dropped
};

namespace internal {
class ClientCore;
}

class Client {
 public:
  // Default configuration: no default headers, no proxy, no time limits.
  Client();

  // Sends the request and reads the whole body. A response of any status is a Response.
  Result<Response> send(const Request& request) const;
  // Sends the request and hands the body to the handlers as it arrives. A handler that
  // stops the transfer makes it succeed with `stopped` set.
  Result<StreamResult> stream(const Request& request, const StreamHandlers& handlers) const;

  const ClientConfig& config() const;

 private:
  friend Result<Client> build_client(ClientConfig config);
  explicit Client(std::shared_ptr<internal::ClientCore> core);
  std::shared_ptr<internal::ClientCore> core_;
};

// Checks the default headers; the error is "http_header_invalid: ...". libcurl is loaded by
// the client's first request, whose error is "http_unavailable: ..." when it cannot be.
Result<Client> build_client(ClientConfig config);

}  // namespace tess::http
