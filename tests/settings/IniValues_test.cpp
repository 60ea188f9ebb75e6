/*
 * Tests the ini storage of string lists and fonts. WriteIniStrings writes a <prefix>Count key
 * first and then one key per item, numbered with a width that follows the count, and caps a list
 * at 10,000 items. ReadIniStrings takes the width from the stored count, falls back to two-digit
 * keys 00 to 19 when no usable count exists, and drops empty values. A font is one comma-separated
 * value of name, size, style, colour and character set, and reading it fills the caller's TFont in
 * place.
 */
#include "settings/IniValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace tessary {
namespace {

using platform::TIniFile;
using Strings = std::vector<std::u16string>;

Strings Numbered(int count) {
  Strings items;
  // The values repeat after 26 items; only their order is compared.
  for (int i = 0; i < count; ++i) items.push_back(u"item" + std::u16string(1, u'a' + i % 26));
  return items;
}

// Widens byte by byte, so it is only right for ASCII text.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class IniValuesTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  TIniFile ini{dir.File("test.ini")};
};

TEST_F(IniValuesTest, ListKeyNamesFollowTheCount) {
  struct Case {
    int count;
    std::vector<std::string> keys;  // some of the item keys, in order
    std::string last;               // the last key
  };
  // Up to 10 items use one digit. Above 10, items 0 to 99 use P00 to P99, and numbers from 100 on
  // are padded to the digit count of count - 1. So 150 items end at P100 to P149, while 1001 items
  // give P0100 to P1000.
  const Case cases[] = {
      {0, {}, ""},
      {1, {"P0"}, "P0"},
      {5, {"P0", "P4"}, "P4"},
      {10, {"P0", "P9"}, "P9"},
      {11, {"P00", "P09", "P10"}, "P10"},
      {100, {"P00", "P99"}, "P99"},
      {150, {"P99", "P100"}, "P149"},
      {1000, {"P00", "P99", "P100"}, "P999"},
      {1001, {"P00", "P99", "P0100", "P0999"}, "P1000"},
      {12000, {"P00", "P99", "P0100"}, "P9999"},  // written as 10,000 items
  };
  for (const Case& c : cases) {
    // Cleared so that keys from the previous case cannot satisfy this one.
    ini.Clear();
    WriteIniStrings(ini, u"S", u"P", Numbered(c.count));
    std::vector<std::u16string> keys = ini.ReadSection(u"S");
    int written = std::min(c.count, 10000);
    // The extra key is PCount, which is written before any item.
    ASSERT_EQ(keys.size(), static_cast<size_t>(written) + 1) << c.count;
    EXPECT_EQ(keys[0], u"PCount");
    EXPECT_EQ(ini.ReadInteger(u"S", u"PCount", -1), written);
    if (written > 0) {
      EXPECT_EQ(keys.back(), U(c.last)) << c.count;
    }
    // from moves past each key found, so the listed keys must appear in this order.
    size_t from = 1;
    for (const std::string& key : c.keys) {
      auto it = std::find(keys.begin() + from, keys.end(), U(key));
      ASSERT_NE(it, keys.end()) << key << " for " << c.count;
      from = it - keys.begin() + 1;
    }
    Strings back;
    ReadIniStrings(ini, u"S", u"P", back);
    Strings expected = Numbered(written);
    EXPECT_EQ(back, expected) << c.count;
  }
}

TEST_F(IniValuesTest, ReadingDropsEmptyItemsAndHonoursTheStoredCount) {
  Strings items = {u"first", u"", u"third", u" spaced , value "};
  WriteIniStrings(ini, u"S", u"File", items);
  // An empty item is still written under its own number, File1, so the numbering does not shift.
  EXPECT_EQ(ini.ReadString(u"S", u"File1", u"missing"), u"");  // empty items are written
  Strings back = {u"old"};
  // back is replaced and not appended to, so "old" is gone; empty items are skipped and inner
  // spaces and commas are kept.
  ReadIniStrings(ini, u"S", u"File", back);
  EXPECT_EQ(back, (Strings{u"first", u"third", u" spaced , value "}));

  // No count: the keys 00 to 19 are read.
  ini.Clear();
  ini.WriteString(u"S", u"P00", u"a");
  ini.WriteString(u"S", u"P07", u"b");
  ini.WriteString(u"S", u"P19", u"c");
  ini.WriteString(u"S", u"P20", u"not read");
  // P1 has only one digit and P20 is past 19, so neither is read when no count is stored.
  ini.WriteString(u"S", u"P1", u"not read either");
  ReadIniStrings(ini, u"S", u"P", back);
  EXPECT_EQ(back, (Strings{u"a", u"b", u"c"}));

  // A count that is not a number reads like a missing one.
  ini.WriteString(u"S", u"PCount", u"many");
  ReadIniStrings(ini, u"S", u"P", back);
  EXPECT_EQ(back, (Strings{u"a", u"b", u"c"}));

  for (const char16_t* count : {u"-1", u"-100", u"0"}) {
    ini.WriteString(u"S", u"PCount", count);
    ReadIniStrings(ini, u"S", u"P", back);
    // count[1] is printed only to tell the three cases apart in a failure message.
    EXPECT_TRUE(back.empty()) << static_cast<int>(count[1]);
  }
}

TEST_F(IniValuesTest, AStoredCountAboveTheLimitReadsTenThousandWithItsOwnDigits) {
  ini.WriteInteger(u"S", u"PCount", 12000);
  ini.WriteString(u"S", u"P00", u"a");
  ini.WriteString(u"S", u"P99", u"b");
  // The count 12,000 has five digits, so item 100 is read as P00100. P10000 would be item 10,001,
  // past the 10,000 read.
  ini.WriteString(u"S", u"P00100", u"c");  // five digits: from the count 12,000
  ini.WriteString(u"S", u"P0100", u"x");   // the four-digit form is not read
  ini.WriteString(u"S", u"P09999", u"d");
  ini.WriteString(u"S", u"P10000", u"beyond the limit");
  Strings back;
  ReadIniStrings(ini, u"S", u"P", back);
  EXPECT_EQ(back, (Strings{u"a", u"b", u"c", u"d"}));
}

TEST_F(IniValuesTest, ListsSurviveTheFile) {
  Strings items = Numbered(11);
  items[3] = u"caf\u00E9 \u4E2D=;,\"";
  WriteIniStrings(ini, u"Corpus files", u"File", items);
  // UpdateFile writes the ini to disk so a fresh TIniFile can load it.
  ini.UpdateFile();
  TIniFile again(dir.File("test.ini"));
  Strings back;
  // The section and key names differ in case from those written and still match. The value with
  // non-ASCII text, '=', ';', ',' and '"' comes back unchanged.
  ReadIniStrings(again, u"corpus FILES", u"file", back);
  EXPECT_EQ(back, items);
}

TEST_F(IniValuesTest, FontValueByteForByte) {
  const TFont fonts[] = {
      {u"MS Sans Serif", 8, 0, 0, 1},
      {u"DejaVu Sans Mono", 11, fsBold | fsItalic | fsUnderline | fsStrikeOut, 0xFF0000, 0},
      {u"System", 10, 0, static_cast<int32_t>(0x80000008u), 255},  // a system colour
      {u"\u6977\u4F53 Std", -12, fsItalic, 255, 134},
  };
  const char16_t* const texts[] = {u"MS Sans Serif,8,0,0,1",
                                   u"DejaVu Sans Mono,11,15,16711680,0",
                                   u"System,10,0,-2147483640,255", u"\u6977\u4F53 Std,-12,2,255,134"};
  for (size_t i = 0; i < std::size(fonts); ++i) {
    WriteFontIni(ini, u"GeneralConfiguration", u"CorpusFont", fonts[i]);
    EXPECT_EQ(ini.ReadString(u"GeneralConfiguration", u"CorpusFont", u""), texts[i]);
    ini.UpdateFile();
    TIniFile again(dir.File("test.ini"));
    TFont back{u"old", 99, 1, 1, 1};
    // ReadFontIni returns a reference to the TFont it was given, not a new one.
    TFont& same = ReadFontIni(again, u"GeneralConfiguration", u"CorpusFont", back);
    EXPECT_EQ(&same, &back);
    EXPECT_EQ(back, fonts[i]) << i;
  }
}

TEST_F(IniValuesTest, FontValuesThatAreShortOrOdd) {
  struct Case {
    const char16_t* text;
    TFont font;
  };
  // After the name, fields also split at a space. So "Times, New,12" cuts the name at the comma,
  // leaving " New,12": the size token is empty (0), the style is "New" (0), the colour is 12 and
  // the missing character set is 0. A field that is not a plain integer reads as 0, and style and
  // character set keep only their low byte, so 511 gives 0xFF and 300 gives 44.
  const Case cases[] = {
      {u"Arial", {u"Arial", 0, 0, 0, 0}},
      {u"Arial,10", {u"Arial", 10, 0, 0, 0}},
      {u"Arial;10:1 255,0", {u"Arial", 10, 1, 255, 0}},
      {u"Arial,ten,x,1.5,", {u"Arial", 0, 0, 0, 0}},
      {u"Arial,10,511,-1,300", {u"Arial", 10, 0xFF, -1, 300 & 0xFF}},  // byte-wide fields
      {u"Times, New,12", {u"Times", 0, 0, 12, 0}},  // a name is cut at its comma
      {u",12,1,0,0", {u"", 12, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    ini.WriteString(u"S", u"F", c.text);
    TFont font{u"old", 99, 1, 1, 1};
    ReadFontIni(ini, u"S", u"F", font);
    EXPECT_EQ(font, c.font) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  // Missing or empty: the font stays as it was.
  const TFont old{u"old", 99, 1, 1, 1};
  TFont font = old;
  ReadFontIni(ini, u"S", u"missing", font);
  EXPECT_EQ(font, old);
  ini.WriteString(u"S", u"F", u"");
  ReadFontIni(ini, u"S", u"F", font);
  EXPECT_EQ(font, old);
}

}  // namespace
}  // namespace tessary
