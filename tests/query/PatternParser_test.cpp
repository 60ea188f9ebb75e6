/*
 * Checks the pattern parser by running every case twice: once with the default pattern characters,
 * and once with a set in which those defaults are plain delimiters. A case therefore cannot pass
 * because of which characters happen to be chosen. SetUp starts the global state and then writes
 * the chosen wildcards, separators and delimiters into Config before any parse; TearDown shuts it
 * down. Line templates carry markers that Fill swaps for the set's characters, and expected terms
 * and messages are filled the same way. They are then compared with what ParsePatternText or the
 * dialog-showing ParseExtractPatterns wrapper returns.
 */
#include "query/PatternParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/Unicode.h"
#include "settings/Config.h"
#include "support/FakeUi.h"

namespace tessary {
namespace {

// The characters of the pattern language. Cases are written with markers that
// stand for them ({A} any run, {O} zero or one, {X} exactly one, {S} tag
// search, {U} unordered, {Q} subsequent), so every case runs with the default
// characters and with a set in which the default ones mean nothing.
struct TPatternChars {
  // Returned by the instantiation's name generator, so it becomes the parameter suffix of each
  // test name and must differ between the two sets.
  const char* Name;
  char16_t Any, ZeroOrOne, One, TagSearch, Unordered, Subsequent;
  // Each set lists its own tag search and order separator characters among the delimiters, yet the
  // cases expect those characters to keep working, so the configured characters must win over the
  // delimiter list.
  std::u16string Delimiters;
};

// Both sets keep '.', '(' and '=' as delimiters, so the invalid-character messages expected for
// those hold under either set.
const TPatternChars kDefaultChars = {"Default", u'*', u'%', u'?',
                                     u'&',      u'+', u'>', u".,;:!#$^&()[]{}<>+=/\\|`~\""};
// The default wildcards and separators are plain delimiters here.
const TPatternChars kOtherChars = {"Other", u'@', u'~', u'_',
                                   u'/',    u',', u';', u".:!#$^()[]{}<>=\\|`\"*%?&+/,;"};

// Copies the template and replaces each three-character marker with the set's character; for
// example "colo{O}r" becomes "colo%r" with the default set and "colo~r" with the other. A brace
// not closed two places later is copied as is, and an unknown letter in a closed marker fails the
// test but is still skipped.
std::u16string Fill(std::u16string_view ATemplate, const TPatternChars& C) {
  std::u16string s;
  for (size_t i = 0; i < ATemplate.size(); ++i) {
    if (ATemplate[i] == u'{' && i + 2 < ATemplate.size() && ATemplate[i + 2] == u'}') {
      switch (ATemplate[i + 1]) {
        case u'A':
          s += C.Any;
          break;
        case u'O':
          s += C.ZeroOrOne;
          break;
        case u'X':
          s += C.One;
          break;
        case u'S':
          s += C.TagSearch;
          break;
        case u'U':
          s += C.Unordered;
          break;
        case u'Q':
          s += C.Subsequent;
          break;
        default:
          ADD_FAILURE() << "unknown marker";
          break;
      }
      // Steps past the marker letter and the closing brace; the loop's own increment then moves
      // past the opening brace.
      i += 2;
    } else {
      s += ATemplate[i];
    }
  }
  return s;
}

// Converts to UTF-8 so lines and messages can be streamed into SCOPED_TRACE and failure output.
std::string Utf8(const std::u16string& S) { return platform::Utf16ToUtf8(S); }

class PatternParser : public ::testing::TestWithParam<TPatternChars> {
 protected:
  // StartUp must come first because it recreates Config with empty characters, which the
  // parameter's characters then overwrite. ignoreCase is forced off so that only the tests that
  // need case folding turn it on.
  void SetUp() override {
    StartUp();
    const TPatternChars& c = GetParam();
    Config->wild0orMore = c.Any;
    Config->wild0or1 = c.ZeroOrOne;
    Config->wildExactly1 = c.One;
    Config->tagSearchChar = c.TagSearch;
    Config->tagUnorderedChar = c.Unordered;
    Config->tagSubsequentChar = c.Subsequent;
    Config->delimiters = c.Delimiters;
    Config->ignoreCase = false;
  }
  void TearDown() override { ShutDown(); }

  // Fills with the current parameter's characters; used alike for lines, expected terms and
  // expected messages.
  std::u16string F(std::u16string_view ATemplate) const { return Fill(ATemplate, GetParam()); }
};

using TTerms = std::vector<std::pair<std::u16string, std::u16string>>;  // word, tag

// Flattens a record into word and tag pattern pairs in term order, so a whole record can be
// checked with one comparison.
TTerms TermsOf(const TExtractRecord& R) {
  TTerms terms;
  for (int i = 0; i < R.TermsCount(); ++i)
    terms.emplace_back(R.GetTerms(i).WordPattern(), R.GetTerms(i).TagPattern());
  return terms;
}

// A case with a nonempty Error checks only that message; its Order and Terms are not looked at.
struct TLineCase {
  TExtractSyntax Syntax;
  std::u16string Line;
  TExtractOrder Order;
  TTerms Terms;          // markers filled
  std::u16string Error;  // markers filled; empty when the line parses
};

// Kept as templates so each message names whichever unordered or subsequent character the running
// set uses.
const std::u16string kEndError = u"Incorrect use of \"{U}\" at the end of the extract term.";
const std::u16string kMixError =
    u"Incorrect syntax. \"{U}\", \"{Q}\" or \" \" can't be used in a combination.";

TEST_P(PatternParser, OneLineGivesTermsAndOrderOrItsMessage) {
  // With the default set, "post{U}office{X}" fills to "post+office?", and the + splits it into two
  // terms with order eoNonSeq. In word/tag syntax, a term with no tag search character gets the
  // any-run character as its tag, a term ending in that character gets an empty tag, and only the
  // first such character splits word from tag.
  const std::vector<TLineCase> cases = {
      // Phrases: spaces part the terms, however many.
      {esWordPhrase, u"colo{O}r table", eoPhrase, {{u"colo{O}r", u""}, {u"table", u""}}, u""},
      {esWordPhrase, u"colo{O}r    table", eoPhrase, {{u"colo{O}r", u""}, {u"table", u""}}, u""},
      {esWordPhrase, u"word", eoPhrase, {{u"word", u""}}, u""},
      {esWordPhrase, u"{A}ing {X}{X}", eoPhrase, {{u"{A}ing", u""}, {u"{X}{X}", u""}}, u""},
      // Order separators, with or without spaces around them.
      {esWordPhrase, u"post {U} office{X}", eoNonSeq, {{u"post", u""}, {u"office{X}", u""}}, u""},
      {esWordPhrase, u"post{U}office{X}", eoNonSeq, {{u"post", u""}, {u"office{X}", u""}}, u""},
      {esWordPhrase, u"post {U}office{X}", eoNonSeq, {{u"post", u""}, {u"office{X}", u""}}, u""},
      {esWordPhrase, u"post{U} office{X}", eoNonSeq, {{u"post", u""}, {u"office{X}", u""}}, u""},
      {esWordPhrase, u"post {Q} office{X}", eoSeq, {{u"post", u""}, {u"office{X}", u""}}, u""},
      {esWordPhrase, u"a {U} b {U} c", eoNonSeq, {{u"a", u""}, {u"b", u""}, {u"c", u""}}, u""},
      {esWordPhrase, u"a{Q}b{Q}c", eoSeq, {{u"a", u""}, {u"b", u""}, {u"c", u""}}, u""},
      // Empty terms.
      {esWordPhrase, u"{U}word", eoNonSeq, {{u"", u""}, {u"word", u""}}, u""},
      {esWordPhrase, u"a{U}{U}b", eoNonSeq, {{u"a", u""}, {u"", u""}, {u"b", u""}}, u""},
      // One kind of separator per line.
      {esWordPhrase, u"a b {U} c", eoPhrase, {}, kMixError},
      {esWordPhrase, u"a {U} b {Q} c", eoPhrase, {}, kMixError},
      {esWordPhrase, u"a {Q} b c", eoPhrase, {}, kMixError},
      {esWordTag, u"a{S}nn {U} b c", eoPhrase, {}, kMixError},
      // A separator needs a term after it.
      {esWordPhrase, u"word {U}", eoPhrase, {}, kEndError},
      {esWordPhrase, u"{U}", eoPhrase, {}, kEndError},
      {esWordPhrase,
       u"a {Q} ",
       eoPhrase,
       {},
       u"Incorrect use of \"{Q}\" at the end of the extract term."},
      // Characters: delimiters, the tag search character outside word/tag
      // patterns and inner control characters are refused; ends are trimmed.
      {esWordPhrase, u"a{S}b", eoPhrase, {}, u"Invalid character in extract pattern: \"{S}\"."},
      {esWordPhrase, u"a\tb", eoPhrase, {}, u"Invalid character in extract pattern: \"\t\"."},
      {esWordTag, u"a\tb", eoPhrase, {}, u"Invalid character in extract pattern: \"\t\"."},
      {esWordPhrase, u"\ta b\r\n", eoPhrase, {{u"a", u""}, {u"b", u""}}, u""},
      {esWordPhrase, u"end.", eoPhrase, {}, u"Invalid character in extract pattern: \".\"."},
      {esWordTag, u"(a{S}b", eoPhrase, {}, u"Invalid character in extract pattern: \"(\"."},
      // The character check runs before the terms are cut.
      {esWordPhrase,
       u"a {U} b {Q} c=",
       eoPhrase,
       {},
       u"Invalid character in extract pattern: \"=\"."},
      // Characters above U+00FF are never refused and never end a term.
      {esWordPhrase,
       u"caf\u00e9\u4e2d\u2192x y",
       eoPhrase,
       {{u"caf\u00e9\u4e2d\u2192x", u""}, {u"y", u""}},
       u""},
      // Word/tag terms.
      {esWordTag,
       u"computer{S}nn{O} {U} run{O}{S}vbn {U} {A}{S}nn1",
       eoNonSeq,
       {{u"computer", u"nn{O}"}, {u"run{O}", u"vbn"}, {u"{A}", u"nn1"}},
       u""},
      {esWordTag, u"word", eoPhrase, {{u"word", u"{A}"}}, u""},
      {esWordTag, u"{S}nn", eoPhrase, {{u"{A}", u"nn"}}, u""},
      {esWordTag, u"word{S}", eoPhrase, {{u"word", u""}}, u""},
      {esWordTag, u"a{S}b{S}c", eoPhrase, {{u"a", u"b{S}c"}}, u""},
      {esWordTag, u"{U}a{S}b", eoNonSeq, {{u"", u"{A}"}, {u"a", u"b"}}, u""},
      {esWordTag, u"a{S}b {Q} c", eoSeq, {{u"a", u"b"}, {u"c", u"{A}"}}, u""},
      // Regular expressions: no character is refused, only spaces end a term,
      // a separator counts only at the start of a term.
      {esRegExp, u"colou?r", eoPhrase, {{u"colou?r", u""}}, u""},
      {esRegExp, u"\\ba\\W\\w+\\Wof\\b", eoPhrase, {{u"\\ba\\W\\w+\\Wof\\b", u""}}, u""},
      {esRegExp, u"post {U}office", eoNonSeq, {{u"post", u""}, {u"office", u""}}, u""},
      {esRegExp, u"post {Q} office", eoSeq, {{u"post", u""}, {u"office", u""}}, u""},
      {esRegExp, u"post{U}office", eoPhrase, {{u"post{U}office", u""}}, u""},
      {esRegExp, u"a.b [0-9]{S}", eoPhrase, {{u"a.b", u""}, {u"[0-9]{S}", u""}}, u""},
      {esRegExp, u"a {U}", eoPhrase, {}, kEndError},
  };
  for (const TLineCase& c : cases) {
    const std::u16string line = F(c.Line);
    SCOPED_TRACE(Utf8(line));
    // The false flag selects single-line mode, in which the batch list is not read.
    TPatternParse parse = ParsePatternText(c.Syntax, false, line, {});
    // An expected failure must return no records at all, not a partial set.
    if (!c.Error.empty()) {
      EXPECT_EQ(parse.Records, nullptr);
      EXPECT_EQ(Utf8(parse.Error), Utf8(F(c.Error)));
      continue;
    }
    // Streams the parser's message so that an unexpected refusal shows its reason.
    ASSERT_NE(parse.Records, nullptr) << Utf8(parse.Error);
    EXPECT_TRUE(parse.Error.empty());
    ASSERT_EQ(parse.Records->Count(), 1);
    const TExtractRecord& r = parse.Records->GetRecords(0);
    EXPECT_EQ(r.Syntax(), c.Syntax);
    EXPECT_EQ(r.Order(), c.Order);
    // The record keeps the filled line exactly as passed, so "\ta b\r\n" is stored with its tab
    // and line end even though the terms are trimmed.
    EXPECT_EQ(r.PatternString(), line);
    TTerms expected;
    for (const auto& [word, tag] : c.Terms) expected.emplace_back(F(word), F(tag));
    EXPECT_EQ(TermsOf(r), expected);
    // Only regular-expression terms carry a compiled expression; word and word/tag terms must
    // leave RE null.
    for (int i = 0; i < r.TermsCount(); ++i)
      EXPECT_EQ(r.GetTerms(i).RE() != nullptr, c.Syntax == esRegExp);
  }
}

TEST_P(PatternParser, OnlyTheConfiguredCharactersAreSpecial) {
  // The two sets are told apart by their Any character.
  const bool defaults = GetParam().Any == u'*';
  // The default wildcard and separators are delimiters of the other set.
  for (const std::u16string line : {u"a*", u"a + b", u"a > b", u"x%"}) {
    TPatternParse parse = ParsePatternText(esWordPhrase, false, line, {});
    EXPECT_EQ(parse.Records != nullptr, defaults) << Utf8(line) << ": " << Utf8(parse.Error);
  }
  // A separator above U+00FF enters no set: it neither separates nor ends a term.
  Config->tagUnorderedChar = u'\u2192';
  TPatternParse parse = ParsePatternText(esWordPhrase, false, u"a\u2192b c", {});
  ASSERT_NE(parse.Records, nullptr);
  // The arrow stays inside the first term and the line counts as a phrase, because only the space
  // splits it.
  EXPECT_EQ(parse.Records->GetRecords(0).Order(), eoPhrase);
  EXPECT_EQ(TermsOf(parse.Records->GetRecords(0)), (TTerms{{u"a\u2192b", u""}, {u"c", u""}}));
}

TEST_P(PatternParser, IgnoreCaseLowersWordsButKeepsExpressionsAsTyped) {
  Config->ignoreCase = true;
  // The terms are lowered, accented capitals included, while PatternString keeps the line as
  // typed.
  TPatternParse words = ParsePatternText(esWordPhrase, false, F(u"POST {U} \u00c9T\u00c9"), {});
  ASSERT_NE(words.Records, nullptr);
  const TExtractRecord& w = words.Records->GetRecords(0);
  EXPECT_EQ(TermsOf(w), (TTerms{{u"post", u""}, {u"\u00e9t\u00e9", u""}}));
  EXPECT_EQ(w.PatternString(), F(u"POST {U} \u00c9T\u00c9"));

  TPatternParse tags = ParsePatternText(esWordTag, false, F(u"RUN{S}VB{A}"), {});
  ASSERT_NE(tags.Records, nullptr);
  // Both the word and the tag part are lowered; the wildcard character is left as it is.
  EXPECT_EQ(TermsOf(tags.Records->GetRecords(0)), (TTerms{{u"run", F(u"vb{A}")}}));

  // "\W" stays a non-word character: lower-casing the text would have made it "\w".
  const std::u16string expression = u"(\\b[A-Z]\\w*\\W){2}";
  // For expressions the text is kept and case is ignored when matching. "AB-Cd-" passes the
  // capital class, and "abxcdx" fails because x is a word character, not a \W.
  TPatternParse re = ParsePatternText(esRegExp, false, expression, {});
  ASSERT_NE(re.Records, nullptr);
  TExtractTerm& term = re.Records->GetRecords(0).GetTerms(0);
  EXPECT_EQ(term.WordPattern(), expression);
  ASSERT_NE(term.RE(), nullptr);
  EXPECT_TRUE(term.RE()->MatchToken(u"ab-cd-"));
  EXPECT_TRUE(term.RE()->MatchToken(u"AB-Cd-"));
  EXPECT_FALSE(term.RE()->MatchToken(u"abxcdx"));

  // Without ignoreCase the expression is matched as typed.
  Config->ignoreCase = false;
  // With case respected, the same class accepts only capitals.
  TPatternParse exact = ParsePatternText(esRegExp, false, u"[A-Z]+", {});
  ASSERT_NE(exact.Records, nullptr);
  EXPECT_TRUE(exact.Records->GetRecords(0).GetTerms(0).RE()->MatchToken(u"AB"));
  EXPECT_FALSE(exact.Records->GetRecords(0).GetTerms(0).RE()->MatchToken(u"ab"));
}

TEST_P(PatternParser, BadExpressionIsReportedWithItsOffsetWhenParsed) {
  // The offset counts from the start of the line as typed.
  TPatternParse parse = ParsePatternText(esRegExp, false, u"\t good colou(r", {});
  EXPECT_EQ(parse.Records, nullptr);
  EXPECT_EQ(Utf8(parse.Error),
            "Error in regular expression at offset 14: missing closing parenthesis");
  // Here "[b" starts at index 3 and fails at its end, offset 2 within the term, giving 5.
  parse = ParsePatternText(esRegExp, false, u"a+ [b", {});
  EXPECT_EQ(Utf8(parse.Error),
            "Error in regular expression at offset 5: missing terminating ] for character class");
}

TEST_P(PatternParser, MetaTagNamesBringTheirValues) {
  // Names match regardless of case, so NOUN finds Noun. A meta-tag with no values still yields an
  // empty list, unlike a plain tag, which yields none.
  Config->wMetaTags = {{u"Noun", {u"NN1", u"NN2"}}, {u"Empty", {}}};
  TPatternParse parse =
      ParsePatternText(esWordTag, false, F(u"house{S}NOUN x{S}empty y{S}NN1"), {});
  ASSERT_NE(parse.Records, nullptr);
  const TExtractRecord& r = parse.Records->GetRecords(0);
  ASSERT_EQ(r.TermsCount(), 3);
  ASSERT_NE(r.GetTerms(0).MetaTagsList(), nullptr);
  EXPECT_EQ(*r.GetTerms(0).MetaTagsList(), (std::vector<std::u16string>{u"NN1", u"NN2"}));
  ASSERT_NE(r.GetTerms(1).MetaTagsList(), nullptr);
  EXPECT_TRUE(r.GetTerms(1).MetaTagsList()->empty());
  // NN1 is a value, not a meta-tag name, so the third term gets no list.
  EXPECT_EQ(r.GetTerms(2).MetaTagsList(), nullptr);

  // With ignoreCase the meta-tag's values are lowered as well.
  Config->ignoreCase = true;
  parse = ParsePatternText(esWordTag, false, F(u"house{S}NOUN"), {});
  ASSERT_NE(parse.Records, nullptr);
  EXPECT_EQ(*parse.Records->GetRecords(0).GetTerms(0).MetaTagsList(),
            (std::vector<std::u16string>{u"nn1", u"nn2"}));
}

TEST_P(PatternParser, BatchesGiveOneRecordPerLineAndStopAtTheFirstFault) {
  const std::vector<std::u16string> lines = {F(u"Post {U} office"), u"   ", u"\t", F(u"a {Q} b")};
  // In batch mode the single text is not parsed, although its '.' would otherwise be refused.
  // Blank and whitespace-only lines are skipped, so four lines give two records.
  TPatternParse parse = ParsePatternText(esWordPhrase, true, u"ignored .", lines);
  ASSERT_NE(parse.Records, nullptr) << Utf8(parse.Error);
  // The batch container takes a fixed title instead of any typed text.
  EXPECT_EQ(parse.Records->PatternString(), u"Batch collocation");
  EXPECT_EQ(parse.Records->Syntax(), esWordPhrase);
  ASSERT_EQ(parse.Records->Count(), 2);
  EXPECT_EQ(parse.Records->GetRecords(0).PatternString(), lines[0]);
  EXPECT_EQ(parse.Records->GetRecords(0).Order(), eoNonSeq);
  EXPECT_EQ(parse.Records->GetRecords(1).PatternString(), lines[3]);
  EXPECT_EQ(parse.Records->GetRecords(1).Order(), eoSeq);

  // The third line is faulty; so is the fourth, which is never looked at.
  parse = ParsePatternText(esWordPhrase, true, u"", {u"a", u"b", F(u"c {U}"), u"d."});
  EXPECT_EQ(parse.Records, nullptr);
  EXPECT_EQ(Utf8(parse.Error), Utf8(F(kEndError)));

  // A batch with no lines, or only blank ones, reports the empty pattern.
  for (const auto& blank :
       {std::vector<std::u16string>{}, std::vector<std::u16string>{u"", u" \t "}}) {
    parse = ParsePatternText(esWordTag, true, u"", blank);
    EXPECT_EQ(parse.Records, nullptr);
    EXPECT_EQ(parse.Error, u"The pattern is empty.");
  }
}

TEST_P(PatternParser, SingleTextIsTheTitleAsTyped) {
  // In single mode the batch list is ignored, and both the container and its one record take the
  // untrimmed text as their title.
  TPatternParse parse = ParsePatternText(esWordTag, false, u"  a b\t", {u"ignored"});
  ASSERT_NE(parse.Records, nullptr);
  EXPECT_EQ(parse.Records->PatternString(), u"  a b\t");
  EXPECT_EQ(parse.Records->Syntax(), esWordTag);
  EXPECT_EQ(parse.Records->GetRecords(0).PatternString(), u"  a b\t");
  EXPECT_EQ(parse.Records->GetRecords(0).Syntax(), esWordTag);

  // Text made only of whitespace counts as empty, for regular expressions too.
  parse = ParsePatternText(esRegExp, false, u" \r\n", {});
  EXPECT_EQ(parse.Records, nullptr);
  EXPECT_EQ(parse.Error, u"The pattern is empty.");
}

TEST_P(PatternParser, WrapperShowsTheMessageAsAnError) {
  test::FakeUi ui;
  // The fake UI expects the filled mix message and answers OK. The wrapper must show it exactly
  // once, as an error with only an OK button, and return null.
  ui.Expect(F(kMixError), mrOk);
  EXPECT_EQ(ParseExtractPatterns(esWordPhrase, false, F(u"a {U} b {Q} c"), {}), nullptr);
  ASSERT_EQ(ui.Asked.size(), 1u);
  EXPECT_EQ(ui.Asked[0].Request.Kind, mtError);
  EXPECT_TRUE(ui.Asked[0].Request.Buttons == TMsgDlgButtons({mbOK}));

  std::unique_ptr<TExtractRecords> records =
      ParseExtractPatterns(esWordPhrase, false, F(u"a {U} b"), {});
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records->Count(), 1);
  EXPECT_EQ(ui.Asked.size(), 1u);  // nothing more was shown
}

// Each test runs once per set and is named like Chars/PatternParser.<test>/Default.
INSTANTIATE_TEST_SUITE_P(Chars, PatternParser, ::testing::Values(kDefaultChars, kOtherChars),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tessary
