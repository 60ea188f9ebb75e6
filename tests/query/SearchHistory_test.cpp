/*
 * Checks the per-syntax search histories held in globals. StoreExtractHistory puts a single
 * pattern at the top of its syntax's list or replaces the batch list, and WriteExtractHistory and
 * ReadExtractHistory carry every list through an ini section. Each test starts from a fresh
 * StartUp, so all lists begin empty, and a temporary folder holds any ini file.
 */
#include "query/SearchHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/Config.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

using TLines = std::vector<std::u16string>;

class SearchHistory : public ::testing::Test {
 protected:
  void SetUp() override { StartUp(); }
  void TearDown() override { ShutDown(); }

  static void Store(TExtractSyntax ASyntax, const std::u16string& APattern) {
    // The batch list passed here is not read when the batch flag is false; it never shows up in
    // any list.
    StoreExtractHistory(ASyntax, false, APattern, {u"not looked at"});
  }

  test::TempDir dir;
};

TEST_F(SearchHistory, EachSyntaxKeepsItsOwnPatternsNewestFirst) {
  Store(esWordPhrase, u"post + office");
  Store(esRegExp, u"colou?r");
  Store(esWordTag, u"run&vb*");
  // Stored without trimming or lowering.
  Store(esWordPhrase, u"  colo%r table ");  // kept as typed
  EXPECT_EQ(WordPhraseHistory, (TLines{u"  colo%r table ", u"post + office"}));
  EXPECT_EQ(RegExpHistory, (TLines{u"colou?r"}));
  EXPECT_EQ(WordTagHistory, (TLines{u"run&vb*"}));
  EXPECT_EQ(&ExtractHistoryOf(esRegExp), &RegExpHistory);
  EXPECT_TRUE(BatchHistory.empty());
  // Single patterns leave the batch syntax at its start value.
  EXPECT_EQ(LastBatchSyntax, esWordPhrase);
}

TEST_F(SearchHistory, RunningAnOlderPatternMovesItToTheTopAsTyped) {
  for (const char16_t* p : {u"a", u"b", u"c", u"d"}) Store(esWordPhrase, p);
  // A repeat is removed from its old place and put first, never added twice.
  Store(esWordPhrase, u"b");  // chosen again from the box
  EXPECT_EQ(WordPhraseHistory, (TLines{u"b", u"d", u"c", u"a"}));
  // The match ignores case for non-ASCII letters too: storing "ä c" then drops "Ä C", and storing
  // "A" drops the oldest "a".
  Store(esWordPhrase, u"\u00c4 C");  // differs only in case from an entry below
  Store(esWordPhrase, u"\u00e4 c");
  EXPECT_EQ(WordPhraseHistory, (TLines{u"\u00e4 c", u"b", u"d", u"c", u"a"}));
  Store(esWordPhrase, u"A");
  EXPECT_EQ(WordPhraseHistory, (TLines{u"A", u"\u00e4 c", u"b", u"d", u"c"}));
}

TEST_F(SearchHistory, KeepsTheNewestHundred) {
  for (int i = 0; i < 101; ++i)
    Store(esWordTag, std::u16string{u'p', char16_t(u'0' + i / 10), char16_t(u'0' + i % 10)});
  ASSERT_EQ(WordTagHistory.size(), kMaxExtractHistory);
  EXPECT_EQ(WordTagHistory.front(), u"p:0");  // the 101st: '0' + 10 is ':'
  EXPECT_EQ(WordTagHistory.back(), u"p01");   // "p00" was dropped
  // A pattern already listed is moved rather than added, so the size stays at the cap and the
  // oldest entry survives.
  Store(esWordTag, u"p50");                   // a known one: nothing dropped
  EXPECT_EQ(WordTagHistory.size(), kMaxExtractHistory);
  EXPECT_EQ(WordTagHistory.back(), u"p01");
  EXPECT_EQ(WordTagHistory.front(), u"p50");
}

TEST_F(SearchHistory, ABatchReplacesTheWholeBatchHistory) {
  // A batch keeps every line as given, blank ones included, and records its syntax; the single
  // histories are untouched.
  StoreExtractHistory(esWordTag, true, u"ignored", {u"a&nn", u"", u"b&vb", u"c"});
  EXPECT_EQ(BatchHistory, (TLines{u"a&nn", u"", u"b&vb", u"c"}));
  EXPECT_EQ(LastBatchSyntax, esWordTag);
  EXPECT_TRUE(WordTagHistory.empty());
  // A second batch replaces the first outright rather than merging with it.
  StoreExtractHistory(esRegExp, true, u"", {u"x+"});
  EXPECT_EQ(BatchHistory, (TLines{u"x+"}));
  EXPECT_EQ(LastBatchSyntax, esRegExp);
}

TEST_F(SearchHistory, SectionRoundTripSkipsBlankBatchLines) {
  Store(esWordPhrase, u"one");
  Store(esWordPhrase, u"two");
  Store(esRegExp, u"r=1");  // "=" inside a value is kept verbatim
  StoreExtractHistory(esWordTag, true, u"", {u"a&nn", u"", u"b"});
  {
    platform::TIniFile ini(dir.File("t.ini"));
    WriteExtractHistory(ini);
    // Each list writes a count, then numbered entries with the newest first. An empty list writes
    // only its count, and all three batch lines are written, the blank one included.
    EXPECT_EQ(ini.ReadSection(u"ExtractHistory"),
              (TLines{u"WordPhraseCount", u"WordPhrase0", u"WordPhrase1", u"RegExpCount",
                      u"RegExp0", u"WordTagCount", u"BatchCount", u"Batch0", u"Batch1", u"Batch2",
                      u"LastBatchSyntax"}));
    // The values are written out to the file before the second ini object opens it below.
    ini.UpdateFile();
  }
  ShutDown();
  StartUp();  // a new run starts empty
  EXPECT_TRUE(WordPhraseHistory.empty());
  EXPECT_TRUE(BatchHistory.empty());
  platform::TIniFile ini(dir.File("t.ini"));
  ReadExtractHistory(ini);
  // The order survives the round trip, newest first, while the blank batch line is dropped on
  // reading.
  EXPECT_EQ(WordPhraseHistory, (TLines{u"two", u"one"}));
  EXPECT_EQ(RegExpHistory, (TLines{u"r=1"}));
  EXPECT_TRUE(WordTagHistory.empty());
  EXPECT_EQ(BatchHistory, (TLines{u"a&nn", u"b"}));
  EXPECT_EQ(LastBatchSyntax, esWordTag);
}

TEST_F(SearchHistory, ReadingReplacesTheListsAndChecksTheBatchSyntax) {
  struct Case {
    const char* Value;  // nullptr: key missing
    TExtractSyntax Expected;
  } cases[] = {{nullptr, esWordPhrase}, {"3", esWordPhrase}, {"-1", esWordPhrase},
               {"x", esWordPhrase},     {"1", esRegExp},     {"2", esWordTag}};
  // Each case fills the lists first; reading must then empty every list. The batch syntax takes
  // "1" or "2" as shown, and any other value, or a missing key, falls back to esWordPhrase.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value ? c.Value : "missing");
    Store(esWordPhrase, u"old");
    StoreExtractHistory(esRegExp, true, u"", {u"old"});
    platform::TIniFile ini(dir.File("none.ini"));
    if (c.Value) {
      ini.WriteString(u"ExtractHistory", u"LastBatchSyntax",
                      std::u16string(c.Value, c.Value + std::char_traits<char>::length(c.Value)));
    }
    ReadExtractHistory(ini);
    EXPECT_TRUE(WordPhraseHistory.empty());
    EXPECT_TRUE(RegExpHistory.empty());
    EXPECT_TRUE(WordTagHistory.empty());
    EXPECT_TRUE(BatchHistory.empty());
    EXPECT_EQ(LastBatchSyntax, c.Expected);
  }
}

TEST_F(SearchHistory, DuplicatesFromTheFileStayButTheFirstEqualGoes) {
  // Entries that differ only in case are all kept on reading, in file order.
  test::WriteBytes(dir.File("dup.ini"),
                   "[ExtractHistory]\nWordPhraseCount=3\nWordPhrase0=Post\nWordPhrase1=x\n"
                   "WordPhrase2=post\n");
  platform::TIniFile ini(dir.File("dup.ini"));
  ReadExtractHistory(ini);
  EXPECT_EQ(WordPhraseHistory, (TLines{u"Post", u"x", u"post"}));
  // Storing removes only the first case-insensitive match, "Post", and leaves the later "post" in
  // place.
  Store(esWordPhrase, u"POST");
  EXPECT_EQ(WordPhraseHistory, (TLines{u"POST", u"x", u"post"}));
}

}  // namespace
}  // namespace tessary
