/*
 * Exercises `get` against a real HTTP/1.1 server on the loopback interface. Each test starts a
 * LoopbackServer whose reply function maps the request head to a canned response, then calls `get`
 * and checks the returned status, body or exact error text. The server records every request head
 * and counts accepted connections, so tests can also check which headers the client sent and
 * whether it reused connections. `initClient` runs once for the suite before any test, and the
 * last test makes a port that refuses connections without starting a server.
 */
#include "http/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/url.h"

namespace ostrane::http {
namespace {

// A real HTTP/1.1 server on 127.0.0.1 with canned answers, one thread per connection, requests on
// a connection answered in order. `reply` gets the request head and returns the whole response,
// or kHold to never answer.
class LoopbackServer {
 public:
  // The empty string is the hold signal: `serve` treats an empty reply as "send nothing and keep
  // the connection open until the destructor runs".
  static constexpr const char* kHold = "";
  using Reply = std::function<std::string(const std::string& head)>;

  explicit LoopbackServer(Reply reply) : reply_(std::move(reply)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listenFd_, 64), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // sin_port was left zero by the value-initialised address, so bind picked a free port;
    // getsockname reads it back for url().
    port_ = ntohs(addr.sin_port);
    // Started last, once listenFd_ and port_ are set, because acceptLoop uses the socket from its
    // first call.
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  // Order matters: stopping_ is set and every open connection shut down under mu_, so blocked recv
  // calls return 0 and held workers wake on the notify. Then the listening socket is shut so
  // accept4 fails and acceptLoop returns. Only after the acceptor is joined does workers_ stop
  // growing, which is why it can be walked without the lock.
  ~LoopbackServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (int fd : connFds_) {
        ::shutdown(fd, SHUT_RDWR);
      }
    }
    held_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    acceptor_.join();
    for (auto& t : workers_) {
      t.join();
    }
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_.load(); }
  std::vector<std::string> heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      // Fails once the destructor shuts listenFd_ down, which is how the acceptor thread ends.
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        return;
      }
      std::lock_guard lock(mu_);
      // Checked under the same lock the destructor holds while shutting connections, so a
      // connection accepted during teardown is closed here instead of getting a worker nobody
      // would shut down.
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++connections_;
      connFds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads up to the blank line ending a head; requests are expected to have no body, so nothing
  // after the head is parsed. Leftover bytes stay in buffer for the next request on the
  // connection: with "GET /a ...\r\n\r\nGET /b" received, /a is answered first and "GET /b" waits
  // for the rest of its head.
  void serve(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero or an error means the client closed, or the destructor shut the socket down.
        if (n <= 0) {
          ::close(fd);
          return;
        }
        buffer.append(chunk, static_cast<size_t>(n));
      }
      std::string head = buffer.substr(0, end + 4);
      buffer.erase(0, end + 4);
      {
        std::lock_guard lock(mu_);
        heads_.push_back(head);
      }
      std::string response = reply_(head);
      // kHold: the worker parks on held_ until the destructor sets stopping_, so the client sees a
      // connection that never answers.
      if (response.empty()) {
        std::unique_lock lock(mu_);
        held_.wait(lock, [this] { return stopping_; });
        ::close(fd);
        return;
      }
      for (size_t off = 0; off < response.size();) {
        // MSG_NOSIGNAL turns a write to a client that already closed into an error instead of a
        // SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, response.data() + off, response.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        off += static_cast<size_t>(n);
      }
    }
  }

  Reply reply_;
  int listenFd_ = -1;
  int port_ = 0;
  // Atomic because the test thread reads it through connections() without taking mu_.
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable held_;
  bool stopping_ = false;             // guarded by mu_
  std::vector<int> connFds_;          // guarded by mu_
  std::vector<std::thread> workers_;  // guarded by mu_
  std::vector<std::string> heads_;    // guarded by mu_
};

// Content-Length always matches the body, so the client can find the end of each response and keep
// the connection. Each header in `extra` must end in "\r\n". For example, response(301, "Moved
// Permanently", "", "Location: /second\r\n") yields the status line, "Content-Length: 0", the
// Location line and an empty line.
std::string response(int status, const std::string& reason, const std::string& body,
                     const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// The request-target between the first two spaces of the request line, query included: "GET /ok
// HTTP/1.1\r\n..." gives "/ok".
std::string pathOf(const std::string& head) {
  size_t sp1 = head.find(' ');
  return head.substr(sp1 + 1, head.find(' ', sp1 + 1) - sp1 - 1);
}

class ClientTest : public ::testing::Test {
 protected:
  // Runs once before any test of the suite, which meets initClient's run-once-before-threads rule.
  static void SetUpTestSuite() { initClient(); }
};

TEST_F(ClientTest, GetsTheBodyOnlyFor200AndFollowsRedirects) {
  LoopbackServer server([](const std::string& head) {
    const std::string path = pathOf(head);
    if (path == "/ok") {
      return response(200, "OK", "<EntityDescriptor/>");
    }
    if (path == "/created") {
      return response(201, "Created", "not wanted");
    }
    if (path == "/moved") {
      return response(301, "Moved Permanently", "", "Location: /second\r\n");
    }
    if (path == "/moved-with-body") {
      // Servers usually say where the document went in a small page of their own.
      return response(302, "Found", "<a href=\"/second\">Found</a>.\n", "Location: /second\r\n");
    }
    if (path == "/second") {
      return response(200, "OK", "second body");
    }
    if (path == "/loop") {
      return response(302, "Found", "", "Location: /loop\r\n");
    }
    if (path == "/nowhere") {
      return response(301, "Moved Permanently", "no location");
    }
    return response(404, "Not Found", "404 page not found\n");
  });

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // Any non-200 status comes back with an empty body even though the server sent one. /missing
  // reaches the 404 branch. Both /moved and /moved-with-body end at /second, and a redirect body
  // is not taken as the result.
  const Case cases[] = {
      {"/ok", 200, "<EntityDescriptor/>"},
      {"/missing", 404, ""},
      {"/created", 201, ""},
      {"/moved", 200, "second body"},
      {"/moved-with-body", 200, "second body"},
      {"/nowhere", 301, ""},  // a redirect without Location is the final answer
  };
  for (const auto& c : cases) {
    auto got = get(server.url(c.path));
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().text();
    EXPECT_EQ(got->status, c.status) << c.path;
    EXPECT_EQ(got->body, c.body) << c.path;
  }

  // /loop redirects to itself, so `get` must give up after the redirect limit and fail with the
  // URL-prefixed error.
  auto loop = get(server.url("/loop"));
  ASSERT_FALSE(loop.has_value());
  EXPECT_TRUE(loop.error().text().starts_with("Get \"" + server.url("/loop") + "\": "))
      << loop.error().text();

  // Nothing beyond what HTTP needs: no user agent, no content coding asked for.
  for (const std::string& head : server.heads()) {
    // The server records every head, including those of the redirect hops.
    EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
    EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos) << head;
  }
}

// Only the first URL reaches the server, whose file: redirect must be refused. The file: and ftp:
// URLs must fail before any connection is made.
TEST_F(ClientTest, RefusesEverythingButHttpAndHttps) {
  LoopbackServer server([](const std::string&) {
    return response(302, "Found", "", "Location: file:///etc/passwd\r\n");
  });
  for (const std::string& url : {server.url("/to-file"), std::string("file:///etc/passwd"),
                                 std::string("ftp://127.0.0.1/metadata.xml")}) {
    auto got = get(url);
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_TRUE(got.error().text().starts_with("Get \"" + url + "\": ")) << got.error().text();
  }

  auto relative = get("metadata.xml");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().text(), "Get \"metadata.xml\": unsupported protocol scheme \"\"");

  // The URL parser's own error passes unchanged.
  auto malformed = get("http://127.0.0.1/%zz");
  ASSERT_FALSE(malformed.has_value());
  // The expected text is taken from parseUrl itself, so the test does not depend on the parser's
  // wording.
  EXPECT_EQ(malformed.error().text(), parseUrl("http://127.0.0.1/%zz").error().text());
}

TEST_F(ClientTest, ReusesConnectionsAcrossRequestsAndThreads) {
  LoopbackServer server([](const std::string&) { return response(200, "OK", "body"); });
  for (int i = 0; i < 3; ++i) {
    auto got = get(server.url("/md"));
    ASSERT_TRUE(got.has_value()) << got.error().text();
  }
  // Three requests one after another must share a single connection.
  EXPECT_EQ(server.connections(), 1);

  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        auto got = get(server.url("/md"));
        if (got && got->status == 200 && got->body == "body") {
          ++good;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(good.load(), kThreads * 5);
  // The bound allows the earlier connection plus one per concurrent thread, so the client may not
  // open a new connection for every request.
  EXPECT_LE(server.connections(), kThreads + 1);
}

TEST_F(ClientTest, EndsTransfersThatHangOrGrowTooLarge) {
  LoopbackServer server([](const std::string& head) {
    if (pathOf(head) == "/hang") {
      return std::string(LoopbackServer::kHold);
    }
    return response(200, "OK", "12345678901");
  });
  // These options stay in use for the size check below, so that request also runs under the 300 ms
  // limit.
  ClientOptions options;
  options.timeout = std::chrono::milliseconds(300);
  // /hang is never answered, so only the overall timeout can end this request.
  auto hung = get(server.url("/hang"), options);
  ASSERT_FALSE(hung.has_value());
  EXPECT_TRUE(hung.error().text().starts_with("Get \"" + server.url("/hang") + "\": "));
  EXPECT_NE(hung.error().text().find("timed out"), std::string::npos) << hung.error().text();

  // The reply body "12345678901" is 11 bytes, one more than the limit.
  options.maxBodyBytes = 10;
  auto large = get(server.url("/large"), options);
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().text(),
            "Get \"" + server.url("/large") + "\": response body larger than 10 bytes");
}

TEST_F(ClientTest, ReportsAServerThatIsNotThere) {
  // Binding to port 0 on loopback yields a port that nothing listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/md";
  ::close(fd);  // bound, never listened on, now closed: the port refuses connections
  auto got = get(url);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text().starts_with("Get \"" + url + "\": ")) << got.error().text();
}

}  // namespace
}  // namespace ostrane::http
