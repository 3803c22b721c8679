/*
 * Tests the HTTP server end to end over a real Unix-domain socket, plus the Listener's own bind
 * rules. ServerTest makes a temporary directory, and start() binds a listener there and runs serve
 * on a background thread with a handler that forwards each request to handler_ (echo unless a test
 * replaces it). Client writes exactly the bytes a test gives and parses responses only as far as
 * the checks need: a status line, "Name: value" headers and a Content-Length body. TearDown shuts
 * the listener down, joins the thread and checks the error serve returned. Reads have no time-out,
 * so a server that fails to answer makes a test hang rather than fail.
 */
#include "http/server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

namespace ostrane::http {
namespace {

namespace fs = std::filesystem;

// A parsed response; headers keep their order and duplicates, and lookups take the first match.
struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Returns "" both for an absent header and for an empty value, so tests use has() to tell the
  // two apart.
  std::string get(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      // Comparing lengths first keeps a prefix from matching: "Content" never matches
      // "Content-Length".
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) {
        return v;
      }
    }
    return "";
  }
  bool has(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) {
        return true;
      }
    }
    return false;
  }
};

// A client on a raw socket, so that tests can send exactly the bytes they mean.
class Client {
 public:
  // The path is copied into the zeroed sockaddr with at most sizeof sun_path - 1 bytes, so it
  // stays NUL-terminated; a failed connect throws, which fails the test.
  explicit Client(const std::string& socketPath) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~Client() { ::close(fd_); }

  // Loops over partial sends; MSG_NOSIGNAL makes a write to a closed peer return an error instead
  // of raising SIGPIPE in the test process.
  void send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return;  // the server may have closed already; what it answered is still readable
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Reads one response; a HEAD response carries no body whatever its Content-Length says.
  Response read(bool head = false) {
    Response r;
    std::string line = readLine();
    // The shortest status line, "HTTP/1.1 200", is 12 characters, and the code sits at offsets 9
    // to 11; a closed connection yields "" and leaves status at 0.
    if (line.size() < 12) {
      return r;  // closed
    }
    r.status = std::stoi(line.substr(9, 3));
    for (std::string h = readLine(); !h.empty(); h = readLine()) {
      size_t colon = h.find(':');
      // Expects exactly ": " after the name, so "Date: Thu" gives the value "Thu"; padding has
      // already been stripped by the server.
      r.headers.emplace_back(h.substr(0, colon), h.substr(colon + 2));
    }
    // The body is framed only by Content-Length; this client never decodes a chunked response.
    if (!head && r.has("Content-Length")) {
      r.body = readExactly(std::stoul(r.get("Content-Length")));
    }
    return r;
  }

  // Returns "" both on a blank line and on close, so the header loop in read() ends on either.
  std::string readLine() {
    std::string line;
    for (;;) {
      size_t eol = buf_.find("\r\n");
      if (eol != std::string::npos) {
        line = buf_.substr(0, eol);
        buf_.erase(0, eol + 2);
        return line;
      }
      if (!fill()) {
        return "";
      }
    }
  }

  // Returns fewer than n bytes if the server closes first.
  std::string readExactly(size_t n) {
    while (buf_.size() < n && fill()) {
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, out.size());
    return out;
  }

  // Everything up to the server's close.
  std::string readToEnd() {
    while (fill()) {
    }
    return std::exchange(buf_, "");
  }

  // True only when nothing is buffered and recv reports end of stream or an error; it blocks while
  // the server keeps the connection open.
  bool closedByServer() { return buf_.empty() && !fill(); }

  // Half-closes the sending side, so the server sees end of input while responses stay readable.
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

 private:
  // One recv of up to 64 KiB; false on end of stream or error.
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      return false;
    }
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buf_;
};

// A server on a Unix socket in a temporary directory, serving `handler_`, which a test may
// replace before the first request.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrane-server-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl and returns it, so dir_ copies the name before tmpl goes
    // out of scope.
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/s.sock";
  }

  void start(ServerLimits limits = {}) {
    auto l = Listener::listenUnix(path_);
    // On failure this returns from start() alone; listener_ stays empty, so TearDown neither shuts
    // down nor joins.
    ASSERT_TRUE(l.has_value()) << l.error().text();
    listener_.emplace(std::move(*l));
    thread_ = std::thread([this, limits] {
      // The lambda reads handler_ at each request, so a handler assigned after start() applies to
      // later requests.
      result_ =
          serve(
              *listener_, [this](ResponseWriter& w, const Request& r) { handler_(w, r); }, limits)
              .text();
    });
  }

  void TearDown() override {
    if (listener_) {
      // A failure of the listener ends serving with the error, never silently.
      listener_->shutdown();
      // Joining before the check makes result_ safe to read, since only the serving thread writes
      // it.
      thread_.join();
      EXPECT_EQ(result_, "accept: Invalid argument");
    }
    // Also removes the socket file the listener left in the directory.
    fs::remove_all(dir_);
  }

  Client client() { return Client(path_); }

  // Echoes the request: method, target, decoded path, raw query and body, one per line.
  static void echo(ResponseWriter& w, const Request& r) {
    w.header().set("Content-Type", "text/plain");
    (void)w.write(r.method + "\n" + r.target + "\n" + r.url.path + "\n" + r.url.rawQuery + "\n" +
                  r.headers.get("X-Test") + "\n" + r.body);
  }

  std::string dir_, path_;
  std::optional<Listener> listener_;
  std::thread thread_;
  std::string result_;
  Handler handler_ = echo;
};

TEST_F(ServerTest, ServesPipelinedRequestsInOrderOnOneConnection) {
  start();
  Client c = client();
  // A single field far above 64 KiB is fine as long as the whole header is within its limit.
  c.send(
      "GET /saml/a%20b?state=x HTTP/1.1\r\nHost: h\r\nX-Test:   padded value  \r\n"
      "X-Big: " +
      std::string(200000, 'b') +
      "\r\n\r\n"
      "POST /saml/acs HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
      "DELETE /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // All three requests went in one send, so each response must be framed exactly or the next read
  // would start mid-body.
  Response a = c.read();
  EXPECT_EQ(a.status, 200);
  // Header values come without their surrounding blanks.
  EXPECT_EQ(a.body, "GET\n/saml/a%20b?state=x\n/saml/a b\nstate=x\npadded value\n");
  EXPECT_EQ(a.get("Content-Length"), std::to_string(a.body.size()));
  EXPECT_FALSE(a.get("Date").empty());
  // A keep-alive HTTP/1.1 response carries no Connection header; only the closing one below does.
  EXPECT_FALSE(a.has("Connection"));
  Response b = c.read();
  EXPECT_EQ(b.body, "POST\n/saml/acs\n/saml/acs\n\n\nhello");
  Response d = c.read();
  EXPECT_EQ(d.body, "DELETE\n/x\n/x\n\n\n");
  EXPECT_EQ(d.get("Connection"), "close");
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(ServerTest, ReadsChunkedBodiesAndAnswersExpectContinue) {
  start();
  Client c = client();
  // Chunk sizes are hex (5 and 7), the ";ext=1" extension is ignored, and "0" ends the body before
  // the trailer.
  c.send(
      "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nX-Test: from the trailer\r\n\r\n");
  // Trailer fields do not pose as headers.
  EXPECT_EQ(c.read().body, "POST\n/c\n/c\n\n\nhello, world");

  // "100-Continue" in mixed case still counts as the accepted expectation.
  c.send("POST /e HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n");
  // The interim response is a status line and a blank line, read by hand because the final
  // response follows only after the body is sent.
  EXPECT_EQ(c.readLine(), "HTTP/1.1 100 Continue");
  EXPECT_EQ(c.readLine(), "");
  c.send("body");
  EXPECT_EQ(c.read().body, "POST\n/e\n/e\n\n\nbody");

  // Nothing to continue without a body.
  c.send("GET /g HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n\r\n");
  Response g = c.read();
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, "GET\n/g\n/g\n\n\n");
}

TEST_F(ServerTest, HeadGetsTheHeadersOfGetWithoutBody) {
  start();
  Client c = client();
  c.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  Response get = c.read();
  // HEAD and GET go together so that any stray HEAD body would be misread as the next status line.
  c.send("HEAD /x HTTP/1.1\r\nHost: h\r\n\r\nGET /y HTTP/1.1\r\nHost: h\r\n\r\n");
  Response head = c.read(/*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.get("Content-Length"), std::to_string(get.body.size() + 1));  // "HEAD" vs "GET"
  EXPECT_EQ(head.get("Content-Type"), "text/plain");
  // Had the body been sent, this would read it instead of the next response.
  Response next = c.read();
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "GET\n/y\n/y\n\n\n");
}

TEST_F(ServerTest, FramesWhatTheHandlerWrites) {
  struct Case {
    std::string path;
    std::function<void(ResponseWriter&)> handle;
    int status;
    // Each named header is checked both ways below: value equal, and presence matching a non-empty
    // value.
    std::map<std::string, std::string> headers;  // "" means absent
    std::string body;
  };
  const Case cases[] = {
      {"/nothing", [](ResponseWriter&) {}, 200, {{"Content-Length", "0"}}, ""},
      {"/declared",
       [](ResponseWriter& w) {
         // A declared length caps the total written: 3 + 2 = 5 bytes fit, then "f" would make 6
         // and is refused.
         w.header().set("Content-Length", "5");
         EXPECT_TRUE(w.write("abc").has_value());
         EXPECT_TRUE(w.write("de").has_value());
         EXPECT_EQ(w.write("f").error().text(),
                   "http: wrote more than the declared Content-Length");
       },
       200,
       {{"Content-Length", "5"}},
       "abcde"},
      {"/nocontent",
       [](ResponseWriter& w) {
         // After 204 the body is refused, and no Content-Length is sent.
         w.writeHeader(204);
         EXPECT_FALSE(w.write("x").has_value());
       },
       204,
       {{"Content-Length", ""}},
       ""},
      {"/status-once",
       [](ResponseWriter& w) {
         w.header().set("X-Before", "1");
         w.writeHeader(418);
         w.header().set("X-After", "1");  // too late
         // Only the first status counts, and header changes after it are not sent.
         w.writeHeader(500);
         (void)w.write("tea");
       },
       418,
       {{"X-Before", "1"}, {"X-After", ""}, {"Content-Length", "3"}},
       "tea"},
      {"/injection",
       [](ResponseWriter& w) {
         // CR and LF in a value come out as spaces, so no second header line is formed; a name
         // with a space is dropped entirely.
         w.header().set("Location", "/x\r\nSet-Cookie: evil=1");
         w.header().set("Bad Name", "dropped");
         w.writeHeader(302);
       },
       302,
       {{"Location", "/x  Set-Cookie: evil=1"}, {"Set-Cookie", ""}, {"Bad Name", ""}},
       ""},
      {"/own-date",
       [](ResponseWriter& w) { w.header().set("Date", "Thu, 01 Jan 1970 00:00:00 GMT"); },
       200,
       {{"Date", "Thu, 01 Jan 1970 00:00:00 GMT"}},
       ""},
  };
  handler_ = [&](ResponseWriter& w, const Request& r) {
    for (const auto& c : cases) {
      if (c.path == r.url.path) {
        c.handle(w);
      }
    }
  };
  start();
  Client c = client();
  // Every case shares one connection, so a mis-framed response would break the cases after it.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    c.send("GET " + tc.path + " HTTP/1.1\r\nHost: h\r\n\r\n");
    Response r = c.read();
    EXPECT_EQ(r.status, tc.status);
    for (const auto& [name, value] : tc.headers) {
      EXPECT_EQ(r.get(name), value) << name;
      EXPECT_EQ(r.has(name), !value.empty()) << name;
    }
    EXPECT_EQ(r.body, tc.body);
    EXPECT_TRUE(r.has("Date"));
  }
}

TEST_F(ServerTest, RefusesMalformedAndOversizeRequestsAndCloses) {
  ServerLimits limits;
  // Tight limits keep the oversize cases small: 1024 header bytes and a 100-byte body.
  limits.maxHeaderBytes = 1024;
  limits.maxBodyBytes = 100;
  start(limits);
  const std::pair<std::string, int> cases[] = {
      {"NOT A REQUEST\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\n\r\n", 400},                        // no Host
      {"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},  // two Hosts
      {"GET /x HTTP/1.1\r\nHost: a/b@c\r\n\r\n", 400},         // not a host
      {"GET /x HTTP/1.1\r\nHost: h\r\nBad Header: 1\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", 400},
      {"GET x HTTP/1.1\r\nHost: h\r\n\r\n", 400},  // not a request-target
      {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       400},
      {"POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"GET /x HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"POST /x HTTP/1.1\r\nHost: h\r\nExpect: something\r\nContent-Length: 1\r\n\r\nx", 417},
      {"GET /x HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 101\r\n\r\n", 413},
      {"POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" +
           std::string(100, 'a') + "\r\n1\r\nb\r\n0\r\n\r\n",
       413},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request.substr(0, 60));
    // A new connection per case, because the server closes after each refusal.
    Client c = client();
    c.send(request);
    Response r = c.read();
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.get("Connection"), "close");
    // A refusal's body begins with its code and a space, such as "413 ".
    EXPECT_TRUE(r.body.starts_with(std::to_string(status) + " "));
    EXPECT_TRUE(c.closedByServer());
  }
  // Exactly at the limits is fine.
  Client c = client();
  // 100 bytes equals maxBodyBytes, while the chunked case above sends 0x64 = 100 bytes plus 1
  // more, which is 101 and refused.
  c.send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'z'));
  EXPECT_EQ(c.read().status, 200);
}

// A request line plus header block of exactly `size` bytes, made of short fields, as a client
// that sends many headers does.
std::string headOfSize(size_t size, const std::string& path = "/x") {
  // Base is 26 bytes for "/x" (17 for the request line, 9 for Host), so any size below 28 leaves
  // the loop unrun and the EXPECT below fails.
  std::string head = "GET " + path + " HTTP/1.1\r\nHost: h\r\n";
  for (int i = 0; head.size() + 2 < size; ++i) {
    std::string field = "X-" + std::to_string(i) + ": ";
    // room counts the bytes still free before the final blank line; for 4096 the first field "X-0:
    // " gets min(4068 - 5 - 2, 40) = 40 v's and takes 47 bytes.
    const size_t room = size - 2 - head.size();
    if (room < field.size() + 3) {
      // When a new field cannot hold even one byte of value plus CRLF, the leftover goes into the
      // previous value, just before its CRLF.
      head.insert(head.size() - 2, room, 'v');  // lengthen the last value to fit exactly
      break;
    }
    field.append(std::min<size_t>(room - field.size() - 2, 40), 'v');
    head += field + "\r\n";
  }
  head += "\r\n";
  EXPECT_EQ(head.size(), size);
  return head;
}

// The limit counts every byte from the request line to the blank line, however the bytes arrive:
// at once, a few at a time, or behind a pipelined request.
TEST_F(ServerTest, HeaderLimitIsExact) {
  ServerLimits limits;
  limits.maxHeaderBytes = 4096;
  start(limits);
  struct Case {
    const char* what;
    size_t size;
    size_t piece;    // bytes per send, 0 for all at once
    bool pipelined;  // behind a small request in the same send
    int status;
  };
  const Case cases[] = {
      {"exactly at the limit", 4096, 0, false, 200},
      {"one byte over", 4097, 0, false, 431},
      {"one byte over, in pieces", 4097, 700, false, 431},
      {"at the limit, in pieces", 4096, 700, false, 200},
      {"one byte over, pipelined", 4097, 0, true, 431},
      {"at the limit, pipelined", 4096, 0, true, 200},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    Client c = client();
    const std::string head = headOfSize(tc.size);
    // The small first request must not count toward the second request's limit.
    std::string data = tc.pipelined ? "GET /first HTTP/1.1\r\nHost: h\r\n\r\n" + head : head;
    if (tc.piece == 0) {
      c.send(data);
    } else {
      for (size_t at = 0; at < data.size(); at += tc.piece) {
        c.send(data.substr(at, tc.piece));
        // The pause makes the pieces likely to arrive in separate reads, so the limit is tested
        // across reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (tc.pipelined) {
      EXPECT_EQ(c.read().status, 200);
    }
    Response r = c.read();
    EXPECT_EQ(r.status, tc.status);
  }
}

TEST_F(ServerTest, ConnectionEndsAsTheClientAsked) {
  start();
  {
    Client c = client();
    // Without a Connection header an HTTP/1.0 exchange ends after one response.
    c.send("GET /a HTTP/1.0\r\n\r\n");  // HTTP/1.0 needs no Host and closes by default
    Response r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.get("Connection"), "close");
    EXPECT_TRUE(c.closedByServer());
  }
  {
    Client c = client();
    // An HTTP/1.0 keep-alive is answered with an explicit "keep-alive" header and the connection
    // stays open.
    c.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    Response r = c.read();
    EXPECT_EQ(r.get("Connection"), "keep-alive");
    c.send("GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(c.read().status, 200);
  }
  {
    // A handler may ask for the close itself.
    handler_ = [](ResponseWriter& w, const Request&) { w.header().set("Connection", "close"); };
    Client c = client();
    // The second pipelined request is never answered, since the close follows the first response.
    c.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(c.read().get("Connection"), "close");
    EXPECT_TRUE(c.closedByServer());
  }
}

TEST_F(ServerTest, ServesConnectionsConcurrentlyAndSurvivesBadClients) {
  // /wait blocks its connection thread until /release is served on another connection, so a server
  // handling one connection at a time would hang here.
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  handler_ = [&](ResponseWriter& w, const Request& r) {
    if (r.url.path == "/wait") {
      release.wait();  // holds its connection until another connection has been served
    } else if (r.url.path == "/release") {
      released.set_value();
    } else if (r.url.path == "/throw") {
      throw std::runtime_error("handler failed");
    }
    (void)w.write(r.url.path);
  };
  start();

  Client waiting = client();
  waiting.send("GET /wait HTTP/1.1\r\nHost: h\r\n\r\n");

  // A client that goes away in the middle of a body, one in the middle of its headers and a
  // handler that throws each lose only their own connection.
  {
    Client gone = client();
    // Declares 1000 body bytes, sends 7, then closes.
    gone.send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\npartial");
  }
  {
    Client gone = client();
    gone.send("GET /x HTTP/1.1\r\nHo");
  }
  {
    Client thrower = client();
    thrower.send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n");
    // A throwing handler produces no response at all; the connection is just closed.
    EXPECT_EQ(thrower.readToEnd(), "");
  }

  Client other = client();
  other.send("GET /release HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(other.read().body, "/release");
  // Answered only after /release completed, showing the two connections ran at once.
  EXPECT_EQ(waiting.read().body, "/wait");
}

TEST(ListenerTest, UnixSocketReplacesOnlyAStaleSocket) {
  char tmpl[] = "/tmp/ostrane-listener-test-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string path = dir + "/s.sock";
  {
    auto first = Listener::listenUnix(path);
    ASSERT_TRUE(first.has_value()) << first.error().text();
  }  // closed; the socket file stays behind
  ASSERT_TRUE(fs::is_socket(path));
  // The leftover socket file from the first listener is removed and bound again.
  auto second = Listener::listenUnix(path);
  EXPECT_TRUE(second.has_value());

  std::string file = dir + "/data";
  std::ofstream(file) << "keep me";
  // A regular file is not removed, so bind fails and the file keeps its contents.
  auto onFile = Listener::listenUnix(file);
  ASSERT_FALSE(onFile.has_value());
  EXPECT_EQ(onFile.error().text(), "listen unix " + file + ": bind: Address already in use");
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");

  // A missing parent directory is reported as the bind error.
  auto missing = Listener::listenUnix(dir + "/no/such/dir/s.sock");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "listen unix " + dir + "/no/such/dir/s.sock: bind: No such file or directory");
  fs::remove_all(dir);
}

TEST(ListenerTest, TcpRefusesPortsOutOfRangeAndPortsInUse) {
  // The values just outside 0..65535 on each side.
  for (int64_t port : {-1, 65536}) {
    auto l = Listener::listenTcp(port, true);
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error().text(), "listen tcp: address " + std::to_string(port) + ": invalid port");
  }
  // Port 0 lets the system pick a free port, which port() then reports.
  auto first = Listener::listenTcp(0, true);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_NE(first->port(), 0);
  // A second bind on a port in use fails, with the text "listen tcp :PORT" rather than the range
  // error's wording.
  auto again = Listener::listenTcp(first->port(), true);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(),
            "listen tcp :" + std::to_string(first->port()) + ": bind: Address already in use");
}

}  // namespace
}  // namespace ostrane::http
