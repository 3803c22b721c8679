/*
 * Implements the header list, HTML escaping, the reason-phrase table and two canned replies
 * written through any ResponseWriter. Header names match only by ASCII letter case, through
 * equalFold, which get, has and del share. Both replies set their headers before writeHeader and
 * write the body after it, since header changes after the status line have no effect.
 */
#include "http/types.h"

#include <algorithm>

namespace ostrane::http {
namespace {

// Only A–Z fold, so non-ASCII letters never match another case; ranges::equal also requires equal
// lengths, so "Host" and "Hos" differ.
bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

// The reserve is only a floor: each escaped byte becomes four or five bytes, so "a<b" becomes
// "a&lt;b".
std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Linear scan in field order, so with two fields of one name the earlier wins; an absent name and
// a present empty value both give the empty text.
std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (equalFold(k, name)) {
      return v;
    }
  }
  return "";
}

bool Headers::has(std::string_view name) const {
  return std::ranges::any_of(fields_, [&](const Field& f) { return equalFold(f.first, name); });
}

// No check for an existing name: duplicates are kept in order.
void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// The new field goes to the end, not to the old position, so set can reorder headers.
void Headers::set(std::string name, std::string value) {
  del(name);
  add(std::move(name), std::move(value));
}

void Headers::del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalFold(f.first, name); });
}

// Linear search of the table; a code not in it, such as 299, yields the empty text.
std::string_view statusText(int status) {
  static constexpr std::pair<int, std::string_view> kTexts[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, text] : kTexts) {
    if (code == status) {
      return text;
    }
  }
  return "";
}

void replyText(ResponseWriter& w, int status, std::string_view text) {
  Headers& h = w.header();
  // A length set for some other body would no longer be true.
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  // The body is `text` plus a line feed, so "not found" goes out as 10 bytes.
  std::string body(text);
  body += '\n';
  (void)w.write(body);
}

void redirect(ResponseWriter& w, const Request& r, std::string_view location, int status) {
  Headers& h = w.header();
  const bool hadContentType = h.has("Content-Type");
  // An existing Content-Type means the caller chose a body type, so no hypertext is added; POST
  // and other methods never get one.
  const bool hypertext = !hadContentType && (r.method == "GET" || r.method == "HEAD");
  h.set("Location", std::string(location));
  if (hypertext) {
    h.set("Content-Type", "text/html; charset=utf-8");
  }
  w.writeHeader(status);
  if (hypertext) {
    // Written for HEAD too: the server drops the bytes but keeps the length GET would have.
    std::string body = "<a href=\"" + htmlEscape(location) + "\">";
    // For status 302 and location "/a?x=1&y" the body is <a href="/a?x=1&amp;y">Found</a>. and two
    // line feeds; an unknown code leaves the link text empty.
    body += statusText(status);
    body += "</a>.\n\n";
    (void)w.write(body);
  }
}

}  // namespace ostrane::http
