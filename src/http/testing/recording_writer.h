// RecordingWriter: a ResponseWriter for tests that keeps what a client would have received.
//
// Like the server's writer, it sends the status line once (the first writeHeader, or 200 on the
// first write), freezes the headers at that moment, and ignores later status codes. A test can
// make body writes fail after a number of bytes, as a client that goes away mid-reply does; the
// status line has gone out by then.
//
// One request, one thread.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "http/types.h"
#include "util/error.h"

namespace ostrane::http::testing {

class RecordingWriter : public ResponseWriter {
 public:
  Headers& header() override { return headers_; }

  void writeHeader(int status) override {
    ++writeHeaderCalls_;
    sendStatus(status);
  }

  util::Status write(std::string_view data) override {
    sendStatus(200);
    size_t room = writeLimit_ - body_.size();
    if (data.size() > room) {
      body_.append(data.substr(0, room));
      return util::fail("write: connection reset by peer");
    }
    body_.append(data);
    return {};
  }

  // Body writes fail once `bytes` bytes of body have been taken.
  void failWritesAfter(size_t bytes) { writeLimit_ = bytes; }

  // The status sent, or 0 when nothing was sent.
  int status() const { return status_; }
  // The headers as they were when the status line went out.
  const Headers& sentHeaders() const { return sentHeaders_; }
  const std::string& body() const { return body_; }
  // How often the handler called writeHeader, the ignored calls included.
  int writeHeaderCalls() const { return writeHeaderCalls_; }

 private:
  void sendStatus(int status) {
    if (status_ == 0) {
      status_ = status;
      sentHeaders_ = headers_;
    }
  }

  Headers headers_;
  Headers sentHeaders_;
  int status_ = 0;
  int writeHeaderCalls_ = 0;
  std::string body_;
  size_t writeLimit_ = std::numeric_limits<size_t>::max();
};

}  // namespace ostrane::http::testing
