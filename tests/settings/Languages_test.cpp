#include "settings/Languages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "settings/Config.h"

namespace tessary {
namespace {

constexpr LANGID kEnglish = 0x0409;
constexpr LANGID kJapanese = 0x0411;

// Each test starts in English with an empty language list and leaves it so.
class LanguagesTest : public ::testing::Test {
 protected:
  void SetUp() override { InitLanguages({}, kEnglish); }
  void TearDown() override { InitLanguages({}, kEnglish); }
};

TEST_F(LanguagesTest, LanguageTable) {
  ASSERT_EQ(LangMap.size(), 76u);
  EXPECT_EQ(LangMap[0].LID, 0x0402u);
  EXPECT_EQ(LangMap[0].LName, u"Bulgarian");
  EXPECT_EQ(LangMap[53].LName, u"Norwegian (Bokmal)");
  EXPECT_EQ(LangMap[61].LID, 0x0C1Au);
  EXPECT_EQ(LangMap[74].LID, 0x081Au);
  EXPECT_EQ(LangMap[75].LName, u"Basque");
  std::set<LANGID> ids;
  for (const TLangMap& row : LangMap) ids.insert(row.LID);
  EXPECT_EQ(ids.size(), 76u);
  for (LANGID id : FarEastLangIDs) EXPECT_EQ(ids.count(id), 0u);

  // "Serbian" stands twice: the name gives the first row back.
  EXPECT_EQ(LangNameByID(0x081A), u"Serbian");
  EXPECT_EQ(LangIDByName(LangNameByID(0x081A)), 0x0C1Au);
  EXPECT_EQ(LangIDByName(u"serbian"), 0u);
  EXPECT_EQ(LangIDByName(u"German (Swiss)"), 0x0807u);
  EXPECT_EQ(LangNameByID(0x0411), u"");
  EXPECT_EQ(LangNameByID(0), u"");
}

TEST_F(LanguagesTest, LanguageListFromInstalledLocales) {
  // German with another sort order, German again, a language without a row,
  // Japanese (no row either) and both Serbian identifiers.
  InitLanguages({0x0409, 0x10407, 0x0407, 0x0001, 0x0411, 0x081A, 0x0C1A, 0x0416}, 0x0807);
  EXPECT_EQ(LanguageList,
            (std::vector<std::u16string>{u"English (United States)", u"German (Standard)",
                                         u"Serbian", u"Portuguese (Brazilian)"}));
  EXPECT_EQ(CurLangID, 0x0807u);
  EXPECT_EQ(DefaultLangID(), 0x0807u);
  EXPECT_FALSE(CurLangFarEast);

  InitLanguages({0x0804}, kJapanese);
  EXPECT_TRUE(LanguageList.empty());
  EXPECT_TRUE(CurLangFarEast);
  DoneLanguages();
  EXPECT_TRUE(LanguageList.empty());
}

TEST_F(LanguagesTest, InstalledLanguagesOfThisMachine) {
  // Whatever the machine: only names of the table, each once.
  InitLanguages();
  std::set<std::u16string> seen;
  for (const std::u16string& name : LanguageList) {
    EXPECT_NE(LangIDByName(name), 0u);
    EXPECT_TRUE(seen.insert(name).second);
  }
  EXPECT_NE(CurLangID, 0u);
}

TEST_F(LanguagesTest, LowerCaseTableFollowsTheLanguage) {
  EXPECT_EQ(LowerCaseTable[0], 0);
  EXPECT_EQ(LowerCaseTable['A'], u'a');
  EXPECT_EQ(LowerCaseTable['z'], u'z');
  EXPECT_EQ(LowerCaseTable[0xC0], u'\u00E0');
  EXPECT_EQ(LowerCaseTable[0xDE], u'\u00FE');
  EXPECT_EQ(LowerCaseTable[0xD7], u'\u00D7');  // multiplication sign
  EXPECT_EQ(LowerCaseTable[0xDF], u'\u00DF');  // ß has no one-unit capital here

  SetCurrentLanguage(kJapanese);
  EXPECT_EQ(CurLangID, kJapanese);
  EXPECT_TRUE(CurLangFarEast);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(LowerCaseTable[i], i);

  SetCurrentLanguage(0x041F);  // Turkish
  EXPECT_FALSE(CurLangFarEast);
  EXPECT_EQ(LowerCaseTable['I'], u'i');
}

TEST_F(LanguagesTest, LowerCasingKeepsTheLength) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"Der GROSSE Bär", u"der grosse bär"},
      {u"\u0130stanbul", u"istanbul"},  // full mapping would add U+0307
      {u"\U00010400\U00010401x", u"\U00010428\U00010429x"},
      {u"A\xD801Z", u"a\xD801z"},  // lone surrogate kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LangLowerCase(c.in), c.out);
    // In a buffer of exactly the text and its terminator.
    std::vector<char16_t> buf(c.in.begin(), c.in.end());
    buf.push_back(0);
    EXPECT_EQ(LowerCaseBuf(buf.data()), buf.data());
    EXPECT_EQ(std::u16string(buf.data()), c.out);
  }
  EXPECT_EQ(LowerCaseBuf(nullptr), nullptr);

  // Far beyond 16,384 units; a pair sits across that boundary.
  std::u16string longText(40000, u'Q');
  longText.replace(16383, 2, u"\U00010400");
  std::vector<char16_t> buf(longText.begin(), longText.end());
  buf.push_back(0);
  LowerCaseBuf(buf.data());
  std::u16string expected(40000, u'q');
  expected.replace(16383, 2, u"\U00010428");
  EXPECT_EQ(std::u16string(buf.data()), expected);
  EXPECT_EQ(LangLowerCase(longText), expected);

  // A far-east language still lower-cases text; only its table is exact.
  SetCurrentLanguage(kJapanese);
  EXPECT_EQ(LangLowerCase(u"ABC"), u"abc");
}

TEST_F(LanguagesTest, UpperCasingAndComparisonIgnoringCase) {
  EXPECT_EQ(LangUpperCase(u"nn1 stra\u00DFe \U00010428"), u"NN1 STRA\u00DFE \U00010400");
  std::u16string tag = u"vvb_x";
  EXPECT_EQ(UpperCaseBuf(tag.data(), 3), tag.data());
  EXPECT_EQ(tag, u"VVB_x");

  struct Case {
    std::u16string a, b;
    int sign;
  } cases[] = {
      {u"The", u"tHE", 0},
      {u"\u00C4rger", u"\u00E4RGER", 0},
      {u"\u039F\u03A3", u"\u03BF\u03C2", 0},
      {u"stra\u00DFe", u"STRASSE", 1},
      {u"apple", u"Banana", -1},
      {u"ab", u"AB c", -1},
  };
  for (const Case& c : cases) {
    const int r = CompareTextIgnoreCase(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::string(c.a.begin(), c.a.end());
    EXPECT_EQ(SameTextIgnoreCase(c.a, c.b), c.sign == 0);
  }
}

TEST_F(LanguagesTest, CompareMappedAndSamePrefixMapped) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool mapCase;
    int sign;
  } compares[] = {
      {u"abc", u"abd", false, -1},
      {u"abc", u"ab", false, 1},
      {u"abc", u"abc", true, 0},
      {u"", u"", false, 0},
      {u"", u"a", true, -1},
      {u"B", u"a", false, -1},  // capitals first in code-unit order
      {u"B", u"a", true, 1},
      {u"ABC", u"abc", true, 0},
      {u"ABC", u"abc", false, -1},
      {u"\u00C4", u"\u00E4", true, 0},
      {u"\u03A3", u"\u03C3", true, -1},  // units above 255 are not mapped
      {nullptr, u"", true, 0},
  };
  for (const Case& c : compares) {
    const int r = CompareMapped(c.a, c.b, c.mapCase);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    const int back = CompareMapped(c.b, c.a, c.mapCase);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
  EXPECT_EQ(CompareMapped(u"b", u"a", false), 1);  // the difference of the units
  EXPECT_EQ(CompareMapped(u"a", u"ab", false), -u'b');

  struct Prefix {
    const char16_t* prefix;
    const char16_t* text;
    bool mapCase;
    bool same;
  } prefixes[] = {
      {u"_NN", u"_nn", true, true}, {u"_NN", u"_nn", false, false},
      {u"_NN", u"_N", true, false}, {u"_NN", u"_NNS", false, true},
      {u"", u"abc", false, true},   {u"", u"", true, true},
      {u"abc", u"", true, false},   {u"\u00C9", u"\u00E9t\u00E9", true, true},
      {nullptr, u"x", true, true},  {u"x", nullptr, true, false},
  };
  for (const Prefix& p : prefixes) EXPECT_EQ(SamePrefixMapped(p.prefix, p.text, p.mapCase), p.same);

  // A far-east language compares exactly, with or without mapping.
  SetCurrentLanguage(0x0412);
  EXPECT_FALSE(SamePrefixMapped(u"_NN", u"_nn", true));
  EXPECT_NE(CompareMapped(u"ABC", u"abc", true), 0);
}

TEST(CharSet, UnitsAbove255AreNeverMembers) {
  TCharSet s = CharSetOf(u"ab\u0100\u0161a");
  EXPECT_EQ(s.Count(), 2u);
  EXPECT_TRUE(s.Contains(u'a'));
  EXPECT_FALSE(s.Contains(u'\u0100'));
  // \u0161 shares its low byte with 'a': it must not count as 'a' or add a bit.
  EXPECT_FALSE(s.Contains(u'\u0161'));
  const TCharSet before = s;
  s.Include(u'\u0162');
  s.Exclude(u'\u0161');
  EXPECT_EQ(s, before);
  s.Exclude(u'a');
  EXPECT_EQ(s, CharSetOf(u"b"));
  EXPECT_EQ(CharSetOf(u"abc") - CharSetOf(u"b"), CharSetOf(u"ca"));
  EXPECT_EQ(CharSetOf(u"a") + CharSetOf(u"\u00FF"), CharSetOf(u"\u00FFa"));
  EXPECT_TRUE(CharSetOf(u"").Empty());
  EXPECT_TRUE(CharSetOf(std::u16string(1, u'\0')).Contains(0));
}

class SpecialCharsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartUp();
    Config->delimiters = u".,;:!#$^&()[]{}<>+=/\\|`~\"";
    Config->wild0orMore = u'*';
    Config->wild0or1 = u'%';
    Config->wildExactly1 = u'?';
    Config->tagSearchChar = u'&';
    Config->tagUnorderedChar = u'+';
    Config->tagSubsequentChar = u'>';
  }
  void TearDown() override { ShutDown(); }

  static TCharSet Controls() {
    TCharSet s;
    for (char16_t c = 0; c <= 32; ++c) s.Include(c);
    return s;
  }
};

TEST_F(SpecialCharsTest, DefaultSettings) {
  const TCharSet s = GetSpecialChars();
  EXPECT_EQ(s, Controls() + CharSetOf(Config->delimiters) + CharSetOf(u"*%?&+>"));
  EXPECT_EQ(s.Count(), 33u + 25u + 3u);  // "&", "+" and ">" are delimiters too
  EXPECT_FALSE(s.Contains(u'a'));
  EXPECT_FALSE(s.Contains(u'-'));
}

TEST_F(SpecialCharsTest, CharactersAbove255AddAndRemoveNothing) {
  const TCharSet before = GetSpecialChars();
  // \u012E and \u0161 share their low bytes with "." and "a".
  Config->delimiters += u"\u2026\u012E\u0161";
  Config->wild0orMore = u'\u2217';
  Config->tagSubsequentChar = u'\u203A';
  const TCharSet after = GetSpecialChars();
  EXPECT_FALSE(after.Contains(u'\u2026'));
  // "*" and ">" are gone as wildcard and separator; ">" stays a delimiter.
  EXPECT_EQ(after, before - CharSetOf(u"*"));
}

TEST_F(SpecialCharsTest, EmptyDelimitersAndComputedAnew) {
  Config->delimiters.clear();
  EXPECT_EQ(GetSpecialChars(), Controls() + CharSetOf(u"*%?&+>"));
  Config->wildExactly1 = u'#';
  EXPECT_TRUE(GetSpecialChars().Contains(u'#'));
  EXPECT_FALSE(GetSpecialChars().Contains(u'?'));
}

}  // namespace
}  // namespace tessary
