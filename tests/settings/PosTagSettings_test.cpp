/*
 * Checks WordTagsConfig, which reads and writes the word-tag settings of the global Config in the
 * "Word Tag Settings" section: tag kind, delimiter, stop character, start strings and meta-tags.
 * The fixture gives each test a fresh ConcordConfig. Section writes a file holding the given lines
 * under that header and opens it. WriteAndReadBack writes Config, flushes it with UpdateFile,
 * replaces Config with a fresh object and reads the file back into it, so only what the file holds
 * can survive. Meta-tags are stored as names and comma-joined contents paired by place, and
 * ApplyMetaTags and MetaTagRows convert between rows and tags.
 */
#include "settings/PosTagSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

using WordTagsConfig::TMetaTagRow;

// Narrows each UTF-16 unit to a char; only ASCII names come out readable, which is enough for the
// names in these cases.
std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class WordTagsConfigTest : public ::testing::Test {
 protected:
  // Config is the global that the reader and writer work on; a new object per test keeps one
  // test's values from reaching the next.
  void SetUp() override { Config = std::make_unique<ConcordConfig>(); }
  void TearDown() override { Config.reset(); }

  // An INI object over a file holding the given lines of the section.
  std::unique_ptr<platform::TIniFile> Section(const std::string& lines) {
    // Every call overwrites the same file, so each case reads only its own keys.
    test::WriteBytes(dir_.File("s.ini"), "[Word Tag Settings]\n" + lines);
    return std::make_unique<platform::TIniFile>(dir_.File("s.ini"));
  }

  // The section written from Config, read back into Config.
  void WriteAndReadBack() {
    const std::string name = dir_.File("round.ini");
    {
      platform::TIniFile ini(name);
      WordTagsConfig::WriteConfig(ini);
      ini.UpdateFile();
    }
    // A fresh Config here means every value checked afterwards came from the file.
    Config = std::make_unique<ConcordConfig>();
    WordTagsConfig::ReadConfig(platform::TIniFile(name));
  }

  test::TempDir dir_;
};

// Everything that was set before the read is replaced, not merged.
TEST_F(WordTagsConfigTest, MissingSectionGivesDefaults) {
  Config->WordTag = wtOutside;
  Config->wTagBefore = true;
  Config->wTagStarts = {u"<"};
  Config->wMetaTags = {{u"N", {u"nn"}}};
  // The file has a WordTag key, but only in another section, so the reader finds no section of its
  // own.
  test::WriteBytes(dir_.File("empty.ini"), "[Other]\nWordTag=2\n");
  WordTagsConfig::ReadConfig(platform::TIniFile(dir_.File("empty.ini")));

  EXPECT_EQ(Config->WordTag, wtNone);
  EXPECT_EQ(Config->wTagDelimiter, u'_');
  EXPECT_EQ(Config->wTagStop, u'>');
  EXPECT_FALSE(Config->wTagBefore);
  EXPECT_TRUE(Config->wTagStarts.empty());
  EXPECT_TRUE(Config->wMetaTags.empty());
}

TEST_F(WordTagsConfigTest, ScalarKeysAreTrimmedDefaultedAndRangeChecked) {
  struct Case {
    std::string lines;
    TWordTags wordTag;
    char16_t delimiter;
    char16_t stop;
  };
  // A blank delimiter or an empty stop falls back to '_' and '>'. Surrounding blanks are trimmed
  // and only the first character is kept, so "\t}x " gives '}' and "ab" gives 'a'. An out-of-range
  // WordTag such as 258 is not cut to its low byte 2; it gives wtNone, as do -1 and non-numbers.
  const Case cases[] = {
      {"WordTag=1\nwTagDelimiter=/\nwTagStop=]\n", wtEmbeded, u'/', u']'},
      {"WordTag=2\nwTagDelimiter= \nwTagStop=\n", wtOutside, u'_', u'>'},
      {"WordTag=0\nwTagDelimiter=ab\nwTagStop=\t}x \n", wtNone, u'a', u'}'},
      // A value beyond the three kinds would leave the tokenizer guessing.
      {"WordTag=3\n", wtNone, u'_', u'>'},
      {"WordTag=-1\n", wtNone, u'_', u'>'},
      {"WordTag=258\n", wtNone, u'_', u'>'},
      {"WordTag=x\n", wtNone, u'_', u'>'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // Rows that omit the character keys still expect '_' and '>' after a row that set other
    // values, so each read resets missing keys to their defaults.
    WordTagsConfig::ReadConfig(*Section(c.lines));
    EXPECT_EQ(Config->WordTag, c.wordTag);
    EXPECT_EQ(Config->wTagDelimiter, c.delimiter);
    EXPECT_EQ(Config->wTagStop, c.stop);
  }
}

TEST_F(WordTagsConfigTest, ApplyMetaTagsCutsContentsAtCommas) {
  struct Case {
    std::vector<TMetaTagRow> rows;
    std::vector<TMetaTag> tags;
  };
  const Case cases[] = {
      {{{u"NOUN", u"nn, nn1"}}, {{u"NOUN", {u"nn", u"nn1"}}}},
      // Blanks around names and values go, and so do empty values.
      {{{u" NOUN\t", u"  nn ,, nn1 ,"}}, {{u"NOUN", {u"nn", u"nn1"}}}},
      // Commas and blanks alone make a meta-tag without values.
      {{{u"X", u" , ,"}}, {{u"X", {}}}},
      // A blank name or blank contents make nothing.
      {{{u" ", u"a"}, {u"B", u" \t"}, {u"C", u"c"}}, {{u"C", {u"c"}}}},
      // Duplicates stay, in order.
      {{{u"D", u"a"}, {u"d", u"b"}}, {{u"D", {u"a"}}, {u"d", {u"b"}}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // The old tag shows that ApplyMetaTags replaces the list; the empty-rows case must then leave
    // nothing.
    Config->wMetaTags = {{u"old", {u"o"}}};
    WordTagsConfig::ApplyMetaTags(c.rows);
    ASSERT_EQ(Config->wMetaTags.size(), c.tags.size());
    for (size_t i = 0; i < c.tags.size(); ++i) {
      EXPECT_EQ(Config->wMetaTags[i].Name, c.tags[i].Name);
      // The expected name is streamed so that a mismatch says which tag it was.
      EXPECT_EQ(Config->wMetaTags[i].Values, c.tags[i].Values) << Utf8(c.tags[i].Name);
    }
  }
}

// MetaTagRows joins values with a comma and a blank, the form ApplyMetaTags splits again; a tag
// without values gives empty contents.
TEST_F(WordTagsConfigTest, MetaTagRowsJoinValues) {
  const std::vector<TMetaTag> tags = {{u"A", {u"nn", u"nn1"}}, {u"B", {}}, {u"C", {u"x"}}};
  const std::vector<TMetaTagRow> rows = {{u"A", u"nn, nn1"}, {u"B", u""}, {u"C", u"x"}};
  EXPECT_EQ(WordTagsConfig::MetaTagRows(tags), rows);
}

// Empty names and empty contents are not taken in, and the rest pair by position. In the second
// case names "", B, C and contents b, c, "" leave [B, C] and [b, c], so B gets b and C gets c.
TEST_F(WordTagsConfigTest, MetaTagsPairByPlaceAmongValuesRead) {
  struct Case {
    const char* what;
    std::string lines;
    std::vector<TMetaTag> tags;
  };
  const Case cases[] = {
      {"the last name has no contents",
       "MetaTagNamesCount=2\nMetaTagNames0=A\nMetaTagNames1=B\n"
       "MetaTagStringsCount=2\nMetaTagStrings0=a\nMetaTagStrings1=\n",
       {{u"A", {u"a"}}}},
      {"an empty name lets the later contents move up",
       "MetaTagNamesCount=3\nMetaTagNames0=\nMetaTagNames1=B\nMetaTagNames2=C\n"
       "MetaTagStringsCount=3\nMetaTagStrings0=b\nMetaTagStrings1=c\nMetaTagStrings2=\n",
       {{u"B", {u"b"}}, {u"C", {u"c"}}}},
      {"without a names count only the first meta-tag is read",
       "MetaTagNames00=A\nMetaTagNames01=B\nMetaTagStrings00=a\nMetaTagStrings01=b\n",
       {{u"A", {u"a"}}}},
      {"a count below the names read drops the rest",
       "MetaTagNamesCount=1\nMetaTagNames0=A\nMetaTagNames1=B\n"
       "MetaTagStringsCount=2\nMetaTagStrings0=a\nMetaTagStrings1=b\n",
       {{u"A", {u"a"}}}},
      // A damaged count must not make two billion rows.
      {"a huge count is bounded by the names read",
       "MetaTagNamesCount=2000000000\nMetaTagNames00=A\nMetaTagNames01=B\n"
       "MetaTagStringsCount=2\nMetaTagStrings0=a\nMetaTagStrings1=b\n",
       {{u"A", {u"a"}}, {u"B", {u"b"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The names present bound the rows whatever the count says: a count of 1 drops B, and a count
    // of two billion still yields two.
    WordTagsConfig::ReadConfig(*Section(c.lines));
    ASSERT_EQ(Config->wMetaTags.size(), c.tags.size());
    for (size_t i = 0; i < c.tags.size(); ++i) {
      EXPECT_EQ(Config->wMetaTags[i].Name, c.tags[i].Name);
      EXPECT_EQ(Config->wMetaTags[i].Values, c.tags[i].Values);
    }
  }
}

TEST_F(WordTagsConfigTest, WrittenSectionReadsBack) {
  // Every key gets a value other than its default, so a key that failed to round-trip would show
  // as the default.
  Config->WordTag = wtOutside;
  Config->wTagDelimiter = u'/';
  Config->wTagBefore = true;
  Config->wTagStop = u']';
  // The second start string ends with a blank, which must survive writing and reading.
  Config->wTagStarts = {u"[", u"<pos "};
  // The meta-tag without values sits between two others: they must keep
  // their own values, and it must come back as it was.
  Config->wMetaTags = {{u"NOUN", {u"nn", u"nn1"}}, {u"EMPTY", {}}, {u"VERB", {u"vb"}}};
  WriteAndReadBack();

  EXPECT_EQ(Config->WordTag, wtOutside);
  EXPECT_EQ(Config->wTagDelimiter, u'/');
  EXPECT_TRUE(Config->wTagBefore);
  EXPECT_EQ(Config->wTagStop, u']');
  EXPECT_EQ(Config->wTagStarts, (std::vector<std::u16string>{u"[", u"<pos "}));
  ASSERT_EQ(Config->wMetaTags.size(), 3u);
  EXPECT_EQ(Config->wMetaTags[0].Name, u"NOUN");
  EXPECT_EQ(Config->wMetaTags[0].Values, (std::vector<std::u16string>{u"nn", u"nn1"}));
  EXPECT_EQ(Config->wMetaTags[1].Name, u"EMPTY");
  EXPECT_TRUE(Config->wMetaTags[1].Values.empty());
  EXPECT_EQ(Config->wMetaTags[2].Name, u"VERB");
  EXPECT_EQ(Config->wMetaTags[2].Values, (std::vector<std::u16string>{u"vb"}));
}

// A meta-tag with an empty name would shift every later name onto the wrong
// contents; reading drops it anyway, so writing leaves it out.
TEST_F(WordTagsConfigTest, MetaTagWithoutNameIsNotWritten) {
  Config->wMetaTags = {{u"A", {u"a"}}, {u"", {u"x"}}, {u"B", {u"b"}}};
  WriteAndReadBack();
  ASSERT_EQ(Config->wMetaTags.size(), 2u);
  // A keeps its own contents and B follows with b, so leaving out the nameless tag shifted no
  // contents.
  EXPECT_EQ(Config->wMetaTags[0].Values, std::vector<std::u16string>{u"a"});
  EXPECT_EQ(Config->wMetaTags[1].Name, u"B");
  EXPECT_EQ(Config->wMetaTags[1].Values, std::vector<std::u16string>{u"b"});
}

TEST_F(WordTagsConfigTest, NullCharactersAreWrittenEmptyAndReadAsDefaults) {
  // Unlike WildCard0orMore in the main settings file, where a present empty key reads as the null
  // character, these two keys turn empty into their defaults.
  Config->wTagDelimiter = u'\0';
  Config->wTagStop = u'\0';
  WriteAndReadBack();
  EXPECT_EQ(Config->wTagDelimiter, u'_');
  EXPECT_EQ(Config->wTagStop, u'>');
}

}  // namespace
}  // namespace tessary
