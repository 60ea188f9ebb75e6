// The two composite values of the settings file and workspaces: a list of
// strings as a count key and numbered item keys, and a font as one
// comma-separated value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/IniFile.h"
#include "settings/Font.h"

namespace tessary {

// Writes Prefix + "Count" and one key per item (at most 10,000), empty items
// included. Item numbers are zero-padded to two digits below 100 and to the
// digits of the last number from 100 on (everywhere when that is one digit).
// Keys of a longer list written before are left as they are.
void WriteIniStrings(platform::TIniFile& Ini, std::u16string_view Section,
                     std::u16string_view Prefix, const std::vector<std::u16string>& Strings);
// Replaces Strings with the non-empty items stored in Section; a missing
// count reads 20 items.
void ReadIniStrings(const platform::TIniFile& Ini, std::u16string_view Section,
                    std::u16string_view Prefix, std::vector<std::u16string>& Strings);

// "name,size,style,colour,charset"
void WriteFontIni(platform::TIniFile& Ini, std::u16string_view Section, std::u16string_view Key,
                  const TFont& Font);
// Sets Font from the value under Key and returns it; unchanged when the key
// is missing or empty. Unreadable numbers read as 0.
TFont& ReadFontIni(const platform::TIniFile& Ini, std::u16string_view Section,
                   std::u16string_view Key, TFont& Font);

}  // namespace tessary
