// The small HTTP interface that the SSO code writes to: a request with its headers and body, and a
// response writer that sees status, headers and body bytes. The server glue adapts Beast to it;
// tests use a recording writer.
//
// A Request is read-only once handed to a handler. A ResponseWriter belongs to one request and is
// used by one thread at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/url.h"
#include "util/error.h"

namespace ostrane::http {

// Header fields in the order received or set; names compare without regard to letter case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or the empty text when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Appends a field.
  void add(std::string name, std::string value);
  // Replaces every field of that name by one field.
  void set(std::string name, std::string value);
  // Removes every field of that name.
  void del(std::string_view name);
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method;  // as received, e.g. "GET"
  std::string target;  // the request-target as received
  Url url;             // the parsed target: path and query, and for the absolute form the
                       // scheme and host too
  std::string host;    // the value of the Host header
  Headers headers;
  std::string body;  // the whole body (see the server for its size limit)
  bool tls = false;  // whether the connection used TLS (never, for this server)
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The headers to send; changes after the status line has gone have no effect.
  virtual Headers& header() = 0;
  // Sends the status line and headers; later calls are ignored.
  virtual void writeHeader(int status) = 0;
  // Writes body bytes, sending status 200 first when no status was sent. Fails when the client
  // can no longer be written to.
  virtual util::Status write(std::string_view data) = 0;
};

// A request handler. The server may call one handler from many threads at once, so a handler
// must be safe to call concurrently; the writer and the request belong to the one call.
using Handler = std::function<void(ResponseWriter&, const Request&)>;

// The standard reason phrase of `status` ("Moved Permanently" for 301), or the empty text for a
// code without one.
std::string_view statusText(int status);

// The plain-text error reply: `status`, "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", and `text` followed by a line feed as the body.
void replyText(ResponseWriter& w, int status, std::string_view text);

// `s` with & < > " ' written as &amp; &lt; &gt; &#34; &#39;, safe inside an HTML attribute value
// or text.
std::string htmlEscape(std::string_view s);

// A redirect: "Location" set to `location` exactly as given, then `status` (a 3xx code). For GET
// and HEAD without a Content-Type set beforehand, a short hypertext body naming the target:
// <a href="LOCATION">STATUS TEXT</a>. and two line feeds, with LOCATION HTML-escaped and
// "Content-Type: text/html; charset=utf-8". Other methods get no body.
void redirect(ResponseWriter& w, const Request& r, std::string_view location, int status);

}  // namespace ostrane::http
