#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/optional/optional.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "util/log.h"

namespace ostrane::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

std::string errnoText(int e) { return std::strerror(e); }

// Closes a descriptor on scope exit.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A blocking connected socket as the synchronous read stream Beast's parser reads from.
class SocketReader {
 public:
  explicit SocketReader(int fd) : fd_(fd) {}

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) {
        continue;
      }
      for (;;) {
        ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        if (n > 0) {
          return static_cast<size_t>(n);
        }
        if (n == 0) {
          ec = boost::asio::error::eof;
          return 0;
        }
        if (errno != EINTR) {
          ec = error_code(errno, boost::system::system_category());
          return 0;
        }
      }
    }
    return 0;
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) {
      throw boost::system::system_error(ec);
    }
    return n;
  }

 private:
  int fd_;
};

// Sends every byte of each part, in order; false once the peer can no longer be written to.
bool sendAll(int fd, std::string_view head, std::string_view body = {}) {
  iovec iov[2] = {{const_cast<char*>(head.data()), head.size()},
                  {const_cast<char*>(body.data()), body.size()}};
  int first = 0;
  while (first < 2) {
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = &iov[first];
    msg.msg_iovlen = static_cast<size_t>(2 - first);
    // MSG_NOSIGNAL: a peer that has gone is an error here, never a signal.
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    auto left = static_cast<size_t>(n);
    while (first < 2 && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      iov[first].iov_len = 0;
      ++first;
    }
    if (first < 2) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

// Closes after an early answer while the client may still be sending: the answer must reach it
// before the unread bytes make the kernel reset the connection, so stop sending, read and drop
// what still comes for a short while, then close.
void lingeringClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  char scratch[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      break;
    }
    ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n <= 0 && !(n < 0 && errno == EINTR)) {
      break;
    }
  }
}

std::string httpDate(std::time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

bool isTokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  for (char c : s) {
    if (!isTokenChar(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    auto la = static_cast<unsigned char>(a[i]);
    auto lb = static_cast<unsigned char>(b[i]);
    if (std::tolower(la) != std::tolower(lb)) {
      return false;
    }
  }
  return true;
}

bool bodyAllowedForStatus(int status) {
  return !((status >= 100 && status <= 199) || status == 204 || status == 304);
}

// A decimal Content-Length as a handler set it, or -1 when it is not one.
int64_t parseLength(std::string_view s) {
  if (s.empty() || s.size() > 18) {
    return -1;
  }
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      return -1;
    }
    v = v * 10 + (c - '0');
  }
  return v;
}

// The status line and headers of a response the server makes up itself, without a handler.
std::string plainHead(int status, size_t bodySize) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += statusText(status);
  head += "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
  head += std::to_string(bodySize);
  head += "\r\nDate: " + httpDate(std::time(nullptr)) + "\r\n\r\n";
  return head;
}

// Answers with `status` and closes; the body is the status and its reason phrase.
void refuse(int fd, int status) {
  std::string body = std::to_string(status) + " " + std::string(statusText(status));
  if (sendAll(fd, plainHead(status, body.size()), body)) {
    lingeringClose(fd);
  }
}

// The response of one request, kept until the handler returns.
class BufferedWriter : public ResponseWriter {
 public:
  explicit BufferedWriter(bool head) : head_(head) {}

  Headers& header() override { return header_; }

  void writeHeader(int status) override {
    if (status_ != 0) {
      return;
    }
    status_ = status < 100 || status > 999 ? 500 : status;
    sent_ = header_;
    if (bodyAllowedForStatus(status_) && sent_.has("Content-Length")) {
      declared_ = parseLength(sent_.get("Content-Length"));
    }
  }

  util::Status write(std::string_view data) override {
    writeHeader(200);
    if (!bodyAllowedForStatus(status_)) {
      return util::fail("http: request method or response status code does not allow body");
    }
    if (declared_ >= 0 && body_.size() + data.size() > static_cast<uint64_t>(declared_)) {
      return util::fail("http: wrote more than the declared Content-Length");
    }
    body_.append(data);
    return {};
  }

  // Sends the response; returns whether the connection may carry another request.
  bool send(int fd, bool keepAlive, bool http10KeepAlive) {
    writeHeader(200);
    Headers h;
    bool closeAfter = !keepAlive;
    for (auto& [name, value] : sent_.fields()) {
      // A field we could not send as given is dropped; line breaks in a value would start a
      // header of their own, so they become spaces.
      if (!isToken(name)) {
        continue;
      }
      if (equalFold(name, "Transfer-Encoding") || equalFold(name, "Content-Length")) {
        continue;  // framing is ours
      }
      if (equalFold(name, "Connection") && equalFold(value, "close")) {
        closeAfter = true;
      }
      std::string v = value;
      for (char& c : v) {
        if (c == '\r' || c == '\n' || c == '\0') {
          c = ' ';
        }
      }
      h.add(name, std::move(v));
    }

    std::string length;
    if (bodyAllowedForStatus(status_)) {
      if (declared_ >= 0) {
        length = std::to_string(declared_);
        // Fewer bytes than promised: the client can only tell the end by the close.
        if (!head_ && body_.size() < static_cast<uint64_t>(declared_)) {
          closeAfter = true;
        }
      } else if (!head_ || !body_.empty()) {
        length = std::to_string(body_.size());
      }
    } else if (status_ == 304 && sent_.has("Content-Length")) {
      length = sent_.get("Content-Length");
    }

    std::string out = "HTTP/1.1 " + std::to_string(status_) + " ";
    std::string_view reason = statusText(status_);
    out += reason.empty() ? "status code " + std::to_string(status_) : std::string(reason);
    out += "\r\n";
    for (const auto& [name, value] : h.fields()) {
      out += name + ": " + value + "\r\n";
    }
    if (!length.empty()) {
      out += "Content-Length: " + length + "\r\n";
    }
    if (!h.has("Date")) {
      out += "Date: " + httpDate(std::time(nullptr)) + "\r\n";
    }
    if (closeAfter && !equalFold(h.get("Connection"), "close")) {
      out += "Connection: close\r\n";
    } else if (!closeAfter && http10KeepAlive && !h.has("Connection")) {
      out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    std::string_view body = head_ || !bodyAllowedForStatus(status_) ? std::string_view{} : body_;
    return sendAll(fd, out, body) && !closeAfter;
  }

 private:
  bool head_;
  Headers header_;
  Headers sent_;
  int status_ = 0;
  int64_t declared_ = -1;  // the handler's Content-Length, when valid
  std::string body_;
};

// Read failures that only mean the client has gone.
bool clientGone(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec == boost::asio::error::eof || ec.category() == boost::system::system_category();
}

// Whether every byte of a Host value may stand in a host and port: letters, digits, the
// sub-delimiters, "%" for escapes and zones, ":" and the brackets of an IPv6 literal. Anything
// else ("/", "@", "?", blanks) would change the meaning of a URL built from it.
bool validHost(std::string_view h) {
  for (char ch : h) {
    auto c = static_cast<unsigned char>(ch);
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!$%&'()*+,-.:;=[]_~").find(ch) != std::string_view::npos;
    if (!ok) {
      return false;
    }
  }
  return true;
}

// Collects one request from Beast's parser into a Request. Header fields are kept in our own
// list rather than Beast's, whose 16-bit offsets would refuse a single field above 64 KiB that the
// header limit allows.
class RequestParser : public bhttp::basic_parser<true> {
 public:
  Request req;
  int version = 0;
  bool isConnect = false;

 private:
  void on_request_impl(bhttp::verb method, beast::string_view methodText, beast::string_view target,
                       int v, error_code&) override {
    req.method.assign(methodText.data(), methodText.size());
    req.target.assign(target.data(), target.size());
    version = v;
    isConnect = method == bhttp::verb::connect;
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     error_code&) override {
    // Trailer fields of a chunked body are not headers; they are dropped.
    if (!headerDone_) {
      req.headers.add(std::string(name.data(), name.size()),
                      std::string(value.data(), value.size()));
    }
  }
  void on_header_impl(error_code&) override { headerDone_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    // Room for the declared length, but not more than a little up front: the bytes may never come.
    if (length) {
      req.body.reserve(static_cast<size_t>(std::min<std::uint64_t>(*length, 1u << 20)));
    }
  }
  size_t on_body_impl(beast::string_view body, error_code&) override {
    req.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
    req.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  bool headerDone_ = false;
};

size_t countFields(const Headers& h, std::string_view name) {
  size_t n = 0;
  for (const auto& f : h.fields()) {
    n += equalFold(f.first, name) ? 1 : 0;
  }
  return n;
}

// Why a request whose header was read is refused before its body is read, or 0.
int checkHeader(const RequestParser& p) {
  const Headers& h = p.req.headers;
  size_t hosts = countFields(h, "Host");
  if (hosts > 1 || (hosts == 0 && p.version >= 11 && !p.isConnect)) {
    return 400;
  }
  if (hosts == 1 && !validHost(h.get("Host"))) {
    return 400;
  }
  // Only chunked framing is understood; another coding would hand the handler bytes it cannot
  // read as the body.
  if (size_t te = countFields(h, "Transfer-Encoding");
      te > 1 || (te == 1 && !equalFold(h.get("Transfer-Encoding"), "chunked"))) {
    return 501;
  }
  if (h.has("Expect") && !equalFold(h.get("Expect"), "100-continue")) {
    return 417;
  }
  return 0;
}

// Whether the request line in `buffer` ends in a version of the form "HTTP/d.d", so that a
// refused version is an unsupported one rather than garbage.
bool wellFormedVersion(const beast::flat_buffer& buffer) {
  std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
  size_t eol = data.find("\r\n");
  if (eol == std::string_view::npos || eol < 8) {
    return false;
  }
  std::string_view v = data.substr(eol - 8, 8);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return v.starts_with("HTTP/") && digit(v[5]) && v[6] == '.' && digit(v[7]);
}

util::Result<Url> parseTarget(std::string_view method, std::string_view target) {
  // CONNECT names an authority ("host:port"), which reads as a URL only with a scheme before it.
  if (method == "CONNECT" && !target.starts_with('/')) {
    auto u = parseRequestUri("http://" + std::string(target));
    if (u) {
      u->scheme.clear();
    }
    return u;
  }
  return parseRequestUri(target);
}

// Reads the request line and headers of one request into `parser`, refusing with header_limit a
// head that does not end within `limit` bytes. Beast's own limit counts only the bytes it has not
// parsed yet, so a head that arrives in pieces, or behind a pipelined request, could pass it by a
// read's worth; here the parser is never shown a byte beyond the limit.
error_code readHead(SocketReader& reader, beast::flat_buffer& buffer, RequestParser& parser,
                    size_t limit) {
  size_t consumed = 0;  // bytes of this head the parser has taken
  for (;;) {
    if (buffer.size() > 0) {
      const size_t room = limit - consumed;
      const size_t window = std::min(buffer.size(), room);
      error_code ec;
      const size_t used = parser.put(boost::asio::const_buffer(buffer.data().data(), window), ec);
      buffer.consume(used);
      consumed += used;
      if (parser.is_header_done()) {
        return {};
      }
      if (ec != bhttp::error::need_more) {
        return ec;
      }
      if (window == room) {
        return bhttp::error::header_limit;
      }
    }
    error_code ec;
    const size_t n = reader.read_some(buffer.prepare(65536), ec);
    if (ec) {
      return ec;
    }
    buffer.commit(n);
  }
}

void serveConnection(int fd, const std::shared_ptr<const Handler>& handler,
                     const ServerLimits& limits) {
  SocketReader reader(fd);
  beast::flat_buffer buffer;
  for (;;) {
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
    parser.body_limit(limits.maxBodyBytes);

    error_code ec = readHead(reader, buffer, parser, limits.maxHeaderBytes);
    if (ec == bhttp::error::header_limit) {
      return refuse(fd, 431);
    }
    if (ec == bhttp::error::body_limit) {
      return refuse(fd, 413);
    }
    if (ec == bhttp::error::bad_version && wellFormedVersion(buffer)) {
      return refuse(fd, 505);  // the parser takes HTTP/1.0 and HTTP/1.1 only
    }
    if (ec) {
      if (!clientGone(ec)) {
        refuse(fd, 400);
      }
      return;
    }
    if (int status = checkHeader(parser)) {
      return refuse(fd, status);
    }
    auto url = parseTarget(parser.req.method, parser.req.target);
    if (!url) {
      return refuse(fd, 400);
    }
    const bool bodyFollows = parser.chunked() || parser.content_length().value_or(0) > 0;
    if (bodyFollows && parser.version >= 11 && parser.req.headers.has("Expect")) {
      if (!sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return;
      }
    }
    if (!parser.is_done()) {
      bhttp::read(reader, buffer, parser, ec);
      if (ec == bhttp::error::body_limit) {
        return refuse(fd, 413);
      }
      if (ec) {
        if (!clientGone(ec)) {
          refuse(fd, 400);
        }
        return;
      }
    }

    Request req = std::move(parser.req);
    req.url = std::move(*url);
    req.host = req.headers.get("Host");
    const bool keepAlive = parser.keep_alive();
    const bool http10KeepAlive = keepAlive && parser.version == 10;

    BufferedWriter w(req.method == "HEAD");
    (*handler)(w, req);
    if (!w.send(fd, keepAlive, http10KeepAlive)) {
      ::shutdown(fd, SHUT_WR);
      return;
    }
  }
}

void connectionThread(int fd, std::shared_ptr<const Handler> handler, ServerLimits limits) {
  FdCloser closer(fd);
  try {
    serveConnection(fd, handler, limits);
  } catch (const std::exception& e) {
    // Only this connection is lost; the reply, if any, is not trusted to be whole.
    util::standardLogger().print(std::string("http: error serving connection: ") + e.what());
  } catch (...) {
    util::standardLogger().print("http: error serving connection");
  }
}

bool transientAcceptError(int e) {
  switch (e) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EAGAIN:
    // Network errors of the pending connection that Linux reports through accept.
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ECONNRESET:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

std::string formatDelay(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) {
    return std::to_string(d.count() / 1000) + "s";
  }
  return std::to_string(d.count()) + "ms";
}

void setOption(int fd, int level, int name, int value) {
  (void)::setsockopt(fd, level, name, &value, sizeof value);
}

// A TCP socket of `family` bound to the wildcard (or loopback) address and `port`; -1 with `err`
// set on failure. A dual-stack IPv6 socket takes IPv4 connections too.
int bindTcp(int family, uint16_t port, bool loopback, int& err) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  FdCloser closer(fd);
  setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  int rc;
  if (family == AF_INET6) {
    setOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = loopback ? in6addr_loopback : in6addr_any;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    err = errno;
    return -1;
  }
  return closer.release();
}

}  // namespace

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), tcp_(other.tcp_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    tcp_ = other.tcp_;
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

int Listener::port() const {
  if (!tcp_) {
    return 0;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return 0;
  }
  if (ss.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

void Listener::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

util::Result<Listener> Listener::listenUnix(const std::string& path) {
  const std::string prefix = "listen unix " + path + ": ";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return util::fail(prefix + "bind: " + errnoText(path.empty() ? EINVAL : ENAMETOOLONG));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());

  // Only a socket is taken for the leftover of an earlier run; removing any other file there
  // would destroy data that is not ours.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    (void)::unlink(path.c_str());
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return util::fail(prefix + "socket: " + errnoText(errno));
  }
  FdCloser closer(fd);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return util::fail(prefix + "bind: " + errnoText(errno));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    return util::fail(prefix + "listen: " + errnoText(errno));
  }
  return Listener(closer.release(), false);
}

util::Result<Listener> Listener::listenTcp(int64_t port, bool loopbackOnly) {
  if (port < 0 || port > 65535) {
    return util::fail("listen tcp: address " + std::to_string(port) + ": invalid port");
  }
  const std::string prefix = "listen tcp :" + std::to_string(port) + ": ";
  int err = 0;
  int fd = loopbackOnly ? bindTcp(AF_INET, static_cast<uint16_t>(port), true, err)
                        : bindTcp(AF_INET6, static_cast<uint16_t>(port), false, err);
  // No IPv6 on this host: serve IPv4 alone.
  if (fd < 0 && !loopbackOnly &&
      (err == EAFNOSUPPORT || err == EPROTONOSUPPORT || err == EADDRNOTAVAIL)) {
    fd = bindTcp(AF_INET, static_cast<uint16_t>(port), false, err);
  }
  if (fd < 0) {
    return util::fail(prefix + "bind: " + errnoText(err));
  }
  FdCloser closer(fd);
  if (::listen(fd, SOMAXCONN) != 0) {
    return util::fail(prefix + "listen: " + errnoText(errno));
  }
  return Listener(closer.release(), true);
}

util::Error serve(Listener& listener, Handler handler, const ServerLimits& limits) {
  auto shared = std::make_shared<const Handler>(std::move(handler));
  std::chrono::milliseconds delay{0};
  for (;;) {
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      if (e == EINTR) {
        continue;
      }
      if (!transientAcceptError(e)) {
        return util::Error::plain("accept: " + errnoText(e));
      }
      delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                 : std::min(delay * 2, std::chrono::milliseconds(1000));
      util::standardLogger().print("http: Accept error: " + errnoText(e) + "; retrying in " +
                                   formatDelay(delay));
      std::this_thread::sleep_for(delay);
      continue;
    }
    delay = std::chrono::milliseconds(0);
    if (listener.isTcp()) {
      setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
      // Lets the kernel notice peers that vanished without a word, so their threads end.
      setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
      setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 15);
      setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 15);
    }
    try {
      std::thread(connectionThread, fd, shared, limits).detach();
    } catch (const std::exception& e) {
      ::close(fd);
      util::standardLogger().print(std::string("http: cannot serve connection: ") + e.what());
    }
  }
}

}  // namespace ostrane::http
