#include "util/json.h"

namespace ostrane::util {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0 when its first byte
// does not begin one: overlong forms, surrogates and code points above U+10FFFF are not
// well-formed, and neither is a sequence cut short.
size_t utf8SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0xC2) {
    return 0;  // a stray continuation byte, or the lead of an overlong two-byte form
  }
  if (c < 0xE0) {
    return s.size() >= 2 && isContinuation(b(1)) ? 2 : 0;
  }
  // The second byte's range rules out overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c < 0xF0) {
    if (c == 0xE0) {
      lo = 0xA0;
    } else if (c == 0xED) {
      hi = 0x9F;
    }
    return s.size() >= 3 && b(1) >= lo && b(1) <= hi && isContinuation(b(2)) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (c == 0xF0) {
      lo = 0x90;
    } else if (c == 0xF4) {
      hi = 0x8F;
    }
    return s.size() >= 4 && b(1) >= lo && b(1) <= hi && isContinuation(b(2)) && isContinuation(b(3))
               ? 4
               : 0;
  }
  return 0;
}

// Whether the ASCII byte is written as it is.
bool isPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && isPlain(static_cast<unsigned char>(s[run]))) {
      ++run;
    }
    out.append(s.substr(i, run - i));
    i = run;
    if (i == s.size()) {
      break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:  // other control characters, "<", ">" and "&"
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++i;
      continue;
    }
    const size_t n = utf8SequenceLength(s.substr(i));
    if (n == 0) {
      // One replacement per byte, so that the next byte gets its own chance to start a sequence.
      out.append("\\ufffd");
      ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript source; keep them out of the literal.
    if (n == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out.append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

std::string jsonString(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

}  // namespace ostrane::util
