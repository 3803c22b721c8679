#include "replies.h"

#include <string_view>

#include "util/json.h"

namespace ostrane::entry {
namespace {

// `attributes` is null for a failure record.
std::string encodeAssertionResult(const sp::AttributeMap* attributes, std::string_view state,
                                  std::string_view error) {
  std::string out = "{\"attributes\":";
  if (attributes == nullptr) {
    out.append("null");
  } else {
    out.push_back('{');
    bool first = true;
    // std::map orders std::string keys by their bytes, taken as unsigned: the order required.
    for (const auto& [name, values] : *attributes) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      util::appendJsonString(out, name);
      out.push_back(':');
      if (values.empty()) {
        out.append("null");
      } else if (values.size() == 1) {
        util::appendJsonString(out, values.front());
      } else {
        out.push_back('[');
        for (size_t i = 0; i < values.size(); ++i) {
          if (i > 0) {
            out.push_back(',');
          }
          util::appendJsonString(out, values[i]);
        }
        out.push_back(']');
      }
    }
    out.push_back('}');
  }
  out.append(",\"state\":");
  util::appendJsonString(out, state);
  out.append(",\"error\":");
  util::appendJsonString(out, error);
  out.push_back('}');
  return out;
}

// Encoding a record of strings cannot fail (invalid UTF-8 is replaced, not refused), so the
// plain-text 500 "Error formatting JSON response" that an encoding failure would call for has no
// way to happen here.
void send(http::ResponseWriter& w, const std::string& body) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  // The status line has gone; a client that went away cannot be told anything more.
  (void)w.write(body);
}

}  // namespace

void handleAssertion(http::ResponseWriter& w, const http::Request& /*req*/,
                     const sp::AttributeMap& attributes, const std::string& state) {
  send(w, encodeAssertionResult(&attributes, state, ""));
}

void handleError(http::ResponseWriter& w, const http::Request& /*req*/, const util::Error& err) {
  send(w, encodeAssertionResult(nullptr, "", err.text()));
}

}  // namespace ostrane::entry
