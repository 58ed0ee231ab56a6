// A fake forward HTTP proxy for tests: it accepts connections on an ephemeral loopback port,
// records the head of every request it receives (for a proxy the request line carries the
// absolute URL, "GET http://host:port/path HTTP/1.1"), answers each with a fixed 200
// response and closes the connection. It forwards nothing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tess::http::testing {

class FakeProxy {
 public:
  static constexpr const char* kBody = "via fake proxy";

  FakeProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;
  ~FakeProxy() {
    // shutdown() wakes the blocked accept().
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The request lines received so far.
  std::vector<std::string> request_lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const std::string& head : heads_) lines.push_back(head.substr(0, head.find("\r\n")));
    return lines;
  }
  // The full heads (request line and headers) received so far.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    while (true) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      head = head.substr(0, head.find("\r\n\r\n"));
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      const std::string body = kBody;
      const std::string response =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;  // guards heads_
  std::vector<std::string> heads_;
};

}  // namespace tess::http::testing
