#include <array>
#include <cstdint>

#include "crypto/crypto.h"

namespace ostrane::crypto {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

util::Error illegalAt(size_t offset) {
  return util::Error::plain("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

util::Result<std::string> base64Decode(std::string_view text, Base64Skip skip) {
  const bool skipLineBreaks = skip == Base64Skip::kLineBreaks;
  auto skipped = [&](char c) { return skipLineBreaks && (c == '\r' || c == '\n'); };

  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int held = 0;             // sextets of the current quantum
  size_t quantumStart = 0;  // offset of its first character, for the error on a cut quantum
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (skipped(c)) {
      continue;
    }
    if (c == '=') {
      // Padding may only complete a quantum of two ("xx==") or three ("xxx=") characters.
      if (held < 2) {
        return std::unexpected(illegalAt(i));
      }
      if (held == 2) {
        size_t j = i + 1;
        while (j < text.size() && skipped(text[j])) {
          ++j;
        }
        if (j == text.size() || text[j] != '=') {
          return std::unexpected(illegalAt(j));
        }
        i = j;
        out.push_back(static_cast<char>(acc >> 4));
      } else {
        out.push_back(static_cast<char>(acc >> 10));
        out.push_back(static_cast<char>(acc >> 2));
      }
      held = 0;
      ++i;
      break;
    }
    const uint8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v == kInvalid) {
      return std::unexpected(illegalAt(i));
    }
    if (held == 0) {
      quantumStart = i;
      acc = 0;
    }
    acc = (acc << 6) | v;
    if (++held == 4) {
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>(acc >> 8));
      out.push_back(static_cast<char>(acc));
      held = 0;
    }
  }
  if (held != 0) {
    return std::unexpected(illegalAt(quantumStart));
  }
  // Padding ends the data; only skipped characters may follow it.
  for (; i < text.size(); ++i) {
    if (!skipped(text[i])) {
      return std::unexpected(illegalAt(i));
    }
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) {
      v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace ostrane::crypto
