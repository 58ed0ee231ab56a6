#include "wrap/http/internal/session.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/c_handle.h"
#include "base/escaped_exception.h"
#include "wrap/http/internal/ascii.h"
#include "wrap/http/internal/curl_api.h"

namespace tess::http::internal {

using CurlEasy = CHandle<CURL, easy_cleanup>;
using CurlMulti = CHandle<CURLM, multi_cleanup>;
using CurlList = CHandle<curl_slist, slist_free_all>;

// The connection cache belongs to the multi handle, so both live as long as the slot.
// Members are destroyed in reverse order: the easy handle is cleaned up before the multi
// handle that holds its cached connections.
struct Session {
  CurlMulti multi;
  CurlEasy easy;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
};

void SessionDeleter::operator()(Session* session) const noexcept { delete session; }

namespace {

using Clock = std::chrono::steady_clock;

// How often a transfer with a `keep_going` handler comes back to ask it.
constexpr std::chrono::milliseconds kPollInterval{20};
// The wait of a transfer nothing else wakes; libcurl's own timers still shorten it.
constexpr std::chrono::milliseconds kIdleWait{1000};

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// libcurl follows the Location of every 3xx answer (300, 304 and 305 included). Should it
// not follow one after all, the head is still delivered with the first body byte or at the end.
bool is_followed_redirect(long status) { return status >= 300 && status < 400; }

std::string_view code_for(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "http_dns";
    case CURLE_COULDNT_CONNECT:
      return "http_connect";
    case CURLE_OPERATION_TIMEDOUT:
      return "http_timeout";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return "http_tls";
    case CURLE_PROXY:
      return "http_proxy";
    case CURLE_TOO_MANY_REDIRECTS:
      return "http_redirect";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "http_url";
    case CURLE_SEND_ERROR:
      return "http_send";
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WEIRD_SERVER_REPLY:
      return "http_receive";
    default:
      return "http_failed";
  }
}

// Scheme, host and port, as libcurl reads them from a URL (the port filled in from the
// scheme when the URL names none).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool same_as(const Origin& other) const {
    return ascii_iequals(scheme, other.scheme) && ascii_iequals(host, other.host) &&
           port == other.port;
  }
};

using CurlUrl = CHandle<CURLU, url_cleanup>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl().url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out = text;
  curl().free(text);
  return out;
}

// The origin of `location` read relative to `base`; none when either cannot be read.
std::optional<Origin> origin_of(const char* base, const std::string& location = {}) {
  CurlUrl url(curl().url());
  if (!url || base == nullptr || curl().url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  if (!location.empty() &&
      curl().url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

// Headers that describe the request or the client and never identify anyone. A request
// sending any other header (Authorization, x-api-key, a cookie, a service token) may carry
// a credential, and libcurl re-sends custom headers to wherever a redirect points.
bool is_credential_header(std::string_view name) {
  constexpr std::string_view kPlain[] = {
      "Accept",       "Accept-Encoding", "Accept-Language", "Cache-Control",
      "Content-Type", "Expect",          "User-Agent",      "X-Tessaloom-Product",
      "Range",        "If-None-Match",   "If-Match",        "If-Modified-Since"};
  return std::none_of(std::begin(kPlain), std::end(kPlain),
                      [&](std::string_view plain) { return ascii_iequals(name, plain); });
}

// What the callbacks of one transfer share with the loop that drives it.
struct Transfer {
  CURL* easy = nullptr;
  const StreamHandlers* handlers = nullptr;
  bool follows_redirects = false;
  // Set for a request with credentials: redirects are followed only within this origin.
  std::optional<Origin> pinned_origin;
  ResponseHead head;
  bool head_done = false;
  std::string location;
  bool saw_location = false;
  // A redirect that would have left the pinned origin; it was delivered as the response.
  bool redirect_refused = false;
  bool stopped = false;
  std::optional<Error> handler_error;

  // Runs a handler, turning an exception into the transfer's error and a stop.
  template <typename Fn>
  bool run_handler(Fn&& fn) {
    bool go = false;
    if (std::optional<std::string> what = escaped_exception([&] { go = fn(); })) {
      handler_error = Error::coded("http_callback", *what);
      return false;
    }
    if (!go) stopped = true;
    return go;
  }

  bool finish_head() {
    head_done = true;
    if (!handlers->on_head) return true;
    return run_handler([&] { return handlers->on_head(head); });
  }

  int response_code() const {
    long status = 0;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
  }

  // Whether libcurl may follow the Location just received: always without a pinned origin,
  // otherwise only when it stays within it (a Location that cannot be read is refused).
  bool may_follow_location() const {
    if (!pinned_origin) return true;
    const char* current = nullptr;
    curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
    const std::optional<Origin> target = origin_of(current, location);
    return target && target->same_as(*pinned_origin);
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Trailers of a chunked body arrive here after the head; they are not kept.
  if (t.head_done) return length;
  const std::string_view line = trim_ows(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    t.head.headers.clear();
    t.saw_location = false;
    t.location.clear();
    return length;
  }
  if (line.empty()) {
    const int status = t.response_code();
    // Interim responses and redirects that libcurl follows are not the response.
    if (status >= 100 && status < 200) return length;
    const bool redirect = t.follows_redirects && is_followed_redirect(status) && t.saw_location;
    if (redirect && t.may_follow_location()) return length;
    t.head.status = status;
    if (redirect) {
      // The redirect becomes the response, and the transfer ends before libcurl can follow
      // it with the request's headers.
      t.redirect_refused = true;
      t.finish_head();
      return 0;
    }
    return t.finish_head() ? length : 0;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  Header header{std::string(trim_ows(line.substr(0, colon))),
                std::string(trim_ows(line.substr(colon + 1)))};
  if (ascii_iequals(header.name, "location")) {
    if (!t.saw_location) t.location = header.value;
    t.saw_location = true;
  }
  t.head.headers.push_back(std::move(header));
  return length;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!t.head_done) {
    t.head.status = t.response_code();
    if (!t.finish_head()) return 0;
  }
  if (!t.handlers->on_data || length == 0) return length;
  const bool go =
      t.run_handler([&] { return t.handlers->on_data(std::string_view(data, length)); });
  return go ? length : 0;
}

// Default headers first, then the request's; a request header replaces a default one of the
// same name. "Expect:" keeps libcurl from waiting for a 100 response before large bodies.
Result<CurlList> header_list(const ClientConfig& config, const Request& request) {
  Headers all;
  for (const Header& h : config.default_headers) {
    if (!find_header(request.headers, h.name)) all.push_back(h);
  }
  all.insert(all.end(), request.headers.begin(), request.headers.end());
  if (!find_header(all, "Expect")) all.push_back({"Expect", ""});
  // Without this libcurl labels a body as a form; callers name their content type.
  if (!request.body.empty() && !find_header(all, "Content-Type")) {
    all.push_back({"Content-Type", ""});
  }

  CurlList list;
  for (const Header& h : all) {
    const bool removal = h.value.empty() &&
                         (ascii_iequals(h.name, "Expect") || ascii_iequals(h.name, "Content-Type"));
    if (!removal) TESS_TRY(check_header(h));
    // "Name:" tells libcurl to drop the header, "Name;" to send it empty.
    std::string line = h.name;
    line += removal ? ":" : (h.value.empty() ? ";" : ": ");
    line += h.value;
    curl_slist* next = curl().slist_append(list.get(), line.c_str());
    if (next == nullptr) return Error::coded("http_failed", "out of memory building the headers");
    (void)list.release();
    list.reset(next);
  }
  return list;
}

long clamp_long(int64_t value) {
  return static_cast<long>(std::clamp<int64_t>(value, 0, std::numeric_limits<long>::max()));
}

Status configure(Session& s, const ClientConfig& config, const Request& request,
                 curl_slist* headers, Transfer& transfer) {
  CURL* easy = s.easy.get();
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl().easy_setopt(easy, option, value);
  };
  s.error_buffer[0] = '\0';
  set(CURLOPT_ERRORBUFFER, s.error_buffer.data());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, request.url.c_str());
  // The system speaks HTTP only; a configured endpoint must never reach a local file.
  set(CURLOPT_PROTOCOLS_STR, config.https_only ? "https" : "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, config.https_only ? "https" : "http,https");
  if (config.ca_file) set(CURLOPT_CAINFO, config.ca_file->c_str());
  // Always set, so libcurl's own reading of the proxy environment variables never applies.
  set(CURLOPT_PROXY, config.proxy ? config.proxy->url.c_str() : "");
  set(CURLOPT_NOPROXY, config.proxy ? config.proxy->no_proxy.c_str() : "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (config.max_redirects > 0) {
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(config.max_redirects));
  }
  const auto timeout = request.timeout ? request.timeout : config.timeout;
  if (timeout) set(CURLOPT_TIMEOUT_MS, std::max(1L, clamp_long(timeout->count())));
  if (config.connect_timeout) {
    set(CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, clamp_long(config.connect_timeout->count())));
  }
  if (config.low_speed) {
    set(CURLOPT_LOW_SPEED_LIMIT, std::max(1L, config.low_speed->bytes_per_second));
    set(CURLOPT_LOW_SPEED_TIME, std::max(1L, clamp_long(config.low_speed->window.count())));
  }
  if (config.tcp_keepalive) {
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, std::max(1L, clamp_long(config.tcp_keepalive->count())));
    set(CURLOPT_TCP_KEEPINTVL, std::max(1L, clamp_long(config.tcp_keepalive->count())));
  }
  if (config.pool_idle_timeout) {
    set(CURLOPT_MAXAGE_CONN, clamp_long(config.pool_idle_timeout->count()));
  }
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body_data);
  set(CURLOPT_WRITEDATA, &transfer);

  const std::string& method = request.method;
  if (method == "GET" && request.body.empty()) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST" || !request.body.empty()) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.data());
    }
  }
  if (rc != CURLE_OK) return Error::coded("http_failed", curl().easy_strerror(rc));
  return ok_status();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// libcurl quotes a proxy string it cannot use as it was given, credentials included.
void hide_proxy_secret(std::string& detail, const std::optional<ProxyConfig>& proxy) {
  if (!proxy) return;
  replace_all(detail, proxy->url, proxy->shown_as.empty() ? "<proxy>" : proxy->shown_as);
  const std::string_view url = proxy->url;
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return;
  const std::string_view rest = url.substr(scheme_end + 3);
  const size_t at = rest.rfind('@');
  if (at == std::string_view::npos) return;
  const std::string_view user_info = rest.substr(0, at);
  const size_t colon = user_info.find(':');
  if (colon != std::string_view::npos) replace_all(detail, user_info.substr(colon + 1), "***");
}

Error transfer_error(const Session& s, const ClientConfig& config, CURLcode code) {
  std::string detail = s.error_buffer.data();
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (detail.empty()) detail = curl().easy_strerror(code);
  hide_proxy_secret(detail, config.proxy);
  return Error::coded(code_for(code), detail);
}

int wait_millis(Clock::duration wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, kIdleWait.count()));
}

}  // namespace

Result<SessionPtr> open_session() {
  TESS_TRY(load_curl());
  SessionPtr session(new Session());
  session->multi.reset(curl().multi_init());
  session->easy.reset(curl().easy_init());
  if (!session->multi || !session->easy) {
    return Error::coded("http_failed", "libcurl could not create a transfer");
  }
  return session;
}

Result<StreamResult> perform(Session& s, const ClientConfig& config, const Request& request,
                             const StreamHandlers& handlers) {
  if (!is_token(request.method)) {
    return Error::coded("http_url", "the request method is not a valid token");
  }
  curl().easy_reset(s.easy.get());
  TESS_ASSIGN_OR_RETURN(CurlList headers, header_list(config, request));
  Transfer t;
  t.easy = s.easy.get();
  t.handlers = &handlers;
  t.follows_redirects = config.max_redirects > 0;
  const auto credential = [](const Header& h) { return is_credential_header(h.name); };
  if (t.follows_redirects &&
      (std::any_of(request.headers.begin(), request.headers.end(), credential) ||
       std::any_of(config.default_headers.begin(), config.default_headers.end(), credential))) {
    t.pinned_origin = origin_of(request.url.c_str());
    // A URL libcurl cannot read fails the transfer anyway; it pins an origin nothing matches.
    if (!t.pinned_origin) t.pinned_origin = Origin{};
  }
  TESS_TRY(configure(s, config, request, headers.get(), t));

  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> head_deadline;
  if (request.head_timeout) head_deadline = start + *request.head_timeout;

  if (curl().multi_add_handle(s.multi.get(), s.easy.get()) != CURLM_OK) {
    return Error::coded("http_failed", "libcurl could not start the transfer");
  }
  std::optional<CURLcode> done;
  std::optional<Error> failure;
  while (true) {
    int running = 0;
    const CURLMcode mc = curl().multi_perform(s.multi.get(), &running);
    if (mc != CURLM_OK) {
      failure = Error::coded("http_failed", curl().multi_strerror(mc));
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl().multi_info_read(s.multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) done = msg->data.result;
    }
    // A transfer that completed wins over a deadline that passed at the same time.
    if (done || t.stopped || t.handler_error) break;
    const Clock::time_point now = Clock::now();
    if (head_deadline && !t.head_done && now >= *head_deadline) {
      failure = Error::coded(
          "http_header_timeout",
          "no response headers within " + std::to_string(request.head_timeout->count()) + " ms");
      break;
    }
    if (handlers.keep_going && !t.run_handler([&] { return handlers.keep_going(); })) break;

    Clock::duration wait =
        handlers.keep_going ? Clock::duration(kPollInterval) : Clock::duration(kIdleWait);
    if (head_deadline && !t.head_done) wait = std::min(wait, *head_deadline - now);
    const CURLMcode pc = curl().multi_poll(s.multi.get(), nullptr, 0, wait_millis(wait), nullptr);
    if (pc != CURLM_OK) {
      failure = Error::coded("http_failed", curl().multi_strerror(pc));
      break;
    }
  }
  // Removing an unfinished transfer closes its connection; a finished one stays cached.
  curl().multi_remove_handle(s.multi.get(), s.easy.get());

  if (t.handler_error) return *std::move(t.handler_error);
  if (failure) return *std::move(failure);
  if (t.stopped) return StreamResult{std::move(t.head), true};
  if (t.redirect_refused) return StreamResult{std::move(t.head), false};
  if (done && *done != CURLE_OK) return transfer_error(s, config, *done);
  if (!t.head_done) {
    t.head.status = t.response_code();
    t.finish_head();
  }
  if (t.handler_error) return *std::move(t.handler_error);
  return StreamResult{std::move(t.head), t.stopped};
}

}  // namespace tess::http::internal
