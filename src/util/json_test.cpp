#include "util/json.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrane::util {
namespace {

TEST(JsonString, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text / with slash", R"("plain text / with slash")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},
      // Line and paragraph separators are escaped; their neighbour U+2027 is not.
      {"a\u2028b\u2029c\u2027", "\"a\\u2028b\\u2029c\u2027\""},
      // Valid UTF-8 at every length and range boundary passes as it is, U+FFFD itself included.
      {"\u0080\u07ff\u0800\ud7ff\ue000\uffff", "\"\u0080\u07ff\u0800\ud7ff\ue000\uffff\""},
      {"\U00010000\U0010ffff\ufffd", "\"\U00010000\U0010ffff\ufffd\""},
      {"é€😀", "\"é€😀\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(jsonString(c.in), c.out);
  }
}

// Each byte that is not part of a well-formed sequence becomes one U+FFFD escape, and the next
// byte is looked at afresh.
TEST(JsonString, InvalidUtf8BecomesOneReplacementPerByte) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const std::string r = "\\ufffd";
  const Case cases[] = {
      {"lone continuation byte", "a\x80z", "a" + r + "z"},
      {"bytes that never occur", "\xfe\xff", r + r},
      {"overlong two-byte NUL", "\xc0\x80", r + r},
      {"overlong two-byte DEL", "\xc1\xbf", r + r},
      {"overlong three-byte", "\xe0\x80\x80", r + r + r},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", r + r + r + r},
      {"surrogate U+D800", "\xed\xa0\x80", r + r + r},
      {"surrogate U+DFFF", "\xed\xbf\xbf", r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"lead byte F5", "\xf5\x80\x80\x80", r + r + r + r},
      {"two-byte lead at the end", "\xc3", r},
      {"two-byte lead before ASCII", "\xc3(", r + "("},
      {"three bytes cut short before ASCII",
       "\xe2\x82"
       "A",
       r + r + "A"},
      {"four bytes cut short at the end", "\xf0\x9f\x98", r + r + r},
      {"cut short before a valid character", "\xe2\x82\xc3\xa9", r + r + "\xc3\xa9"},
      {"invalid byte before an escape", "\xff<", r + "\\u003c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(jsonString(c.in), "\"" + c.out + "\"");
  }
}

TEST(JsonString, AppendsToWhatIsThere) {
  std::string out = "{\"k\":";
  appendJsonString(out, "v&");
  EXPECT_EQ(out, R"({"k":"v\u0026")");
}

}  // namespace
}  // namespace ostrane::util
