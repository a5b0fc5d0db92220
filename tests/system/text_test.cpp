// UTF-8 <-> UTF-16: text converts as text; the bytes of a file name that are
// not UTF-8 come back unchanged from their way through UTF-16.
#include "platform/system/text.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

TEST(TextTest, ValidTextConvertsBothWays) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plain.jpg", u"plain.jpg"},
      {"caf\xc3\xa9 \xe2\x80\x93 \xe6\x97\xa5", u"caf\u00e9 \u2013 \u65e5"},
      {"\xf0\x9f\x8e\xac", u"\U0001F3AC"},  // outside the basic plane: a surrogate pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

// Each byte b that is not part of valid UTF-8 becomes the lone surrogate U+DC00 + b; for example,
// 0xE9 becomes 0xDCE9. Utf16ToUtf8 turns these back into the bytes.
TEST(TextTest, BytesThatAreNotUtf8TravelAsLoneSurrogates) {
  const struct {
    const char* what;
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {"a Latin-1 name", "caf\xe9.jpg", u"caf\xDCE9.jpg"},
      {"a stray continuation byte", "a\x80z", u"a\xDC80z"},
      {"a sequence cut short", "\xe6\x97", u"\xDCE6\xDC97"},
      {"an overlong encoding of '/'", "\xc0\xaf", u"\xDCC0\xDCAF"},
      {"an encoded surrogate", "\xed\xb2\x80", u"\xDCED\xDCB2\xDC80"},
      {"bytes that are never UTF-8", "\xfe\xff", u"\xDCFE\xDCFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToUtf16(c.bytes), c.wide);
    EXPECT_EQ(Utf16ToUtf8(c.wide), c.bytes);
  }
}

TEST(TextTest, AnyBytesComeBackUnchanged) {
  // A fixed seed makes the 2000 rounds, each with strings of 0 to 23 bytes, the same on every run.
  std::mt19937 random(16);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 24, '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 256 ? random() % 256 : 1);
    ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(bytes)), bytes);
  }
}

TEST(TextTest, OtherUnpairedSurrogatesBecomeTheReplacementCharacter) {
  // Only surrogates from 0xDC80 to 0xDCFF are byte escapes; a lone high surrogate, or 0xDC10,
  // becomes U+FFFD, whose UTF-8 is EF BF BD.
  EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xef\xbf\xbdx");
  EXPECT_EQ(Utf16ToUtf8(u"\xDC10"), "\xef\xbf\xbd");
}

}  // namespace
