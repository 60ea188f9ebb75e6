/*
 * Stores string lists and fonts in an ini file through platform::TIniFile. A list becomes a count
 * key plus one key per item, numbered by ItemKey, and a font becomes one text value that
 * ReadFontIni cuts apart with CutToken and StrToIntSafe. The writer and the reader both take the
 * padding width from the stored count, so a list reads back under the keys it was written with.
 */
#include "settings/IniValues.h"

#include <algorithm>
#include <cstdio>

#include "settings/FileHelpers.h"

namespace tessary {

namespace {

constexpr int kMaxIniStrings = 10000;

std::u16string AsciiText(const char* s) {
  return std::u16string(s, s + std::char_traits<char>::length(s));
}

std::u16string CountKey(std::u16string_view Prefix) {
  return std::u16string(Prefix) + u"Count";
}

// The key of item i when the digits of the last item's number are D.
std::u16string ItemKey(std::u16string_view Prefix, int D, int i) {
  // For 150 items the last number, 149, has three digits, so item 5 is keyed "05" and item 120 is
  // keyed "120". For 5 items D is 1 and the keys run "0" to "4"; %.*d pads with zeros up to the
  // precision.
  int precision = (i >= 100 || D == 1) ? D : 2;
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.*d", precision, i);
  return std::u16string(Prefix) + AsciiText(digits);
}

}  // namespace

void WriteIniStrings(platform::TIniFile& Ini, std::u16string_view Section,
                     std::u16string_view Prefix, const std::vector<std::u16string>& Strings) {
  const int N = static_cast<int>(std::min<size_t>(Strings.size(), kMaxIniStrings));
  Ini.WriteInteger(Section, CountKey(Prefix), N);
  const int D = DigitCount(int64_t{N} - 1, 10);
  for (int i = 0; i < N; ++i) Ini.WriteString(Section, ItemKey(Prefix, D, i), Strings[i]);
}

void ReadIniStrings(const platform::TIniFile& Ini, std::u16string_view Section,
                    std::u16string_view Prefix, std::vector<std::u16string>& Strings) {
  Strings.clear();
  const int Stored = Ini.ReadInteger(Section, CountKey(Prefix), 20);
  const int N = std::min(Stored, kMaxIniStrings);
  // The digits come from the stored count, before the cut.
  const int D = DigitCount(int64_t{Stored} - 1, 10);
  for (int i = 0; i < N; ++i) {
    std::u16string item = Ini.ReadString(Section, ItemKey(Prefix, D, i), u"");
    // Empty items are dropped, so a written list of "a", "", "b" reads back as "a", "b". A
    // negative stored count reads nothing.
    if (!item.empty()) Strings.push_back(std::move(item));
  }
}

void WriteFontIni(platform::TIniFile& Ini, std::u16string_view Section, std::u16string_view Key,
                  const TFont& Font) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, ",%d,%d,%d,%d", Font.Size, int{Font.Style},
                static_cast<int>(Font.Color), Font.Charset);
  Ini.WriteString(Section, Key, Font.Name + AsciiText(numbers));
}

TFont& ReadFontIni(const platform::TIniFile& Ini, std::u16string_view Section,
                   std::u16string_view Key, TFont& Font) {
  std::u16string text = Ini.ReadString(Section, Key, u"");
  if (text.empty()) return Font;
  // The name may hold spaces; the numbers are parted by spaces too.
  static const TCharSet kNameEnd = CharSetOf(u",:;");
  static const TCharSet kNumberEnd = CharSetOf(u" ,:;");
  std::u16string token;
  CutToken(text, kNameEnd, token);
  Font.Name = token;
  auto next = [&] {
    CutToken(text, kNumberEnd, token);
    return StrToIntSafe(token);
  };
  Font.Size = next();
  Font.Style = static_cast<uint8_t>(next() & 0xFF);
  Font.Color = next();
  Font.Charset = next() & 0xFF;
  return Font;
}

}  // namespace tessary
