// One libcurl transfer slot of a client's pool: a multi handle with one easy handle, kept
// between requests so that the connections they leave open are reused. A session serves
// one request at a time; the pool hands it to one thread.
#pragma once

#include <memory>

#include "base/error.h"
#include "wrap/http/http.h"

namespace tess::http::internal {

struct Session;
struct SessionDeleter {
  void operator()(Session* session) const noexcept;
};
using SessionPtr = std::unique_ptr<Session, SessionDeleter>;

// The error is "http_failed: ..." when libcurl cannot create its handles.
Result<SessionPtr> open_session();

// Runs one request to its end on `session`. `config` supplies the proxy, default headers
// and time limits; the request's own headers replace default headers of the same name.
Result<StreamResult> perform(Session& session, const ClientConfig& config, const Request& request,
                             const StreamHandlers& handlers);

}  // namespace tess::http::internal
