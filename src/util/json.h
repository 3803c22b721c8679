// JSON string literals for the replies to Ostrane.
//
// The escaping is safe for embedding in HTML: besides the quote, the backslash and the control
// characters, "<", ">" and "&" and the line and paragraph separators U+2028 and U+2029 are
// written as \u escapes, and each byte that is not part of valid UTF-8 becomes \ufffd.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace ostrane::util {

// Appends `s` to `out` as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view s);

// `s` as a JSON string literal, quotes included.
std::string jsonString(std::string_view s);

}  // namespace ostrane::util
