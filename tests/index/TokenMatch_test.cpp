/*
 * Tests MatchPattern and TWildcardPattern. Both match a whole UTF-16 word against a pattern whose
 * three wildcard characters come from TPatternChars; by default these are "*" for any run, "%" for
 * zero or one unit and "?" for exactly one. Literals may compare through groups of equal
 * characters. Fixed tables pin single cases. Backtrack is a slow reference, and an exhaustive test
 * and a seeded random test require the compiled pattern to give its answer on every input they
 * produce.
 */
#include "index/TokenMatch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tessary {
namespace {

using namespace std::string_literals;

TCharSet Group(std::u16string_view chars) { return CharSetOf(chars); }

// One table row: matching word against pattern must give matches.
struct GlobCase {
  std::u16string pattern;
  std::u16string word;
  bool matches;
};

// EXPECT rather than ASSERT lets every row run, and each failing row is reported with its pattern
// and word.
void ExpectTable(const std::vector<GlobCase>& cases, const TPatternChars& chars) {
  for (const GlobCase& c : cases) {
    EXPECT_EQ(MatchPattern(c.word, c.pattern, chars), c.matches)
        << "pattern " << testing::PrintToString(c.pattern) << ", word "
        << testing::PrintToString(c.word);
  }
}

TEST(MatchPattern, DefaultWildcards) {
  ExpectTable(
      {
          {u"walk*", u"walk", true},
          {u"walk*", u"walked", true},
          {u"walk*", u"walking", true},
          {u"walk*", u"wal", false},
          {u"wal?", u"walk", true},
          {u"wal?", u"wal", false},
          {u"wal?", u"walks", false},
          {u"walk%", u"walk", true},
          {u"walk%", u"walks", true},
          {u"walk%", u"walked", false},
          {u"*", u"", true},
          {u"*", u"anything", true},
          {u"%", u"", true},
          {u"%", u"a", true},
          {u"%", u"ab", false},
          {u"?", u"", false},
          {u"?", u"a", true},
          {u"a*b%c", u"abc", true},
          {u"a*b%c", u"axbyc", true},
          {u"a*b%c", u"abxc", true},
          {u"a*b%c", u"ac", false},
          {u"", u"", true},
          {u"", u"a", false},
          {u"walk", u"walk", true},
          {u"walk", u"Walk", false},  // case-sensitive
          {u"%%", u"ab", true},
          {u"%%", u"abc", false},
          {u"%*%", u"abcdef", true},
          {u"*?", u"", false},
          {u"?*?", u"a", false},
          {u"?*?", u"ab", true},
          {u"a%", u"a", true},
          {u"%a", u"a", true},
          {u"*ing", u"walking", true},
          {u"*ing", u"ingot", false},
      },
      TPatternChars{});
}

// A null pattern is told apart from an empty one: the null one matches every word, even the empty
// one, while the empty pattern matches only the empty word.
TEST(MatchPattern, NullPatternMatchesEveryWord) {
  const TPatternChars chars;
  EXPECT_TRUE(MatchPattern(u"walk", static_cast<const char16_t*>(nullptr), chars));
  EXPECT_TRUE(MatchPattern(u"", static_cast<const char16_t*>(nullptr), chars));
  EXPECT_FALSE(MatchPattern(u"walk", u"", chars));
}

// Once the wildcards are replaced, the default characters are ordinary literals, so "walk*"
// matches only the text "walk*" itself.
TEST(MatchPattern, CustomWildcardsAndTheDefaultOnesAsLiterals) {
  TPatternChars chars;
  chars.Wild0orMore = u'#';
  chars.Wild0or1 = u'~';
  chars.WildExactly1 = u'.';
  ExpectTable(
      {
          {u"walk#", u"walking", true},
          {u"wal.", u"walk", true},
          {u"walk~", u"walks", true},
          {u"walk~", u"walked", false},
          // "*", "%" and "?" are plain characters now.
          {u"walk*", u"walking", false},
          {u"walk*", u"walk*", true},
          {u"wal?", u"walk", false},
          {u"50%", u"50%", true},
          {u"50%", u"50", false},
          {u"#%", u"100%", true},
      },
      chars);
}

// When one character is set for two wildcards, the expected meaning is the one that comes first in
// the order zero-or-more, zero-or-one, exactly-one. So "*" still absorbs "ing", and "%" may still
// match nothing.
TEST(MatchPattern, OneCharacterForTwoWildcardsActsAsTheFirst) {
  TPatternChars chars;
  chars.Wild0or1 = u'*';
  EXPECT_TRUE(MatchPattern(u"walking", u"walk*", chars));
  chars = TPatternChars{};
  chars.WildExactly1 = u'%';
  EXPECT_TRUE(MatchPattern(u"walk", u"walk%", chars));
}

// Groups count only with UseEqualChars on. Members of a group equal one another but not members of
// another group, so é equals e and è but not á.
TEST(MatchPattern, EqualCharacters) {
  TPatternChars chars;
  chars.UseEqualChars = true;
  chars.EqualCharSets = {Group(u"a\u00E1"), Group(u"e\u00E9\u00E8")};
  ExpectTable(
      {
          {u"\u00E1?", u"ab", true},
          {u"a?", u"\u00E1b", true},
          {u"caf\u00E9", u"cafe", true},
          {u"caf\u00E9", u"caf\u00E8", true},
          {u"caf\u00E9", u"caf\u00E1", false},  // groups do not chain
          {u"*\u00E9*", u"s\u00E8t", true},
          {u"b", u"a", false},
      },
      chars);
  EXPECT_TRUE(CharsEqual(u'\u00E9', u'e', chars));
  EXPECT_FALSE(CharsEqual(u'a', u'e', chars));

  // Off: the groups are ignored.
  chars.UseEqualChars = false;
  // With the flag off the same group list has no effect, so á no longer stands for a.
  EXPECT_FALSE(MatchPattern(u"ab", u"\u00E1?", chars));
  EXPECT_FALSE(CharsEqual(u'\u00E9', u'e', chars));
}

TEST(MatchPattern, ACharacterAbove255EqualsOnlyItself) {
  TPatternChars chars;
  chars.UseEqualChars = true;
  // U+0161 and U+0061 share their low byte; a group must not catch it.
  chars.EqualCharSets = {Group(u"a\u00E1")};
  EXPECT_FALSE(CharsEqual(u'\u0161', u'a', chars));
  EXPECT_FALSE(CharsEqual(u'\u0161', u'\u00E1', chars));
  EXPECT_TRUE(CharsEqual(u'\u0161', u'\u0161', chars));
  // The refusal holds inside patterns too, whether the unit is in the word or is a pattern
  // literal.
  EXPECT_FALSE(MatchPattern(u"\u0161b", u"a?", chars));
  EXPECT_FALSE(MatchPattern(u"ab", u"\u0161?", chars));
  EXPECT_TRUE(MatchPattern(u"\u0161b", u"\u0161?", chars));
}

TEST(MatchPattern, MultiUnitText) {
  const TPatternChars chars;
  const std::u16string emoji = u"\U0001F600";  // one surrogate pair
  ExpectTable(
      {
          {u"\u03BA\u03B1*", u"\u03BA\u03B1\u03C6\u03AD\u03C2", true},  // Greek
          {u"\u03BA\u03B1?", u"\u03BA\u03B1\u03C6\u03AD\u03C2", false},
          {u"\u4E2D?", u"\u4E2D\u6587", true},  // CJK
          {u"\u4E2D%", u"\u4E2D", true},
          {u"\u6587*", u"\u4E2D\u6587", false},
          // Matching counts UTF-16 units: a surrogate pair is two of them.
          {u"??", emoji, true},
          {u"?", emoji, false},
          {u"a*", u"a" + emoji, true},
          {u"*" + emoji, u"smile" + emoji, true},
          {emoji + u"%", emoji + u"!", true},
      },
      chars);
}

TEST(MatchPattern, ManyRunWildcardsOnALongWordFinish) {
  // Backtracking over each placement of 30 "*" on 200 characters would not
  // finish; the answer must still be exact.
  std::u16string pattern;
  // The pattern needs 30 a's and then a final b: 29 a's plus b fails, 30 pass, and 200 a's with no
  // b fail.
  for (int i = 0; i < 30; ++i) pattern += u"*a";
  pattern += u"*b";
  const std::u16string as(200, u'a');
  const TPatternChars chars;
  EXPECT_FALSE(MatchPattern(as, pattern, chars));
  EXPECT_TRUE(MatchPattern(as + u"b", pattern, chars));
  EXPECT_TRUE(MatchPattern(as + u"bxyz", pattern + u"???", chars));
  EXPECT_FALSE(MatchPattern(std::u16string(29, u'a') + u"b", pattern, chars));
  EXPECT_TRUE(MatchPattern(std::u16string(30, u'a') + u"b", pattern, chars));

  // A thousand "*" in one run, and long runs of "%".
  EXPECT_TRUE(MatchPattern(as, std::u16string(1000, u'*'), chars));
  EXPECT_TRUE(MatchPattern(as, std::u16string(200, u'%'), chars));
  EXPECT_FALSE(MatchPattern(as, std::u16string(199, u'%'), chars));

  // Long runs of "%" on a long word: each may be skipped, in any number.
  const std::u16string longWord(20000, u'a');
  EXPECT_TRUE(MatchPattern(longWord, std::u16string(20000, u'%'), chars));
  EXPECT_FALSE(MatchPattern(longWord, std::u16string(19999, u'%'), chars));
  // This pattern covers at most 1 + 19996 + 3 = 20000 units, exactly the word; with 19995 "%" the
  // maximum is 19999, one short.
  EXPECT_TRUE(MatchPattern(longWord, u"a"s + std::u16string(19996, u'%') + u"a?a", chars));
  EXPECT_FALSE(MatchPattern(longWord, u"a"s + std::u16string(19995, u'%') + u"a?a", chars));
  // The leading "*" absorbs the a's that the "%" run cannot, and the final literal takes the
  // appended b.
  EXPECT_TRUE(MatchPattern(longWord + u"b", u"*a" + std::u16string(5000, u'%') + u"b", chars));
}

TEST(MatchPattern, PatternsLongerThanOneMachineWord) {
  // 130 steps: the state set spans three 64-bit words.
  const TPatternChars chars;
  std::u16string word;
  // Units are a plus i mod 26. The pattern copies the word and puts "?" at 63, "%" at 64 and "*"
  // at 127, on both sides of the 64-unit boundary.
  for (int i = 0; i < 130; ++i) word += static_cast<char16_t>(u'a' + i % 26);
  std::u16string pattern = word;
  pattern[63] = u'?';
  pattern[64] = u'%';
  pattern[127] = u'*';
  EXPECT_TRUE(MatchPattern(word, pattern, chars));
  // Dropping unit 64 leaves "%" empty. "*" absorbs "xyz" in place of unit 127. A missing last unit
  // leaves the final literal unmatched, and an extra unit has no step to take it.
  EXPECT_TRUE(MatchPattern(word.substr(0, 64) + word.substr(65), pattern, chars));  // "%" empty
  EXPECT_TRUE(MatchPattern(word.substr(0, 127) + u"xyz" + word.substr(128), pattern, chars));
  EXPECT_FALSE(MatchPattern(word.substr(0, 129), pattern, chars));
  EXPECT_FALSE(MatchPattern(word + u"z", pattern, chars));
  // Only exactly 130 "?" match 130 units.
  EXPECT_TRUE(MatchPattern(word, std::u16string(130, u'?'), chars));
  EXPECT_FALSE(MatchPattern(word, std::u16string(129, u'?'), chars));
  EXPECT_FALSE(MatchPattern(word, std::u16string(131, u'?'), chars));
}

// The backtracking algorithm written out step by step, with each test of a
// pattern character in its order. Only for small inputs.
bool Backtrack(std::u16string_view w, std::u16string_view p, const TPatternChars& ch) {
  while (!w.empty() && !p.empty()) {
    // A trailing "*" takes the rest of the word. Otherwise the rest of the pattern is tried
    // against every suffix that still holds at least one unit.
    if (p[0] == ch.Wild0orMore) {
      p.remove_prefix(1);
      if (p.empty()) return true;
      for (size_t i = 0; i < w.size(); ++i) {
        if (Backtrack(w.substr(i), p, ch)) return true;
      }
      return false;
    }
    if (p[0] == ch.Wild0or1) {
      p.remove_prefix(1);
      // A final "%" takes at most one unit, so at most one may remain.
      if (p.empty()) return w.size() <= 1;
      // "%" is first tried as empty, then as one unit; the second branch runs only while at least
      // two units remain.
      return Backtrack(w, p, ch) || (w.size() >= 2 && Backtrack(w.substr(1), p, ch));
    }
    // "?" takes any unit; a literal takes only a unit that CharsEqual accepts, which includes the
    // groups when they are on.
    if (p[0] != ch.WildExactly1 && !CharsEqual(w[0], p[0], ch)) return false;
    w.remove_prefix(1);
    p.remove_prefix(1);
  }
  // With the word used up, leftover pattern passes only if it is all "*" and "%", as "a%" matching
  // "a" shows; a leftover "?" or literal fails.
  if (!p.empty()) {
    for (char16_t c : p) {
      if (c != ch.Wild0orMore && c != ch.Wild0or1) return false;
    }
    return true;
  }
  return w.empty();
}

// Every text of up to maxLen characters from the alphabet.
std::vector<std::u16string> AllTexts(std::u16string_view alphabet, size_t maxLen) {
  // Breadth-first and shortest first. out grows while it is scanned, so indices are used, since
  // push_back may reallocate. Six symbols up to length 5 give 1+6+36+216+1296+7776 = 9331 texts.
  std::vector<std::u16string> out{u""};
  for (size_t start = 0; start < out.size(); ++start) {
    if (out[start].size() == maxLen) continue;
    for (char16_t c : alphabet) out.push_back(out[start] + c);
  }
  return out;
}

TEST(MatchPattern, SameResultsAsBacktrackingOnEveryShortInput) {
  TPatternChars chars;
  chars.EqualCharSets = {Group(u"a\u00E1")};
  // 9331 patterns against 364 words (1+3+9+27+81+243), once with equal characters off and once on.
  // Each pattern is compiled once and reused for all words.
  const auto patterns = AllTexts(u"ab\u00E1*%?", 5);
  const auto words = AllTexts(u"ab\u00E1", 5);
  for (bool equal : {false, true}) {
    chars.UseEqualChars = equal;
    int failures = 0;
    for (const std::u16string& p : patterns) {
      const TWildcardPattern compiled(p, chars);
      for (const std::u16string& w : words) {
        // Every mismatch is counted, but only the first ten are reported.
        if (compiled.Matches(w) != Backtrack(w, p, chars) && ++failures <= 10) {
          ADD_FAILURE() << "pattern " << testing::PrintToString(p) << " word "
                        << testing::PrintToString(w) << " equal chars " << equal;
        }
      }
    }
    EXPECT_EQ(failures, 0);
  }
}

TEST(MatchPattern, SameResultsAsBacktrackingOnLongPatterns) {
  // Patterns of 60 to 140 steps, so that runs of skippable wildcards cross the
  // boundaries of the 64-bit words; words drawn from the pattern, some spoiled.
  TPatternChars chars;
  chars.UseEqualChars = true;
  chars.EqualCharSets = {Group(u"a\u00E1")};
  // The fixed seed draws the same 3000 cases on each run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(12345);
  auto pick = [&](std::u16string_view from) { return from[rng() % from.size()]; };
  int matched = 0;
  for (int round = 0; round < 3000; ++round) {
    std::u16string pattern;
    // The target length is 60 to 140; a two-wildcard run added near the end can pass it by one.
    const size_t length = 60 + rng() % 81;
    int branching = 0;  // "*" and "%" make the reference branch: keep them few
    while (pattern.size() < length) {
      // About one step in eight starts a run of one or two skippable wildcards, at most three
      // runs, with "%" drawn twice as often as "*".
      if (rng() % 8 == 0 && branching < 3) {
        const size_t run = 1 + rng() % 2;
        for (size_t i = 0; i < run; ++i) pattern += pick(u"*%%");
        ++branching;
      } else {
        pattern += pick(u"ab\u00E1\u0161?");
      }
    }
    std::u16string word;
    // The word is built to fit: "*" gets zero to three letters, "%" one letter half the time, "?"
    // any of a, b or š, and literals stand for themselves.
    for (char16_t p : pattern) {
      if (p == u'*') {
        for (unsigned n = rng() % 4; n > 0; --n) word += pick(u"ab");
      } else if (p == u'%') {
        if (rng() % 2) word += pick(u"ab");
      } else {
        word += p == u'?' ? pick(u"ab\u0161") : p;
      }
    }
    // Half the words get one unit overwritten. The new unit may still match, for example á for a
    // with the group on, so the reference decides.
    if (rng() % 2 && !word.empty()) word[rng() % word.size()] = pick(u"ab\u00E1\u0161");
    const bool expected = Backtrack(word, pattern, chars);
    matched += expected;
    // ASSERT stops at the first round whose answers differ.
    ASSERT_EQ(TWildcardPattern(pattern, chars).Matches(word), expected)
        << "round " << round << ", pattern of " << pattern.size() << " steps";
  }
  // Both answers occur often enough to mean something.
  EXPECT_GT(matched, 1000);
  // More than 1000 and fewer than 2900 of 3000 rounds must match.
  EXPECT_LT(matched, 2900);
}

}  // namespace
}  // namespace tessary
