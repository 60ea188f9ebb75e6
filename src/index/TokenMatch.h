// Wildcard patterns for tokens.
//
// A wildcard pattern must match a token's whole text. Three pattern characters
// are wildcards: one for any run of characters (also none), one for zero or one
// character and one for exactly one character. Every other pattern character
// stands for itself and, when equal characters are on, for every character that
// shares a group with it. The wildcard characters and the groups are settings,
// so they travel with each call in a TPatternChars; the defaults are the text
// index's own ("*", "%", "?", no equal characters).
//
// Matching works on UTF-16 code units and is case-sensitive: where case is to
// be ignored, tokens and patterns arrive lower-cased. A character of a
// surrogate pair is two units here, so "??" stands for one such character.
//
// The matcher runs all ways of matching side by side (a set of pattern
// positions per word character), so its cost grows with word length times
// pattern length and never with the number of ways a "*" could be placed.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tessary {

// Groups of characters that count as equal. A group holds only characters 0 to
// 255; a character above U+00FF is in no group and equals only itself.
using TCharSetArray = std::vector<std::bitset<256>>;

// What gives a wildcard pattern its meaning. A caller that searches with the
// user's settings copies Config's wildcards, its equal-characters switch and
// its parsed groups into this.
struct TPatternChars {
  char16_t Wild0orMore = u'*';   // any run of characters, also none
  char16_t Wild0or1 = u'%';      // zero characters or one
  char16_t WildExactly1 = u'?';  // exactly one character
  bool UseEqualChars = false;
  TCharSetArray EqualCharSets = TCharSetArray(1);  // one empty group
};

// True when a = b, or when equal characters are on and some group of
// AChars.EqualCharSets holds both.
bool CharsEqual(char16_t a, char16_t b, const TPatternChars& AChars);

// A wildcard pattern prepared once for testing many tokens. When a pattern
// character equals more than one wildcard character, the first of
// Wild0orMore, Wild0or1, WildExactly1 decides; a wildcard character never
// stands for itself. The object keeps no reference to its arguments, and
// Matches may be called from several threads at once.
class TWildcardPattern {
 public:
  TWildcardPattern(std::u16string_view APattern, const TPatternChars& AChars);

  // Whether the whole of AWord matches the whole pattern. An empty pattern
  // matches only the empty word.
  bool Matches(std::u16string_view AWord) const;

 private:
  // Pattern position i (0..steps) is bit i of a state set: "the first i steps
  // are matched". Sets are arrays of Words() 64-bit words.
  size_t Words() const { return words_; }
  // Adds every position reachable from the set without reading a character.
  void Close(uint64_t* set, uint64_t* scratch) const;

  size_t steps_ = 0;  // pattern length after folding runs that hold a "*"
  size_t words_ = 1;
  // Per step position: stays on any character ("*"), may be skipped ("*",
  // "%"), takes any one character ("%", "?").
  std::vector<uint64_t> stay_, skip_, any_;
  // Positions whose literal takes the character c, for c in 0..255
  // (row c is words_ long), equal characters included.
  std::vector<uint64_t> low_;
  // Literals above U+00FF, which only take themselves.
  struct HighLiteral {
    char16_t ch;
    size_t pos;
  };
  std::vector<HighLiteral> high_;
};

// Whether the whole word matches the whole wildcard pattern.
bool MatchPattern(std::u16string_view AWord, std::u16string_view APattern,
                  const TPatternChars& AChars);
// As above; a null pattern matches every word.
bool MatchPattern(std::u16string_view AWord, const char16_t* APattern, const TPatternChars& AChars);

}  // namespace tessary
