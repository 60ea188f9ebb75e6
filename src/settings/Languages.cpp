/*
 * Maps language ids to English names, keeps the current and default language, and holds a
 * 256-entry lower-case table used by the compare functions when MapCase is set. InitLanguages is
 * registered for the Languages module stage. It builds the list of installed language names, then
 * calls SetCurrentLanguage, which sets the far-east flag and rebuilds the table from it. The state
 * lives in file-local globals that the rest of the program sees only through const references.
 * Whole-string case mapping and folded compares go to platform functions, not to the table.
 */
#include "settings/Languages.h"

#include <algorithm>

#include "platform/Locale.h"
#include "platform/Unicode.h"
#include "settings/Config.h"

namespace tessary {

// Both lookups scan from the front and stop at the first match, so "Serbian", listed under 0x0C1A
// and 0x081A, maps back to 0x0C1A in LangIDByName.
const std::array<TLangMap, 76> LangMap = {{
    {0x0402, u"Bulgarian"},
    {0x0403, u"Catalan"},
    {0x0405, u"Czech"},
    {0x0406, u"Danish"},
    {0x0407, u"German (Standard)"},
    {0x0807, u"German (Swiss)"},
    {0x0C07, u"German (Austrian)"},
    {0x1007, u"German (Luxembourg)"},
    {0x1407, u"German (Liechtenstein)"},
    {0x0408, u"Greek"},
    {0x0409, u"English (United States)"},
    {0x0809, u"English (United Kingdom)"},
    {0x0C09, u"English (Australian)"},
    {0x1009, u"English (Canadian)"},
    {0x1409, u"English (New Zealand)"},
    {0x1809, u"English (Ireland)"},
    {0x1C09, u"English (South Africa)"},
    {0x2009, u"English (Jamaica)"},
    {0x2409, u"English (Caribbean)"},
    {0x2809, u"English (Belize)"},
    {0x2C09, u"English (Trinidad)"},
    {0x040A, u"Spanish (Traditional Sort)"},
    {0x080A, u"Spanish (Mexican)"},
    {0x0C0A, u"Spanish (Modern Sort)"},
    {0x100A, u"Spanish (Guatemala)"},
    {0x140A, u"Spanish (Costa Rica)"},
    {0x180A, u"Spanish (Panama)"},
    {0x1C0A, u"Spanish (Dominican Republic)"},
    {0x200A, u"Spanish (Venezuela)"},
    {0x240A, u"Spanish (Colombia)"},
    {0x280A, u"Spanish (Peru)"},
    {0x2C0A, u"Spanish (Argentina)"},
    {0x300A, u"Spanish (Ecuador)"},
    {0x340A, u"Spanish (Chile)"},
    {0x380A, u"Spanish (Uruguay)"},
    {0x3C0A, u"Spanish (Paraguay)"},
    {0x400A, u"Spanish (Bolivia)"},
    {0x440A, u"Spanish (El Salvador)"},
    {0x480A, u"Spanish (Honduras)"},
    {0x4C0A, u"Spanish (Nicaragua)"},
    {0x500A, u"Spanish (Puerto Rico)"},
    {0x040B, u"Finnish"},
    {0x040C, u"French (Standard)"},
    {0x080C, u"French (Belgian)"},
    {0x0C0C, u"French (Canadian)"},
    {0x100C, u"French (Swiss)"},
    {0x140C, u"French (Luxembourg)"},
    {0x040E, u"Hungarian"},
    {0x040F, u"Icelandic"},
    {0x0410, u"Italian (Standard)"},
    {0x0810, u"Italian (Swiss)"},
    {0x0413, u"Dutch (Standard)"},
    {0x0813, u"Dutch (Belgian)"},
    {0x0414, u"Norwegian (Bokmal)"},
    {0x0814, u"Norwegian (Nynorsk)"},
    {0x0415, u"Polish"},
    {0x0416, u"Portuguese (Brazilian)"},
    {0x0816, u"Portuguese (Standard)"},
    {0x0418, u"Romanian"},
    {0x0419, u"Russian"},
    {0x041A, u"Croatian"},
    {0x0C1A, u"Serbian"},
    {0x041B, u"Slovak"},
    {0x041C, u"Albanian"},
    {0x041D, u"Swedish"},
    {0x081D, u"Swedish (Finland)"},
    {0x041F, u"Turkish"},
    {0x0421, u"Indonesian"},
    {0x0422, u"Ukrainian"},
    {0x0423, u"Belarusian"},
    {0x0424, u"Slovenian"},
    {0x0425, u"Estonian"},
    {0x0426, u"Latvian"},
    {0x0427, u"Lithuanian"},
    {0x081A, u"Serbian"},
    {0x042D, u"Basque"},
}};

// IsFarEastLang compares whole ids against this list, with no part of an id masked.
const std::array<LANGID, 8> FarEastLangIDs = {0x0404, 0x0804, 0x0C04, 0x1004,
                                              0x0411, 0x0412, 0x0812, 0x041E};

namespace {

constexpr LANGID kEnglishUS = 0x0409;

std::array<char16_t, 256> IdentityTable() {
  std::array<char16_t, 256> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char16_t>(i);
  return t;
}

// Entry 0 stays 0, so a NUL still ends a compare. Only units 1 to 255 that the platform calls
// upper case are changed. For a far-east language the table is the identity, so MapCase compares
// units as they are.
std::array<char16_t, 256> MakeLowerCaseTable(bool farEast) {
  std::array<char16_t, 256> t = IdentityTable();
  if (farEast) return t;
  for (char16_t c = 1; c < 256; ++c) {
    if (platform::IsUpperCase(c)) t[c] = platform::LowerCaseUnit(c);
  }
  return t;
}

LANGID gCurLangID = kEnglishUS;
LANGID gDefaultLangID = kEnglishUS;
bool gCurLangFarEast = false;
std::vector<std::u16string> gLanguageList;
// Built for a non-far-east language, so the table holds a mapping even before InitLanguages sets
// the language.
std::array<char16_t, 256> gLowerCaseTable = MakeLowerCaseTable(false);

const TModuleRegistration registration(
    TModuleStage::Languages, [] { InitLanguages(); }, DoneLanguages);

}  // namespace

// Read-only views of the globals above; only the functions in this file change them.
const LANGID& CurLangID = gCurLangID;
const bool& CurLangFarEast = gCurLangFarEast;
const std::vector<std::u16string>& LanguageList = gLanguageList;
const std::array<char16_t, 256>& LowerCaseTable = gLowerCaseTable;

void InitLanguages() {
  InitLanguages(platform::InstalledLocaleIDs(), platform::UserDefaultLangID());
}

void InitLanguages(const std::vector<uint32_t>& installedLocales, LANGID userDefault) {
  gLanguageList.clear();
  for (uint32_t lcid : installedLocales) {
    // Only the low 16 bits of each id are looked up. Ids without a row give an empty name and are
    // skipped. A name already listed is not added again, so the list keeps the order of first
    // appearance.
    std::u16string name = LangNameByID(lcid & 0xFFFF);
    if (!name.empty() &&
        std::find(gLanguageList.begin(), gLanguageList.end(), name) == gLanguageList.end())
      gLanguageList.push_back(std::move(name));
  }
  gDefaultLangID = userDefault;
  SetCurrentLanguage(userDefault);
}

// Frees only the list; the current id, the flag and the table stay as they were.
void DoneLanguages() {
  gLanguageList.clear();
  gLanguageList.shrink_to_fit();
}

LANGID DefaultLangID() { return gDefaultLangID; }

LANGID LangIDByName(std::u16string_view Name) {
  for (const TLangMap& row : LangMap)
    if (row.LName == Name) return row.LID;
  return 0;
}

std::u16string LangNameByID(LANGID ID) {
  for (const TLangMap& row : LangMap)
    if (row.LID == ID) return std::u16string(row.LName);
  return {};
}

bool IsFarEastLang(LANGID ID) {
  return std::find(FarEastLangIDs.begin(), FarEastLangIDs.end(), ID) != FarEastLangIDs.end();
}

void SetCurrentLanguage(LANGID ID) {
  gCurLangID = ID;
  // The flag must be set first, because InitLowerCaseTable builds the table from it.
  gCurLangFarEast = IsFarEastLang(ID);
  InitLowerCaseTable();
}

void InitLowerCaseTable() { gLowerCaseTable = MakeLowerCaseTable(gCurLangFarEast); }

char16_t* LowerCaseBuf(char16_t* Buf) {
  // Mapping in place needs no work area, so a text of any length is safe.
  if (Buf != nullptr) platform::LowerCaseInPlace(Buf, std::char_traits<char16_t>::length(Buf));
  return Buf;
}

std::u16string LangLowerCase(std::u16string_view S) { return platform::LowerCase(S); }

char16_t* UpperCaseBuf(char16_t* Buf, size_t Length) {
  // Maps exactly Length units and does not stop at a NUL.
  if (Buf != nullptr) platform::UpperCaseInPlace(Buf, Length);
  return Buf;
}

std::u16string LangUpperCase(std::u16string_view S) { return platform::UpperCase(S); }

int CompareTextIgnoreCase(std::u16string_view A, std::u16string_view B) {
  return platform::CompareFolded(A, B);
}

bool SameTextIgnoreCase(std::u16string_view A, std::u16string_view B) {
  return platform::EqualFolded(A, B);
}

int CompareMapped(const char16_t* A, const char16_t* B, bool MapCase) {
  if (A == nullptr) A = u"";
  if (B == nullptr) B = u"";
  for (;; ++A, ++B) {
    int a = *A, b = *B;
    // A null pointer reads as an empty string. The compare stops at the first NUL on either side
    // and returns a difference of units, so only the sign matters. With MapCase, "Abc" against
    // "abd" ends at 'c' - 'd' = -1, and "ab" against "abc" is negative.
    if (a == 0 || b == 0) return a - b;
    if (MapCase) {
      // Units from 256 up are compared unmapped, because the table covers only 0 to 255.
      if (a < 256) a = gLowerCaseTable[a];
      if (b < 256) b = gLowerCaseTable[b];
    }
    if (a != b) return a - b;
  }
}

bool SamePrefixMapped(const char16_t* Prefix, const char16_t* Text, bool MapCase) {
  if (Prefix == nullptr) return true;
  if (Text == nullptr) Text = u"";
  for (;; ++Prefix, ++Text) {
    int p = *Prefix, t = *Text;
    // The prefix end is tested before the text end, so an empty or null prefix matches every text,
    // and a text shorter than the prefix fails.
    if (p == 0) return true;
    if (t == 0) return false;
    if (MapCase) {
      if (p < 256) p = gLowerCaseTable[p];
      if (t < 256) t = gLowerCaseTable[t];
    }
    if (p != t) return false;
  }
}

TCharSet CharSetOf(std::u16string_view S) {
  TCharSet set;
  for (char16_t c : S) set.Include(c);
  return set;
}

TCharSet GetSpecialChars() {
  TCharSet set;
  // Units 0 to 32 (the controls and the space) are always special; without Config nothing else is
  // added.
  for (char16_t c = 0; c <= 32; ++c) set.Include(c);
  if (!Config) return set;
  set += CharSetOf(Config->delimiters);
  for (char16_t c : {Config->wild0orMore, Config->wild0or1, Config->wildExactly1,
                     Config->tagSearchChar, Config->tagUnorderedChar, Config->tagSubsequentChar})
    set.Include(c);
  return set;
}

}  // namespace tessary
