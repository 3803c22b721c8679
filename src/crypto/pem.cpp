#include "crypto/crypto.h"

namespace ostrane::crypto {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  s = trimRight(s);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  return s;
}

// Walks `text` line by line; a line excludes its line feed.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool done() const { return pos_ > text_.size(); }
  std::string_view next() {
    const size_t lf = text_.find('\n', pos_);
    const size_t end = lf == std::string_view::npos ? text_.size() : lf;
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return line;
  }
  size_t position() const { return pos_; }
  void seek(size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The label of an encapsulation boundary line such as "-----BEGIN CERTIFICATE-----".
std::optional<std::string_view> boundaryLabel(std::string_view line, std::string_view marker) {
  line = trimRight(line);
  if (line.size() < marker.size() + kDashes.size() || !line.starts_with(marker) ||
      !line.ends_with(kDashes)) {
    return std::nullopt;
  }
  return line.substr(marker.size(), line.size() - marker.size() - kDashes.size());
}

// The block whose BEGIN line has just been read, or nothing when it is not well formed.
std::optional<PemBlock> readBlock(Lines& lines, std::string_view label) {
  std::string body;
  // Legacy encapsulated headers ("Proc-Type: 4,ENCRYPTED", "DEK-Info: ...") end at a blank line
  // before the Base64 text. They are passed over, so an encrypted key still reads as a block,
  // one whose bytes are no plain key.
  enum { kFirstLine, kHeaders, kBody } state = kFirstLine;
  while (!lines.done()) {
    const std::string_view line = lines.next();
    if (line.starts_with(kEnd)) {
      const auto endLabel = boundaryLabel(line, kEnd);
      if (!endLabel || *endLabel != label) {
        return std::nullopt;
      }
      auto bytes = base64Decode(body);
      if (!bytes) {
        return std::nullopt;
      }
      return PemBlock{std::string(label), std::move(*bytes)};
    }
    const std::string_view content = trim(line);
    if (state == kFirstLine) {
      state = content.find(':') != std::string_view::npos ? kHeaders : kBody;
    }
    if (state == kHeaders) {
      if (content.empty()) {
        state = kBody;
      }
      continue;
    }
    body += content;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PemBlock> firstPemBlock(std::string_view text) {
  Lines lines(text);
  while (!lines.done()) {
    const auto label = boundaryLabel(lines.next(), kBegin);
    if (!label) {
      continue;
    }
    // A block that does not parse is passed over, and the search goes on after its BEGIN line.
    const size_t resume = lines.position();
    if (auto block = readBlock(lines, *label)) {
      return block;
    }
    lines.seek(resume);
  }
  return std::nullopt;
}

}  // namespace ostrane::crypto
