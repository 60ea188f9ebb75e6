#include "index/RegExpr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary {
namespace {

struct RegExprCase {
  std::u16string pattern;
  std::u16string token;
  bool ignoreCase;
  bool matches;
};

TEST(TRegExpr, TheFirstMatchMustCoverTheWholeToken) {
  const std::vector<RegExprCase> cases = {
      {u"walk(s|ed)?", u"walk", false, true},
      {u"walk(s|ed)?", u"walks", false, true},
      {u"walk(s|ed)?", u"walked", false, true},
      {u"walk(s|ed)?", u"sidewalk", false, false},  // does not start at the first character
      {u"walk(s|ed)?", u"walker", false, false},    // does not reach the end
      {u"a|ab", u"ab", false, false},               // the first match is "a"
      {u"ab|a", u"ab", false, true},
      {u"a|ab", u"a", false, true},
      {u"a*?", u"aaa", false, false},  // lazy: the first match is empty
      {u"", u"", false, true},
      {u"", u"a", false, false},
      {u"walk", u"Walk", false, false},
  };
  for (const RegExprCase& c : cases) {
    TRegExpr re(c.pattern, c.ignoreCase);
    EXPECT_EQ(re.MatchToken(c.token), c.matches)
        << std::string(c.pattern.begin(), c.pattern.end()) << " on "
        << std::string(c.token.begin(), c.token.end());
  }
}

TEST(TRegExpr, MultiUnitTokensAreMatchedByCharacter) {
  const std::u16string emoji = u"\U0001F600";  // one surrogate pair
  const std::vector<RegExprCase> cases = {
      {u"caf.", u"caf\u00E9", false, true},
      {u"\u03BA\u03B1.+", u"\u03BA\u03B1\u03C6\u03AD\u03C2", false, true},  // Greek
      {u"\u03BA\u03B1.", u"\u03BA\u03B1\u03C6\u03AD\u03C2", false, false},
      {u"\u4E2D.", u"\u4E2D\u6587", false, true},  // CJK
      {u"...", u"\u4E2D\u6587", false, false},
      {u".", emoji, false, true},
      {u"..", emoji, false, false},
      {u"x" + emoji + u"+", u"x" + emoji + emoji, false, true},
      // A lone surrogate, in the token or in the expression, is U+FFFD.
      {u"a.", std::u16string(u"a") + char16_t(0xD800), false, true},
      {u"a\\x{FFFD}", std::u16string(u"a") + char16_t(0xDC00), false, true},
      {u"..", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, false, true},
      {std::u16string(u"a") + char16_t(0xD800), u"a\uFFFD", false, true},
      // Any newline convention: U+2028 is a newline, which "." does not take.
      {u"a.b", u"a\u2028b", false, false},
      {u"a\\Rb", u"a\u2028b", false, true},
  };
  for (const RegExprCase& c : cases) {
    TRegExpr re(c.pattern, c.ignoreCase);
    EXPECT_EQ(re.MatchToken(c.token), c.matches) << std::string(c.pattern.begin(), c.pattern.end())
                                                 << " on token of " << c.token.size() << " units";
  }
}

TEST(TRegExpr, CaselessWhenAsked) {
  const std::vector<RegExprCase> cases = {
      {u"WALK(S|ED)?", u"walked", true, true},
      {u"WALK(S|ED)?", u"walked", false, false},
      {u"\u039A\u0391\u03A6\u0388\u03A3", u"\u03BA\u03B1\u03C6\u03AD\u03C2", true, true},
      {u"\u039A\u0391\u03A6\u0388\u03A3", u"\u03BA\u03B1\u03C6\u03AD\u03C2", false, false},
      {u"caf\u00C9", u"CAF\u00E9", true, true},
  };
  for (const RegExprCase& c : cases) {
    TRegExpr re(c.pattern, c.ignoreCase);
    EXPECT_EQ(re.MatchToken(c.token), c.matches)
        << std::string(c.pattern.begin(), c.pattern.end()) << " caseless " << c.ignoreCase;
  }
}

TEST(TRegExpr, OneExpressionTestsManyTokens) {
  TRegExpr re(u"walk(s|ed)?");
  const std::vector<std::u16string> tokens = {u"walked", u"walker", u"", u"walk", u"sidewalk"};
  std::vector<bool> got;
  for (const auto& t : tokens) got.push_back(re.MatchToken(t));
  EXPECT_EQ(got, (std::vector<bool>{true, false, false, true, false}));
}

TEST(TRegExpr, ACompileErrorCarriesPcreMessageAndOffset) {
  struct BadCase {
    std::u16string pattern;
    std::string message;
    size_t offset;
  };
  const std::vector<BadCase> cases = {
      {u"a(b", "missing closing parenthesis", 3},
      {u"*a", "quantifier does not follow a repeatable item", 0},
      // The offset counts the characters of the expression as typed, not bytes.
      {u"\u03BA\u03B1\u03C6(", "missing closing parenthesis", 4},
      {u"\U0001F600[a", "missing terminating ] for character class", 4},
  };
  for (const BadCase& c : cases) {
    try {
      TRegExpr re(c.pattern);
      ADD_FAILURE() << "compiled: " << c.message;
    } catch (const ERegExprError& e) {
      EXPECT_EQ(e.PcreMessage(), c.message);
      EXPECT_EQ(e.Offset(), c.offset) << c.message;
      EXPECT_EQ(std::string(e.what()), "Error in regular expression at offset " +
                                           std::to_string(c.offset) + ": " + c.message);
    }
  }
  EXPECT_THROW(TRegExpr(u"(?<n>a)(?<n>b)"), EError);  // the base class catches it too
}

TEST(TRegExpr, RunawayBacktrackingStopsWithAnError) {
  struct LimitCase {
    std::u16string pattern;
    std::u16string token;
    std::string cause;
    std::u16string fineToken;  // within the limits
  };
  const std::u16string deep(TRegExpr::kDepthLimit + 10, u'a');
  const std::vector<LimitCase> cases = {
      // Exponential: every split of the run of "a" is tried before failing.
      {u"(a+)+$", std::u16string(40, u'a') + u"!", "match limit exceeded", u"aaaa"},
      {u"(a|aa)*$", std::u16string(60, u'a') + u"!", "match limit exceeded", u"aaaa"},
      // Linear, but each repetition of the group nests one level deeper.
      {u"(a)*$", deep + u"!", "depth limit exceeded", u"aaaa"},
  };
  for (const LimitCase& c : cases) {
    TRegExpr re(c.pattern);
    try {
      re.MatchToken(c.token);
      ADD_FAILURE() << "no error for " << c.cause;
    } catch (const ERegExprLimit& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.cause), std::string::npos) << what;
      EXPECT_NE(what.find("too complex for the token \"aaaa"), std::string::npos) << what;
      EXPECT_LT(what.size(), 200u) << "the token is shortened";
    }
    // The same expression goes on working on tokens within the limits.
    EXPECT_TRUE(re.MatchToken(c.fineToken)) << c.cause;
  }
}

}  // namespace
}  // namespace tessary
