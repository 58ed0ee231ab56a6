#include <mutex>
#include <utility>
#include <vector>

#include "wrap/http/http.h"
#include "wrap/http/internal/session.h"

namespace tess::http {
namespace internal {

// The configuration and the idle sessions that every copy of a Client shares.
class ClientCore {
 public:
  explicit ClientCore(ClientConfig config) : config_(std::move(config)) {}

  const ClientConfig& config() const { return config_; }

  Result<SessionPtr> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        SessionPtr session = std::move(idle_.back());
        idle_.pop_back();
        return session;
      }
    }
    return open_session();
  }

  void give_back(SessionPtr session) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < config_.pool_max_idle) idle_.push_back(std::move(session));
  }

 private:
  const ClientConfig config_;
  std::mutex mutex_;  // guards idle_
  std::vector<SessionPtr> idle_;
};

}  // namespace internal

Client::Client() : core_(std::make_shared<internal::ClientCore>(ClientConfig{})) {}

Client::Client(std::shared_ptr<internal::ClientCore> core) : core_(std::move(core)) {}

const ClientConfig& Client::config() const { return core_->config(); }

Result<StreamResult> Client::stream(const Request& request, const StreamHandlers& handlers) const {
  TESS_ASSIGN_OR_RETURN(internal::SessionPtr session, core_->take());
  Result<StreamResult> result = internal::perform(*session, core_->config(), request, handlers);
  core_->give_back(std::move(session));
  return result;
}

Result<Response> Client::send(const Request& request) const {
  std::string body;
  StreamHandlers handlers;
  handlers.on_data = [&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  TESS_ASSIGN_OR_RETURN(StreamResult result, stream(request, handlers));
  return Response{result.head.status, std::move(result.head.headers), std::move(body)};
}

Result<Client> build_client(ClientConfig config) {
  for (const Header& header : config.default_headers) TESS_TRY(check_header(header));
  // No session yet: libcurl is loaded by the first request, so a client built at start costs
  // nothing until it is used.
  return Client(std::make_shared<internal::ClientCore>(std::move(config)));
}

}  // namespace tess::http
