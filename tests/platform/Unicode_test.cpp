#include "platform/Unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace tessary::platform {
namespace {

TEST(Unicode, Utf8ToUtf16ReplacesInvalidInput) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E", u"\u00E4\u20AC\U0001D11E"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"x\xE2\x82", u"x\uFFFD"},                          // cut off at the end
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Utf8ToUtf16(in), out) << in;
}

TEST(Unicode, Utf16ToUtf8ReplacesLoneSurrogates) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"\u00E4\U0001D11E", "\xC3\xA4\xF0\x9D\x84\x9E"},
      {u"a\xD834"
       u"b",
       "a\xEF\xBF\xBD"
       "b"},
      {u"\xDD1E\xD834", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair the wrong way round
      {u"end\xD834", "end\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Utf16ToUtf8(in), out);
}

TEST(Unicode, LongTextsConvertAcrossPieces) {
  // Long texts are converted in pieces; the prefix puts characters of several
  // bytes and surrogate pairs across the cuts.
  std::string utf8 = "xx";
  std::u16string utf16 = u"xx";
  for (int i = 0; i < 40000; ++i) {
    utf8 += "a\xE2\x82\xAC\xF0\x9D\x84\x9E";
    utf16 += u"a\u20AC\U0001D11E";
  }
  EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(Utf16ToUtf8(utf16.substr(1)), utf8.substr(1));
  EXPECT_EQ(Utf8ToUtf16(utf8.substr(1)), utf16.substr(1));
  // A text cut inside its last character still ends in one U+FFFD.
  EXPECT_EQ(Utf8ToUtf16(utf8.substr(0, utf8.size() - 1)),
            utf16.substr(0, utf16.size() - 2) + u"\uFFFD");
}

TEST(Unicode, CaseMappingKeepsTheLength) {
  struct Case {
    std::u16string in, lower, upper;
  } cases[] = {
      {u"Tessary ÄÖÜ", u"tessary äöü", u"TESSARY ÄÖÜ"},
      // Full mappings would change the length: İ -> i + U+0307, ß -> SS, ŉ -> ʼN.
      {u"\u0130", u"i", u"\u0130"},
      {u"stra\u00DFe", u"stra\u00DFe", u"STRA\u00DFE"},
      {u"\u0149", u"\u0149", u"\u0149"},
      {u"\u1E9E", u"\u00DF", u"\u1E9E"},
      // A surrogate pair is one code point: Deseret capital and small long I.
      {u"\U00010400x", u"\U00010428x", u"\U00010400X"},
      {u"\U00010428", u"\U00010428", u"\U00010400"},
      // Lone surrogates stay as they are.
      {u"A\xD801", u"a\xD801", u"A\xD801"},
      {u"\xDC00"
       u"a",
       u"\xDC00"
       u"a",
       u"\xDC00"
       u"A"},
      {u"\u03A3\u03C2", u"\u03C3\u03C2", u"\u03A3\u03A3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LowerCase(c.in), c.lower);
    EXPECT_EQ(UpperCase(c.in), c.upper);
    EXPECT_EQ(LowerCase(c.in).size(), c.in.size());
    EXPECT_EQ(UpperCase(c.in).size(), c.in.size());
  }
  // In place, only the given range changes.
  std::u16string s = u"ABCD";
  LowerCaseInPlace(s.data() + 1, 2);
  EXPECT_EQ(s, u"AbcD");
  // A pair cut by the end of the range is left alone.
  std::u16string pair = u"\U00010400";
  LowerCaseInPlace(pair.data(), 1);
  EXPECT_EQ(pair, u"\U00010400");
  EXPECT_EQ(LowerCaseUnit(u'\u00C0'), u'\u00E0');
  EXPECT_EQ(LowerCaseUnit(u'\xD801'), u'\xD801');
}

TEST(Unicode, FoldedComparison) {
  struct Case {
    std::u16string a, b;
    int sign;
  } cases[] = {
      {u"abc", u"ABC", 0},
      {u"\u00C4rger", u"\u00E4RGER", 0},
      {u"\u03A3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2", u"\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3",
       0},  // final sigma folds like sigma
      {u"\U00010400", u"\U00010428", 0},
      {u"stra\u00DFe", u"STRASSE", 1},  // simple folding: ß is no "ss"
      {u"a", u"B", -1},
      {u"ab", u"A", 1},
      {u"", u"", 0},
      {u"", u"a", -1},
      // Code point order: U+FFFD comes before U+10400 though its unit is larger.
      {u"\uFFFD", u"\U00010400", -1},
  };
  for (const Case& c : cases) {
    const int r = CompareFolded(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(CompareFolded(c.b, c.a), -r);
    EXPECT_EQ(EqualFolded(c.a, c.b), c.sign == 0);
  }
  EXPECT_EQ(FoldCase(u"\u00C4\U00010400"), u"\u00E4\U00010428");
}

TEST(Unicode, UpperCaseClass) {
  EXPECT_TRUE(IsUpperCase(U'A'));
  EXPECT_TRUE(IsUpperCase(U'\u00C0'));
  EXPECT_TRUE(IsUpperCase(U'\U00010400'));
  EXPECT_FALSE(IsUpperCase(U'\u00D7'));  // multiplication sign among the capitals
  EXPECT_FALSE(IsUpperCase(U'a'));
  EXPECT_FALSE(IsUpperCase(U'1'));
}

}  // namespace
}  // namespace tessary::platform
