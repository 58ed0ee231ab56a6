// Test helpers for code that speaks HTTP: an in-process cpp-httplib origin server on an
// ephemeral loopback port, a one-shot gate that handlers wait on instead of sleeping, and a
// port on which nothing listens. For tests only; link PkgConfig::cpp_httplib.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tess::http::testing {

// Register the handlers on `server()`, then `start()`. The listening socket exists once
// start() returns, so requests may follow at once. Clients must be gone before the server
// is destroyed, or a kept-alive connection holds the server's worker for its idle timeout.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string host = "127.0.0.1") : host_(std::move(host)) {}
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return server_; }

  // Binds and starts serving; returns the port, or -1 when binding failed.
  int start() {
    port_ = server_.bind_to_any_port(host_);
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
    return port_;
  }

  void stop() {
    if (!thread_.joinable()) return;
    // stop() before the accept loop has begun would leave that loop running.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
  }

 private:
  std::string host_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
};

// Opens once and stays open. Waiters give up after `limit` so that a broken test fails
// instead of hanging.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A loopback port that refuses connections: bound once to learn a free port, then closed.
inline int refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof(addr);
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace tess::http::testing
