// The HTTP clients of the system. Every one of them sets its proxy explicitly from the
// resolution of proxy.h (never from libcurl's own reading of the environment), so what
// proxy_status reports is what the requests take. Requests to localhost, 127.0.0.1 and ::1
// always bypass the proxy.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"
#include "net/proxy.h"
#include "wrap/http/http.h"

namespace tess::net {

inline constexpr std::string_view kProductHeaderName = "X-Tessaloom-Product";
inline constexpr std::string_view kProductHeaderValue = "tessaloom";
inline constexpr std::string_view kLoopbackBypass = "localhost,127.0.0.1,::1";

// Exactly the product header.
http::Headers product_headers();

// Builds a client from `builder` with the proxy that `resolve_proxy(user_proxy)` gives,
// adding nothing else (headers and time limits are the caller's). Errors:
//   the "proxy_invalid: unsupported proxy scheme ..." text of resolve_proxy;
//   "proxy_invalid: cannot parse proxy <redacted URL>: <libcurl's text>" for a user proxy
//   that libcurl cannot use (environment values are used as they stand);
//   "proxy_invalid: cannot build HTTP client: <error>" when the client cannot be built, for
//   example for a default header with a line break.
Result<http::Client> build_http_client(http::ClientConfig builder, std::string_view user_proxy,
                                       ProxyResolver& resolver = process_proxy_resolver());

// The shared client of the application state: the product header on every request, idle
// pooled connections closed after 90 s, at most 8 kept, TCP keep-alive probes after 30 s,
// and the proxy of the environment or the system (an empty user proxy).
http::ClientConfig shared_client_config();
Result<http::Client> build_shared_client(ProxyResolver& resolver = process_proxy_resolver());

// The per-call client of chat-model requests: no default headers (model requests carry no
// product header), connect timeout 5 s, the pool settings of the shared client, no overall
// timeout (each request sets its own), and the model configuration's proxy before the
// environment and the system.
Result<http::Client> build_llm_http_client(std::string_view proxy,
                                           ProxyResolver& resolver = process_proxy_resolver());

// A client with the default proxy handling of service calls, which have no proxy setting of
// their own: the proxy of the environment or the system, as proxy_status reports it for an
// empty user proxy. The error is http::build_client's.
Result<http::Client> build_default_proxy_client(http::ClientConfig builder,
                                                ProxyResolver& resolver = process_proxy_resolver());

// A plain client for one service call: the product header, the default proxy handling, no
// pool setting of its own, and the deadlines below (a request may set a longer or shorter
// total of its own). Never fails: when it cannot be built, a client without the product
// header (and with the same deadlines) is returned.
inline constexpr std::chrono::seconds kPlainConnectTimeout{10};
inline constexpr std::chrono::seconds kPlainTotalTimeout{60};
http::Client build_plain_client(ProxyResolver& resolver = process_proxy_resolver());

}  // namespace tess::net
