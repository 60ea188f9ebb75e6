/*
 * Moves the search constraint options between Config and a value record, checks them, and tells
 * whether applying them calls for a new index. ConstrainValuesFromConfig and StoreConstrainValues
 * mirror each other: each Config character becomes a one-character string, with 0 as empty, and
 * storing keeps the first character, with empty as 0. ValidateConstrainValues runs
 * CheckConstrainChars first, then briefly puts the typed equal characters into Config for
 * ParseEqualChars and puts the old text back. ConstrainNeedsIndexRebuild compares the values with
 * what Config and GetSpecialChars hold at the moment of the call.
 */
#include "query/SearchConstraints.h"

#include <utility>

#include "settings/Config.h"
#include "settings/FileHelpers.h"
#include "settings/Languages.h"

namespace tessary {

// Indexed by TConstrainChar, so the order must follow that enum; the messages of EmptyFault and
// CheckConstrainChars take their names from here.
const std::array<std::u16string_view, kConstrainCharCount> kConstrainCharNames = {
    u"0 or more",
    u"0 or 1",
    u"exactly 1",
    u"tag search separator",
    u"unordered word separator",
    u"subsequent word separator"};

namespace {

// Relies on the three wildcards taking the first three places of TConstrainChar.
bool IsWildcard(int AIndex) { return AIndex <= ccWildExactly1; }

// A 0 in Config means no character, which shows as an empty edit.
std::u16string CharOrNone(char16_t C) { return C ? std::u16string(1, C) : std::u16string(); }

// Only the first character is kept, and an empty text stores 0, which ConstrainValuesFromConfig
// reads back as empty.
char16_t FirstChar(const std::u16string& S) { return S.empty() ? 0 : S.front(); }

// For example, index 4 gives "Must specify a unordered word separator!" and focuses the unordered
// edit.
TConstrainFault EmptyFault(int AIndex) {
  const std::u16string name(kConstrainCharNames[AIndex]);
  return {IsWildcard(AIndex) ? u"Must specify a " + name + u" wildcard charecter!"
                             : u"Must specify a " + name + u"!",
          static_cast<TConstrainChar>(AIndex)};
}

std::u16string Kind(int AIndex) { return IsWildcard(AIndex) ? u"wildcard charecter" : u""; }

}  // namespace

TConstrainValues ConstrainValuesFromConfig() {
  const ConcordConfig& c = *Config;
  TConstrainValues v;
  v.Chars = {CharOrNone(c.wild0orMore),      CharOrNone(c.wild0or1),
             CharOrNone(c.wildExactly1),     CharOrNone(c.tagSearchChar),
             CharOrNone(c.tagUnorderedChar), CharOrNone(c.tagSubsequentChar)};
  v.UseStopList = c.useStopList;
  v.SkipNormalTags = c.Skip_Normal_Tags;
  v.IgnoreCase = c.ignoreCase;
  v.EqualChars = {c.useEqual, c.equalchars};
  v.SkippedChars = {c.useSkip, c.skippingchars};
  v.Delimiteds = c.delimiters;
  return v;
}

TConstrainValues DefaultConstrainValues() {
  TConstrainValues v;
  v.Chars = {u"*", u"%", u"?", u"&", u"+", u">"};
  v.UseStopList = false;
  v.SkipNormalTags = true;
  v.IgnoreCase = true;
  v.EqualChars = {false, u""};
  v.SkippedChars = {false, u"-="};
  v.Delimiteds = std::u16string(kDefaultDelimiters);
  return v;
}

void StoreConstrainValues(const TConstrainValues& AValues) {
  ConcordConfig& c = *Config;
  c.wild0orMore = FirstChar(AValues.Chars[ccWild0orMore]);
  c.wild0or1 = FirstChar(AValues.Chars[ccWild0or1]);
  c.wildExactly1 = FirstChar(AValues.Chars[ccWildExactly1]);
  c.tagSearchChar = FirstChar(AValues.Chars[ccTagSearch]);
  c.tagUnorderedChar = FirstChar(AValues.Chars[ccUnordered]);
  c.tagSubsequentChar = FirstChar(AValues.Chars[ccSubsequent]);
  c.useStopList = AValues.UseStopList;
  c.Skip_Normal_Tags = AValues.SkipNormalTags;
  c.ignoreCase = AValues.IgnoreCase;
  c.equalchars = AValues.EqualChars.Text;
  c.useEqual = AValues.EqualChars.Used;
  c.skippingchars = AValues.SkippedChars.Text;
  c.useSkip = AValues.SkippedChars.Used;
  c.delimiters = AValues.Delimiteds;
}

// Each pair is compared once, and the earlier index is focused. A later empty edit is reported as
// soon as the inner loop reaches it. With Chars[0] = "*", Chars[1] = "" and Chars[3] = "*", the
// pass i = 0 stops at j = 1 with the empty fault before it reaches the equal pair.
std::optional<TConstrainFault> CheckConstrainChars(const TConstrainValues& AValues) {
  const auto& chars = AValues.Chars;
  for (int i = 0; i < kConstrainCharCount; ++i) {
    if (chars[i].empty()) return EmptyFault(i);
    for (int j = i + 1; j < kConstrainCharCount; ++j) {
      if (chars[j].empty()) return EmptyFault(j);
      if (chars[j] == chars[i]) {
        return TConstrainFault{u"The " + Kind(i) + u" " + std::u16string(kConstrainCharNames[i]) +
                                   u" is equal to the " + Kind(j) + u" " +
                                   std::u16string(kConstrainCharNames[j]) + u"!",
                               static_cast<TConstrainChar>(i)};
      }
    }
  }
  return std::nullopt;
}

// ParseEqualChars reads only Config, so the typed text is swapped in and the stored text is put
// back before the answer, whatever the result.
std::optional<TConstrainFault> ValidateConstrainValues(const TConstrainValues& AValues) {
  if (auto fault = CheckConstrainChars(AValues)) return fault;
  // The syntax check reads Config; the typed text is only lent to it.
  std::u16string stored = std::exchange(Config->equalchars, AValues.EqualChars.Text);
  const bool ok = ParseEqualChars();
  Config->equalchars = std::move(stored);
  // The fault has no focus because no one-character edit is at fault.
  if (!ok) return TConstrainFault{u"Wrong syntax in equal charecters.", std::nullopt};
  return std::nullopt;
}

// A new index is needed when skipping of normal tags or ignoring case changes, when skipping is
// switched, or when the skipped set changes while skipping is on. The skipped characters compare
// as sets, so "-=" and "=-" ask for no new index. The special set is the codes 0..32, the
// delimiters and the six characters. Equal characters and the stop list never call for a new
// index.
bool ConstrainNeedsIndexRebuild(const TConstrainValues& AValues) {
  const ConcordConfig& c = *Config;
  if (AValues.SkipNormalTags != c.Skip_Normal_Tags || AValues.IgnoreCase != c.ignoreCase)
    return true;
  if (AValues.SkippedChars.Used != c.useSkip) return true;
  if (AValues.SkippedChars.Used &&
      CharSetOf(AValues.SkippedChars.Text) != CharSetOf(c.skippingchars))
    return true;
  TCharSet special;
  for (char16_t u = 0; u <= 32; ++u) special.Include(u);
  special += CharSetOf(AValues.Delimiteds);
  for (const std::u16string& s : AValues.Chars) special += CharSetOf(s);
  return special != GetSpecialChars();
}

}  // namespace tessary
