// Languages and character tables: the language in which text is lower-cased
// and compared, and the 256-unit character classes that end words and
// pattern terms.
//
// All case handling of the program lives here, on ICU's simple one-to-one
// mapping of code points: a text never changes its length, so the tokenizer
// maps tokens in place and no text is too long to map. The current language
// decides only the lower-case table of the first 256 code units: far-east
// languages keep the identity table, so comparisons through it are exact.
//
// Only the user-interface thread changes the language.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// A Windows language identifier: primary language in bits 0 to 9,
// sublanguage in bits 10 to 15. The settings file stores it as "Language".
using LANGID = uint32_t;

struct TLangMap {
  LANGID LID;
  std::u16string_view LName;  // English name shown to the user
};

// The languages the user can choose, in the order of the language dialog.
// "Serbian" stands twice; looking the name up gives the first row.
extern const std::array<TLangMap, 76> LangMap;
// Chinese (four variants), Japanese, Korean (two variants) and Thai.
extern const std::array<LANGID, 8> FarEastLangIDs;

// The language state; SetCurrentLanguage is the one way it changes. Until
// InitLanguages runs the language is English (United States).
extern const LANGID& CurLangID;
extern const bool& CurLangFarEast;
// Names of the installed languages that have a row in LangMap, each once, in
// the order the system lists its locales.
extern const std::vector<std::u16string>& LanguageList;
// Entry i is the lower-case form of code unit i in the current language.
extern const std::array<char16_t, 256>& LowerCaseTable;

// Fills LanguageList from the installed locales and makes the user's default
// language current. The second form takes the locales (LCIDs in the order
// the system lists them) and the default language from the caller, for tests.
void InitLanguages();
void InitLanguages(const std::vector<uint32_t>& installedLocales, LANGID userDefault);
// Empties LanguageList at program end.
void DoneLanguages();
// The user's default language as the last InitLanguages found it; the
// settings reader falls back to it.
LANGID DefaultLangID();

// The LID of the first row named exactly Name (case-sensitive); 0 when none.
LANGID LangIDByName(std::u16string_view Name);
// The name of the first row with that LID; empty when none.
std::u16string LangNameByID(LANGID ID);
bool IsFarEastLang(LANGID ID);
void SetCurrentLanguage(LANGID ID);
void InitLowerCaseTable();

// Lower-cases the zero-terminated Buf in place and returns it.
char16_t* LowerCaseBuf(char16_t* Buf);
// A lower-cased copy of S, of the same length.
std::u16string LangLowerCase(std::u16string_view S);
// Upper-cases Length units of Buf in place and returns it (tags of a list
// row, sort keys of a concordance).
char16_t* UpperCaseBuf(char16_t* Buf, size_t Length);
std::u16string LangUpperCase(std::u16string_view S);

// Comparison ignoring case, for texts the user typed (stop words, search
// history, meta-tag names): both texts are case-folded one code point at a
// time, then ordered by code point. Negative, 0 or positive.
int CompareTextIgnoreCase(std::u16string_view A, std::u16string_view B);
bool SameTextIgnoreCase(std::u16string_view A, std::u16string_view B);

// Compares zero-terminated texts code unit by code unit, units below 256
// through LowerCaseTable when MapCase is set; a text that ends first sorts
// first. Negative, 0 or positive. A null pointer counts as an empty text.
int CompareMapped(const char16_t* A, const char16_t* B, bool MapCase);
// True when the zero-terminated Text begins with the zero-terminated Prefix,
// compared as CompareMapped does. An empty prefix matches every text.
bool SamePrefixMapped(const char16_t* Prefix, const char16_t* Text, bool MapCase);

// A set of the code units 0 to 255. A unit above U+00FF is never a member;
// including it changes nothing.
class TCharSet {
 public:
  TCharSet() = default;

  bool Contains(char16_t C) const { return C < 256 && bits_.test(C); }
  void Include(char16_t C) {
    if (C < 256) bits_.set(C);
  }
  void Exclude(char16_t C) {
    if (C < 256) bits_.reset(C);
  }
  size_t Count() const { return bits_.count(); }
  bool Empty() const { return bits_.none(); }

  TCharSet& operator+=(const TCharSet& Other) {
    bits_ |= Other.bits_;
    return *this;
  }
  TCharSet& operator-=(const TCharSet& Other) {
    bits_ &= ~Other.bits_;
    return *this;
  }
  friend TCharSet operator+(TCharSet A, const TCharSet& B) { return A += B; }
  friend TCharSet operator-(TCharSet A, const TCharSet& B) { return A -= B; }
  bool operator==(const TCharSet&) const = default;

 private:
  std::bitset<256> bits_;
};

// The set of the code units of S that are not above U+00FF.
TCharSet CharSetOf(std::u16string_view S);
// The special characters of the current settings: the units 0 to 32, the
// delimiters, the three wildcards and the three pattern separators. Computed
// anew on each call.
TCharSet GetSpecialChars();

}  // namespace tessary
