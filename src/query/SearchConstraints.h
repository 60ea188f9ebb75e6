// The values of the search constraint options and what OK does with them,
// apart from the window: the checks, whether the index must be rebuilt, the
// defaults and the order in which they are stored into Config.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

// A switch with its text (the equal and the skipped characters).
struct TText_Modif {
  bool Used = false;
  std::u16string Text;
};

// The one-character settings in the order the checks take them: the three
// wildcards, then the three pattern separators.
enum TConstrainChar : int {
  ccWild0orMore,
  ccWild0or1,
  ccWildExactly1,
  ccTagSearch,
  ccUnordered,
  ccSubsequent,
};
inline constexpr int kConstrainCharCount = 6;

// The name of each one-character setting in messages.
extern const std::array<std::u16string_view, kConstrainCharCount> kConstrainCharNames;

struct TConstrainValues {
  // The texts of the one-character edits, indexed by TConstrainChar; each at
  // most one character, empty when the user cleared it.
  std::array<std::u16string, kConstrainCharCount> Chars;
  bool UseStopList = false;
  bool SkipNormalTags = false;
  bool IgnoreCase = false;
  TText_Modif EqualChars;
  TText_Modif SkippedChars;
  std::u16string Delimiteds;
};

// A failed check: its message and the one-character edit to focus (none for
// the equal characters).
struct TConstrainFault {
  std::u16string Message;
  std::optional<TConstrainChar> Focus;
};

inline constexpr std::u16string_view kDefaultDelimiters = u".,;:!#$^&()[]{}<>+=/\\|`~\"";

TConstrainValues ConstrainValuesFromConfig();
// What the "Default" button fills in.
TConstrainValues DefaultConstrainValues();
// Writes the values into Config: the six characters (the first character of
// each), useStopList, Skip_Normal_Tags, ignoreCase, equalchars with useEqual,
// skippingchars with useSkip, delimiters.
void StoreConstrainValues(const TConstrainValues& AValues);

// The first failing check of the one-character edits: each must be given and
// no two may be equal (compared exactly).
std::optional<TConstrainFault> CheckConstrainChars(const TConstrainValues& AValues);
// The first failing check before OK closes: the one-character edits, then the
// syntax of the equal characters. Config is not changed.
std::optional<TConstrainFault> ValidateConstrainValues(const TConstrainValues& AValues);
// Whether storing the values would change how the corpus is cut into tokens.
bool ConstrainNeedsIndexRebuild(const TConstrainValues& AValues);

}  // namespace tessary
