#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantelo::shell::testing {

// A web site on 127.0.0.1 that answers every request with one page and writes
// down the paths asked for: a page that the window must never load.
class ForeignSite {
public:
  explicit ForeignSite(std::string page) : m_page(std::move(page)) {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_socket, 8) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    m_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    m_thread = std::thread([this] { serve(); });
  }
  ~ForeignSite() {
    m_stop = true;
    if (m_thread.joinable()) {
      m_thread.join();
    }
    if (m_socket >= 0) {
      ::close(m_socket);
    }
  }
  ForeignSite(const ForeignSite&) = delete;
  ForeignSite& operator=(const ForeignSite&) = delete;

  // Empty when the site could not be set up.
  [[nodiscard]] const std::string& url() const { return m_url; }

  [[nodiscard]] std::vector<std::string> requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
  }

private:
  void serve() {
    while (!m_stop) {
      pollfd ready{m_socket, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) {
        continue;
      }
      const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      // The request line is all it needs; a browser sends it in one piece.
      char buffer[4096];
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      const std::string request(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      {
        const std::lock_guard lock(m_mutex);
        m_requests.push_back(request.substr(0, request.find("\r\n")));
      }
      const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                   std::to_string(m_page.size()) + "\r\nConnection: close\r\n\r\n" + m_page;
      (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string m_page;
  int m_socket = -1;
  std::string m_url;
  std::atomic<bool> m_stop = false;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

} // namespace vantelo::shell::testing
