/*
 * Checks the settings file: writing every setting and reading it back, defaults and range checks
 * for hand-written values, how unreadable or unwritable files are reported, where the file is read
 * from and written to, and single keys written on their own. The fixture starts up, sets two
 * languages with English current, and points ExeDir and WindowsDir at fresh program and config
 * folders in a temporary directory, so ProgramIni and ConfigIni name the two places the file may
 * live. LoadText reads settings from a hand-written file. Tests go through SaveSettingsTo and
 * LoadSettingsFrom with an explicit name, or through SaveSettings and LoadSettings, which choose
 * the location. FakeUi scripts the one message a test expects; a fake with nothing scripted turns
 * any message into a failure.
 */
#include "settings/SettingsFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "colloc/StopList.h"
#include "platform/IniFile.h"
#include "query/SearchHistory.h"
#include "settings/Config.h"
#include "settings/Languages.h"
#include "support/FakeUi.h"
#include "support/FileSizeLimit.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

constexpr LANGID kEnglish = 0x0409;
constexpr LANGID kGerman = 0x0407;
// A language ID with no row in the tables given to InitLanguages; as a decimal value in the
// hand-written files it is 30583.
constexpr LANGID kNoRow = 0x7777;

// Widens each byte to a UTF-16 unit, which is enough for the ASCII paths put into expected
// messages.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The folder this test's source lies in, where its golden file is kept.
std::string SourceFolder() {
  const std::string file = __FILE__;
  // Keeps the path up to and including the last '/', so a file name can be appended directly.
  return file.substr(0, file.rfind('/') + 1);
}

// The names in a folder, to see that no temporary file was left behind.
std::set<std::string> Names(const std::string& folder) {
  // A sorted set, so two listings compare regardless of order.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Compares the global FullExtractSettings with e field by field, so a failure names the field.
void ExpectFullExtract(const TFullExtractSettings& e) {
  const TFullExtractSettings& f = FullExtractSettings;
  EXPECT_EQ(f.IF_Score_Method, e.IF_Score_Method);
  EXPECT_EQ(f.IFMin_T_Score, e.IFMin_T_Score);
  EXPECT_EQ(f.IFMin_Mutual_Info, e.IFMin_Mutual_Info);
  EXPECT_EQ(f.IFMin_Likehood, e.IFMin_Likehood);
  EXPECT_EQ(f.EF_Score_Method, e.EF_Score_Method);
  EXPECT_EQ(f.EFMin_Cost_Criteria, e.EFMin_Cost_Criteria);
  EXPECT_EQ(f.EFMin_Mutual_Info, e.EFMin_Mutual_Info);
  EXPECT_EQ(f.UsePOSTags, e.UsePOSTags);
  EXPECT_EQ(f.Min_Span, e.Min_Span);
  EXPECT_EQ(f.Max_Span, e.Max_Span);
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartUp();
    InitLanguages({kEnglish, kGerman}, kEnglish);
    // Both folders end with '/', because ProgramIni and ConfigIni append the file name directly.
    program_ = dir_.Path() + "program/";
    config_ = dir_.Path() + "config/";
    ::mkdir(program_.c_str(), 0700);
    ::mkdir(config_.c_str(), 0700);
    // The location rules start from these two globals.
    ExeDir = program_;
    WindowsDir = config_;
  }
  void TearDown() override { ShutDown(); }

  std::string ProgramIni() const { return program_ + kSettingsFileName; }
  std::string ConfigIni() const { return config_ + kSettingsFileName; }

  // Settings read from a file holding text.
  void LoadText(const std::string& text) {
    const std::string name = dir_.File("hand.ini");
    test::WriteBytes(name, text);
    ASSERT_TRUE(LoadSettingsFrom(name));
  }

  test::TempDir dir_;
  // Start-up makes the per-user config folder; keep it out of the real one.
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", (dir_.Path() + "xdg").c_str()};
  std::string program_;
  std::string config_;
};

// ---- Writing ----

TEST_F(SettingsFileTest, FullWriteMatchesGoldenFile) {
  // An empty file first sets every setting to its default, so only the values below differ from
  // the defaults in the golden file.
  LoadText("");
  CorpusPath = "/data/corpus";
  StopListPath = "/data/stop";
  ConcordancePath = "/data/conc";
  FreqPath = "/data/freq";
  CorpusFreqPath = "/data/cfreq";
  Config->wTagStarts = {u"<"};
  Config->wMetaTags = {{u"NOUN", {u"nn", u"nn1"}}, {u"NONE", {}}, {u"VERB", {u"vb"}}};
  // A null wildcard is written as an empty value, pinned by the golden file.
  Config->wild0or1 = u'\0';
  FullExtractSettings.IFMin_T_Score = 2.25;
  CorpusStopList->Words() = {u"the", u"a"};
  WordPhraseHistory = {u"in * of"};
  BatchHistory = {u"a.*b", u"c"};
  LastBatchSyntax = esRegExp;
  SetCurrentLanguage(kGerman);
  WorkspacePath = "/data/work";
  SaveOnExit = true;
  // SaveSettings picks the location itself; with no file in either folder it writes to the config
  // folder.
  SaveSettings();

  EXPECT_FALSE(test::FileExists(ProgramIni()));
  // The whole file is compared byte for byte, so key order, section order and line ends are all
  // pinned.
  EXPECT_EQ(test::ReadBytes(ConfigIni()),
            test::ReadBytes(SourceFolder() + "SettingsFile_golden.ini"));
}

// Whatever has a key comes back; the two paths that are only written do not.
TEST_F(SettingsFileTest, WrittenSettingsReadBack) {
  LoadText("");
  ConcordancePath = "/c";
  FreqPath = "/f";
  CorpusFreqPath = "/cf";
  CorpusPath = "/never-read";
  CorpusFont = TFont{u"DejaVu Serif", 12, fsBold | fsItalic, 0x123456, 0};
  SystemFont = TFont{u"DejaVu Sans", 9, 0, 0, 1};
  ConcordConfig& c = *Config;
  c.TagStart = u'[';
  // A lone tab as tag stop must read back as a tab and not be trimmed away.
  c.TagStop = u'\t';
  c.delimiters = u".,;";
  c.skippingchars = u"'";
  c.equalchars = u"a=b;";
  c.wild0orMore = u'#';
  // For this key an empty value read back is the null character, so '\0' survives.
  c.wild0or1 = u'\0';
  c.wildExactly1 = u'!';
  c.tagSearchChar = u'@';
  c.tagUnorderedChar = u'^';
  c.tagSubsequentChar = u'~';
  c.SpanRange = 7;
  c.Skip_Normal_Tags = false;
  c.Min_Word_Freq = 5;
  // LexBundleMinFreq is written as 0 and must not take Min_Word_Freq's 5, which it would do only
  // if the key were missing.
  c.LexBundleMinFreq = 0;
  c.Last_Method_Selected = scT_Score;
  c.ignoreCase = false;
  c.useStopList = true;
  c.NormalFont = TFont{u"N", 8, 0, 1, 0};
  c.HiliteFont = TFont{u"H", 9, fsUnderline, 2, 0};
  c.TessaryFont = TFont{u"T", 10, fsStrikeOut, 3, 0};
  c.WordTag = wtEmbeded;
  c.wTagDelimiter = u'/';
  FullExtractSettings = {
      scMutualInformation, 0.25, 1.5, 3.75, scMutualInformation, 9, 2.5, true, 3, 11};
  SetCurrentLanguage(kGerman);
  const std::string name = dir_.File("round.ini");
  ASSERT_TRUE(SaveSettingsTo(name));

  // Starting up again before the read, as a new run would.
  StartUp();
  InitLanguages({kEnglish, kGerman}, kEnglish);
  ASSERT_TRUE(LoadSettingsFrom(name));
  EXPECT_EQ(ConcordancePath, "/c");
  EXPECT_EQ(FreqPath, "/f");
  EXPECT_EQ(CorpusFreqPath, "/cf");
  EXPECT_EQ(CorpusPath, "");
  EXPECT_EQ(CorpusFont, (TFont{u"DejaVu Serif", 12, fsBold | fsItalic, 0x123456, 0}));
  EXPECT_EQ(SystemFont, (TFont{u"DejaVu Sans", 9, 0, 0, 1}));
  const ConcordConfig& r = *Config;
  EXPECT_EQ(r.TagStart, u'[');
  EXPECT_EQ(r.TagStop, u'\t');
  EXPECT_EQ(r.delimiters, u".,;");
  EXPECT_EQ(r.skippingchars, u"'");
  EXPECT_EQ(r.equalchars, u"a=b;");
  EXPECT_EQ(r.wild0orMore, u'#');
  EXPECT_EQ(r.wild0or1, u'\0');
  EXPECT_EQ(r.wildExactly1, u'!');
  EXPECT_EQ(r.tagSearchChar, u'@');
  EXPECT_EQ(r.tagUnorderedChar, u'^');
  EXPECT_EQ(r.tagSubsequentChar, u'~');
  EXPECT_EQ(r.SpanRange, 7);
  EXPECT_FALSE(r.Skip_Normal_Tags);
  EXPECT_EQ(r.Min_Word_Freq, 5);
  EXPECT_EQ(r.LexBundleMinFreq, 0);
  EXPECT_EQ(r.Last_Method_Selected, scT_Score);
  EXPECT_FALSE(r.ignoreCase);
  EXPECT_TRUE(r.useStopList);
  EXPECT_EQ(r.NormalFont, (TFont{u"N", 8, 0, 1, 0}));
  EXPECT_EQ(r.HiliteFont, (TFont{u"H", 9, fsUnderline, 2, 0}));
  EXPECT_EQ(r.TessaryFont, (TFont{u"T", 10, fsStrikeOut, 3, 0}));
  EXPECT_EQ(r.WordTag, wtEmbeded);
  EXPECT_EQ(r.wTagDelimiter, u'/');
  ExpectFullExtract(
      {scMutualInformation, 0.25, 1.5, 3.75, scMutualInformation, 9, 2.5, true, 3, 11});
  // Language 1031 in the file is kGerman and has a row, so it is taken.
  EXPECT_EQ(CurLangID, kGerman);
}

// ---- Reading ----

TEST_F(SettingsFileTest, MissingKeysGiveDefaults) {
  // Values from before the read must not survive where the file is silent.
  Config->SpanRange = 9;
  Config->HiliteFont = TFont{u"Old", 30, 0, 7, 0};
  FullExtractSettings.Max_Span = 12;
  SetCurrentLanguage(kGerman);
  // The file exists and has a section, but every key is missing.
  LoadText("[GeneralConfiguration]\n");

  const ConcordConfig& c = *Config;
  EXPECT_EQ(c.TagStart, u'<');
  EXPECT_EQ(c.TagStop, u'>');
  EXPECT_EQ(c.delimiters, u".,;:!#$^&()[]{}<>+=/\\|`~\"");
  // The length guards the escaped backslash and quote: the default is 25 characters.
  EXPECT_EQ(c.delimiters.size(), 25u);
  EXPECT_EQ(c.skippingchars, u"-=");
  EXPECT_EQ(c.equalchars, u"");
  // The three wildcards, then the three tag search characters, compared as strings in field order.
  EXPECT_EQ(std::u16string({c.wild0orMore, c.wild0or1, c.wildExactly1}), u"*%?");
  EXPECT_EQ(std::u16string({c.tagSearchChar, c.tagUnorderedChar, c.tagSubsequentChar}), u"&+>");
  EXPECT_EQ(c.SpanRange, 2);
  EXPECT_TRUE(c.Skip_Normal_Tags);
  EXPECT_EQ(c.Min_Word_Freq, 2);
  EXPECT_EQ(c.LexBundleMinFreq, 2);
  EXPECT_EQ(c.Last_Method_Selected, scMutualInformation);
  EXPECT_TRUE(c.ignoreCase);
  EXPECT_FALSE(c.useStopList);
  EXPECT_EQ(c.HiliteFont.Name, u"System");
  EXPECT_EQ(c.HiliteFont.Color, 0xFF0000);
  EXPECT_EQ(c.TessaryFont.Color, 255);
  EXPECT_EQ(SystemFont.Name, u"MS Sans Serif");
  EXPECT_EQ(c.WordTag, wtNone);
  EXPECT_EQ(c.wTagDelimiter, u'_');
  // Defaults for the full extraction, in the order ExpectFullExtract compares them.
  ExpectFullExtract({scLog_Likehood, 0.5, 0.5, 1.0, scCost_Criterion, 3, 0.5, false, 2, 7});
  EXPECT_EQ(CurLangID, kEnglish);
  // With no StopList section the stop list is not valid.
  EXPECT_FALSE(CorpusStopList->Valid());
}

TEST_F(SettingsFileTest, HandWrittenValuesAreCheckedAndClamped) {
  struct Case {
    std::string lines;  // "[Section]\nkey=value\n"
    std::function<void()> check;
  };
  // A load may replace the Config object, so the pointer is taken afresh after every load.
  const ConcordConfig* c = nullptr;
  const TFullExtractSettings& f = FullExtractSettings;
  const Case cases[] = {
      // A present key that is empty is the null character, not the default.
      {"[ExtractConfiguration]\nWildCard0orMore=\n", [&] { EXPECT_EQ(c->wild0orMore, u'\0'); }},
      {"[ExtractConfiguration]\nTagSearchSeparator=&&\n",
       [&] { EXPECT_EQ(c->tagSearchChar, u'&'); }},
      {"[ExtractConfiguration]\nNonWordChars=\n", [&] { EXPECT_EQ(c->delimiters, u""); }},
      {"[Tag Settings]\nTagStart=   \nTagStop=\t\n",
       [&] {
         // Blanks alone trim to nothing and give the default '<', but a lone tab is kept as the
         // stop character.
         EXPECT_EQ(c->TagStart, u'<');
         EXPECT_EQ(c->TagStop, u'\t');
       }},
      {"[Tag Settings]\nTagStart=\t{ \nTagStop=  }\n",
       [&] {
         // Blanks and tabs around the character are trimmed.
         EXPECT_EQ(c->TagStart, u'{');
         EXPECT_EQ(c->TagStop, u'}');
       }},
      {"[Tag Settings]\nTagStart=\nTagStop=\n",
       [&] {
         // Both empty give the defaults, unlike the wildcard keys, where empty means the null
         // character.
         EXPECT_EQ(c->TagStart, u'<');
         EXPECT_EQ(c->TagStop, u'>');
       }},
      {"[ExtractConfiguration]\nSpanRange=1\n", [&] { EXPECT_EQ(c->SpanRange, 2); }},
      // A file from before the bundles had a minimal frequency of their own
      // gave them the one of every list.
      {"[ExtractConfiguration]\nMin_Word_Freq=0\n",
       [&] {
         EXPECT_EQ(c->Min_Word_Freq, 0);
         EXPECT_EQ(c->LexBundleMinFreq, 0);
       }},
      {"[ExtractConfiguration]\nMin_Word_Freq=3\nLexBundleMinFreq=1\n",
       [&] {
         // With both keys present, each keeps its own value.
         EXPECT_EQ(c->Min_Word_Freq, 3);
         EXPECT_EQ(c->LexBundleMinFreq, 1);
       }},
      {"[ExtractConfiguration]\nSpanRange=20\n", [&] { EXPECT_EQ(c->SpanRange, 12); }},
      {"[ExtractConfiguration]\nSpanRange=-2147483648\n", [&] { EXPECT_EQ(c->SpanRange, 2); }},
      {"[FullExtractConfiguration]\nMin_Span=0\nMax_Span=99\n",
       [&] {
         // Spans are clamped to 2..12 like SpanRange: 0 becomes 2 and 99 becomes 12.
         EXPECT_EQ(f.Min_Span, 2);
         EXPECT_EQ(f.Max_Span, 12);
       }},
      {"[FullExtractConfiguration]\nMin_Span=4\nMax_Span=x\n",
       [&] {
         // A non-number gives Max_Span its default 7, while Min_Span keeps its valid 4.
         EXPECT_EQ(f.Min_Span, 4);
         EXPECT_EQ(f.Max_Span, 7);
       }},
      // Scores keep their low byte; beyond the known scores is the default.
      {"[ExtractConfiguration]\nLast_Method_Selected=258\n",
       [&] { EXPECT_EQ(c->Last_Method_Selected, scMutualInformation); }},
      {"[ExtractConfiguration]\nLast_Method_Selected=257\n",
       [&] { EXPECT_EQ(c->Last_Method_Selected, scT_Score); }},
      {"[ExtractConfiguration]\nLast_Method_Selected=5\n",
       [&] { EXPECT_EQ(c->Last_Method_Selected, scMutualInformation); }},
      {"[FullExtractConfiguration]\nIF_Score_Method=-1\nEF_Score_Method=200\n",
       [&] {
         // -1 and 200 are beyond the known scores and give each method's own default:
         // log-likelihood for IF and cost criterion for EF.
         EXPECT_EQ(f.IF_Score_Method, scLog_Likehood);
         EXPECT_EQ(f.EF_Score_Method, scCost_Criterion);
       }},
      {"[FullExtractConfiguration]\nIF_Score_Method=0\nEF_Score_Method=2\n",
       [&] {
         // 0 and 2 are known scores, and scNone is kept as a valid choice.
         EXPECT_EQ(f.IF_Score_Method, scNone);
         EXPECT_EQ(f.EF_Score_Method, scMutualInformation);
       }},
      {"[Word Tag Settings]\nWordTag=7\nwTagDelimiter= \n",
       [&] {
         // WordTag 7 is out of range and the blank delimiter trims to nothing, so both take
         // defaults.
         EXPECT_EQ(c->WordTag, wtNone);
         EXPECT_EQ(c->wTagDelimiter, u'_');
       }},
      {"[FullExtractConfiguration]\nIFMin_T_Score=1,5\nIFMin_Likehood=abc\n",
       [&] {
         // A comma is accepted as the decimal separator; a non-number gives the default 1.0.
         EXPECT_EQ(f.IFMin_T_Score, 1.5);
         EXPECT_EQ(f.IFMin_Likehood, 1.0);
       }},
      {"[ExtractConfiguration]\nSkipNormalTags=0\nignoreCase=7\nUseStoplist=x\n",
       [&] {
         // Any nonzero integer is true, and a non-number falls back to the default, false for the
         // stop list.
         EXPECT_FALSE(c->Skip_Normal_Tags);
         EXPECT_TRUE(c->ignoreCase);
         EXPECT_FALSE(c->useStopList);
       }},
      // The highlight font as read, in red, when the file has no font of its own.
      {"[ExtractConfiguration]\nHiliteFont=Serif,14,1,65280,0\n",
       [&] {
         // TessaryFont takes the highlight font's name, size and style with colour 255, while
         // HiliteFont keeps the 65280 it was given.
         EXPECT_EQ(c->TessaryFont, (TFont{u"Serif", 14, fsBold, 255, 0}));
         EXPECT_EQ(c->HiliteFont.Color, 65280);
       }},
      {"[GeneralConfiguration]\nLanguage=1031\n", [&] { EXPECT_EQ(CurLangID, kGerman); }},
      {"[GeneralConfiguration]\nLanguage=30583\n", [&] { EXPECT_EQ(CurLangID, kEnglish); }},
      {"[GeneralConfiguration]\nLanguage=-5\n", [&] { EXPECT_EQ(CurLangID, kEnglish); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.lines);
    // Each row loads a file holding only its own lines, so every other key takes its default.
    LoadText(test.lines);
    c = Config.get();
    test.check();
  }
}

// The user's own language stays even when the table has no row for it.
TEST_F(SettingsFileTest, UsersLanguageWithoutRowIsKept) {
  InitLanguages({kEnglish}, kNoRow);
  // The file names the user's own language, which is kept although the table has no row for it;
  // with English as the user's language, the same 30583 fell back to English above.
  LoadText("[GeneralConfiguration]\nLanguage=30583\n");
  EXPECT_EQ(CurLangID, kNoRow);
}

// The stop list and the search history read their own sections.
TEST_F(SettingsFileTest, SectionsOfOtherOwnersAreRead) {
  // Both sections are read in the same load; LastBatchSyntax 2 reads as esWordTag.
  LoadText(
      "[StopList]\nWordCount=2\nWord0=the\nWord1=of\n"
      "[ExtractHistory]\nWordTagCount=1\nWordTag0=house&NN\nLastBatchSyntax=2\n");
  EXPECT_TRUE(CorpusStopList->Valid());
  EXPECT_EQ(CorpusStopList->Words(), (std::vector<std::u16string>{u"the", u"of"}));
  EXPECT_EQ(WordTagHistory, std::vector<std::u16string>{u"house&NN"});
  EXPECT_EQ(LastBatchSyntax, esWordTag);
}

// ---- Failures ----

TEST_F(SettingsFileTest, MissingSettingsFileIsNoFailure) {
  // A missing file counts as success and leaves the defaults, such as SpanRange 2.
  EXPECT_TRUE(LoadSettingsFrom(dir_.File("none.ini")));
  EXPECT_EQ(Config->SpanRange, 2);
}

// A file that cannot be read is reported with the reason: a folder, a pipe
// (refused before it is opened: it would never end), a link to a device,
// a file far too large to be settings, a workspace that is gone (its
// defaults must not pass for its settings: the next save would store them).
TEST_F(SettingsFileTest, UnreadableFileIsReportedWithTheReason) {
  const std::string folder = dir_.File("folder.ini");
  const std::string pipe = dir_.File("pipe.ini");
  const std::string device = dir_.File("device.ini");
  const std::string huge = dir_.File("huge.ini");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/urandom", device.c_str()), 0);
  test::WriteBytes(huge, "[GeneralConfiguration]\n");
  // One byte over the size TIniFile accepts; truncate extends the file without writing its bytes.
  ASSERT_EQ(::truncate(huge.c_str(), platform::TIniFile::kMaxFileSize + 1), 0);
  const struct {
    std::string name;
    std::u16string reason;
    bool workspace;
    bool notRegular;  // cannot be replaced by a save either
  } cases[] = {
      {folder, u"It is a folder, not a regular file.", false, true},
      {pipe, u"It is a pipe, not a regular file.", false, true},
      {device, u"It is a device, not a regular file.", false, true},
      {huge, u"It is larger than 64 MB.", false, false},
      {dir_.File("gone.tws"), u"The file does not exist.", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeUi ui;
    Config->SpanRange = 9;
    // The message is a fixed line with the file name, then CR LF, then the reason.
    ui.Expect(u"Could not read from configuration file " + U16(c.name) + u"!\r\n" + c.reason);
    EXPECT_FALSE(c.workspace ? LoadWorkspaceSettings(c.name) : LoadSettingsFrom(c.name));
    // The failed read changes no setting; SpanRange keeps the 9 set before it.
    EXPECT_EQ(Config->SpanRange, 9);
    // Only the folder, the pipe and the device are tried for writing as well, each with the same
    // reason.
    if (!c.notRegular) continue;
    ui.Expect(u"Could not write to configuration file " + U16(c.name) + u"!\r\n" + c.reason);
    EXPECT_FALSE(SaveSettingsTo(c.name));
  }
}

TEST_F(SettingsFileTest, FailedWriteLeavesPreviousFile) {
  const std::string name = dir_.File("keep.ini");
  test::WriteBytes(name, "[GeneralConfiguration]\nFreqPath=/old\n");
  // The listing before the save, to compare with the one after it.
  const std::set<std::string> before = Names(dir_.Path());
  LoadText("");
  test::FakeUi ui;
  // The write that failed and the system's reason.
  ui.Expect(u"Could not write to configuration file " + U16(name) +
            u"!\r\nWriting it failed at byte 100: File too large.");
  bool saved = true;
  {
    // The write fails after many keys.
    const test::FileSizeLimit limit(100);
    ASSERT_TRUE(limit.Set());
    saved = SaveSettingsTo(name);
  }
  EXPECT_FALSE(saved);
  // The earlier file keeps its exact bytes after the failed save.
  EXPECT_EQ(test::ReadBytes(name), "[GeneralConfiguration]\nFreqPath=/old\n");
  std::set<std::string> after = Names(dir_.Path());
  // hand.ini was made by LoadText after the first listing; without it, the save must have added
  // nothing, temporary files included.
  after.erase("hand.ini");
  EXPECT_EQ(after, before);
}

// A value that cannot be stored (a pattern pasted with its line end, a folder
// named with a line break) is left out; every other setting is written.
TEST_F(SettingsFileTest, UnstorableValueIsLeftOutAndTheRestWritten) {
  const std::string name = dir_.File("odd.ini");
  LoadText("");
  struct Case {
    const char* what;
    std::function<void()> set;
  };
  const Case cases[] = {
      {"nothing odd", [] {}},
      {"folder with a line break", [] { FreqPath = "/a\nb"; }},
      {"pattern with its line end",
       [] { WordPhraseHistory.insert(WordPhraseHistory.begin() + 1, u"post office\r\n"); }},
      {"regular expression over two lines", [] { RegExpHistory = {u"ab+\nc"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a default load and the same values, then applies its one odd value.
    LoadText("");
    ConcordancePath = "/conc";
    WordPhraseHistory = {u"first", u"last"};
    RegExpHistory.clear();
    Config->Min_Word_Freq = 6;
    c.set();
    test::FakeUi ui;  // a message would fail the test
    ASSERT_TRUE(SaveSettingsTo(name));
    // Values that differ from those saved, so the checks pass only if the load replaced them.
    ConcordancePath.clear();
    FreqPath = "/before";
    WordPhraseHistory.clear();
    RegExpHistory = {u"x"};
    ASSERT_TRUE(LoadSettingsFrom(name));
    EXPECT_EQ(ConcordancePath, "/conc");
    // Empty both where FreqPath was saved empty and where its line break kept it out of the file;
    // either way the load replaces '/before'.
    EXPECT_EQ(FreqPath, "");
    EXPECT_EQ(Config->Min_Word_Freq, 6);
    // The pattern with its line end sat between first and last; it is dropped and both neighbours
    // stay in order.
    EXPECT_EQ(WordPhraseHistory, (std::vector<std::u16string>{u"first", u"last"}));
    // The two-line expression is dropped, so the load leaves the history empty instead of the 'x'
    // set before it.
    EXPECT_TRUE(RegExpHistory.empty());
  }
}

// A settings file kept as a symbolic link stays one: its target is replaced,
// in the target's folder.
TEST_F(SettingsFileTest, SymlinkedSettingsFileWritesItsTarget) {
  const std::string real = dir_.File("dotfiles/tessary.ini");
  ASSERT_EQ(::mkdir(dir_.File("dotfiles").c_str(), 0700), 0);
  test::WriteBytes(real, "[ExtractConfiguration]\nMin_Word_Freq=3\n");
  ASSERT_EQ(::symlink(real.c_str(), ConfigIni().c_str()), 0);
  // The path chosen for writing is the link itself, not its target.
  ASSERT_EQ(SettingsFileForWriting(), ConfigIni());
  ASSERT_TRUE(LoadSettings());
  EXPECT_EQ(Config->Min_Word_Freq, 3);
  Config->Min_Word_Freq = 8;
  SaveSettings();
  WorkspacePath = "/w";
  // The full save and the single key both have to go through the link.
  WriteWorkspacePath();
  EXPECT_TRUE(std::filesystem::is_symlink(ConfigIni()));
  // The config folder still holds only the link: nothing replaced it and no temporary file was
  // left there.
  EXPECT_EQ(Names(config_), std::set<std::string>{kSettingsFileName});
  // The target's folder holds only the target, so no temporary file was left beside it either.
  EXPECT_EQ(Names(dir_.File("dotfiles")), std::set<std::string>{"tessary.ini"});
  const platform::TIniFile ini(real);
  EXPECT_EQ(ini.ReadInteger(u"ExtractConfiguration", u"Min_Word_Freq", 0), 8);
  EXPECT_EQ(ini.ReadString(u"GeneralConfiguration", u"WorkspacePath", u""), u"/w");
}

TEST_F(SettingsFileTest, WriteIntoUnusableFolderIsReported) {
  test::WriteBytes(dir_.File("plain"), "x");
  // A path under a regular file, so no file can be made in its folder.
  const std::string name = dir_.File("plain") + "/s.ini";
  test::FakeUi ui;
  ui.Expect(u"Could not write to configuration file " + U16(name) +
            u"!\r\nA new file cannot be made in its folder: Not a directory.");
  EXPECT_FALSE(SaveSettingsTo(name));
  // The regular file standing in for the folder is untouched.
  EXPECT_EQ(test::ReadBytes(dir_.File("plain")), "x");
}

// The settings are written anew; the corpus list stays until the workspace
// writes its own, so that a workspace whose list could not be written still
// reads as a workspace. A new workspace starts with an empty list.
TEST_F(SettingsFileTest, SavingWorkspaceReplacesWholeFile) {
  const std::string name = dir_.File("w.tws");
  // The Old section must go and the Corpus files section must stay.
  test::WriteBytes(name, "[Old]\nk=v\n[Corpus files]\nFileCount=1\nFile0=/a.txt\n");
  ASSERT_TRUE(SaveWorkspaceSettings(name));
  const platform::TIniFile ini(name);
  EXPECT_FALSE(ini.SectionExists(u"Old"));
  EXPECT_EQ(ini.ReadString(u"Corpus files", u"File0", u""), u"/a.txt");
  EXPECT_TRUE(ini.SectionExists(u"ExtractConfiguration"));
  // The single keys belong to the settings file, not to workspaces.
  EXPECT_FALSE(ini.ValueExists(u"GeneralConfiguration", u"SaveOnExit"));

  const std::string fresh = dir_.File("new.tws");
  ASSERT_TRUE(SaveWorkspaceSettings(fresh));
  const platform::TIniFile made(fresh);
  // A new workspace's Corpus files section has only its FileCount key.
  EXPECT_EQ(made.ReadSection(u"Corpus files"), std::vector<std::u16string>{u"FileCount"});
}

// ---- Location ----

TEST_F(SettingsFileTest, LocationRules) {
  struct Case {
    const char* what;
    bool programExists, programWritable, configExists, configWritable;
    const char* read;   // "program", "config"
    const char* write;  // "program", "config" or ""
  };
  // Read the program file when it exists, unless it cannot be written and a config file exists;
  // otherwise read the config file. Write the program file when it exists and can be written, else
  // the config folder when it is writable, else nowhere ("").
  const Case cases[] = {
      {"first run", false, true, false, true, "config", "config"},
      {"config folder closed", false, true, false, false, "config", ""},
      {"config file", false, true, true, true, "config", "config"},
      {"program file", true, true, false, true, "program", "program"},
      {"program file wins", true, true, true, true, "program", "program"},
      {"program file read-only, first save", true, false, false, true, "program", "config"},
      // The saves went to the config folder; reading the program file would
      // lose them.
      {"program file read-only, saved before", true, false, true, true, "config", "config"},
      {"nothing writable", true, false, false, false, "program", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(ProgramIni());
    std::filesystem::remove(ConfigIni());
    if (c.programExists) test::WriteBytes(ProgramIni(), "");
    if (c.configExists) test::WriteBytes(ConfigIni(), "");
    // Program folder, config folder, and a test of whether a file may be written; the answer comes
    // from the row, not from the disk.
    TSettingsFolders folders{program_, config_, [&](const std::string& name) {
                               return name == ProgramIni() ? c.programWritable : c.configWritable;
                             }};
    // Maps a chosen path back to the row's words; an empty path stays "", meaning nowhere to
    // write.
    const auto where = [&](const std::string& name) -> std::string {
      if (name == ProgramIni()) return "program";
      if (name == ConfigIni()) return "config";
      return name;
    };
    EXPECT_EQ(where(SettingsFileForReading(folders)), c.read);
    EXPECT_EQ(where(SettingsFileForWriting(folders)), c.write);
  }
}

TEST_F(SettingsFileTest, UnknownFoldersGiveNoFileThere) {
  // An empty program folder leaves the config file for reading, and with both folders empty
  // writing names nothing.
  EXPECT_EQ(SettingsFileForReading({"", config_, nullptr}), ConfigIni());
  EXPECT_EQ(SettingsFileForWriting({"", "", nullptr}), "");
}

TEST_F(SettingsFileTest, CanOpenReadWrite) {
  test::WriteBytes(dir_.File("plain"), "x");
  test::WriteBytes(dir_.File("existing.ini"), "x");
  EXPECT_TRUE(CanOpenReadWrite(dir_.File("existing.ini")));
  // A file that does not exist yet passes, and the check leaves no file behind.
  EXPECT_TRUE(CanOpenReadWrite(dir_.File("new.ini")));
  EXPECT_FALSE(test::FileExists(dir_.File("new.ini")));
  // Fails both under a regular file and under a missing folder.
  EXPECT_FALSE(CanOpenReadWrite(dir_.File("plain") + "/s.ini"));
  EXPECT_FALSE(CanOpenReadWrite(dir_.File("missing") + "/s.ini"));
  // A folder cannot be opened as a file for reading and writing.
  EXPECT_FALSE(CanOpenReadWrite(program_));
}

// The first save of a run without a settings file goes to the config folder;
// a file the user then puts beside the program takes over.
TEST_F(SettingsFileTest, FirstWriteGoesToConfigFolder) {
  // With no file in either place, the load succeeds with defaults.
  ASSERT_TRUE(LoadSettings());
  Config->Min_Word_Freq = 4;
  SaveSettings();
  EXPECT_TRUE(test::FileExists(ConfigIni()));
  EXPECT_FALSE(test::FileExists(ProgramIni()));

  // The program file now exists and is writable, so it takes over reading, and the next save goes
  // back into it.
  test::WriteBytes(ProgramIni(), "[ExtractConfiguration]\nMin_Word_Freq=6\n");
  ASSERT_TRUE(LoadSettings());
  EXPECT_EQ(Config->Min_Word_Freq, 6);
  Config->Min_Word_Freq = 8;
  SaveSettings();
  ASSERT_TRUE(LoadSettings());
  EXPECT_EQ(Config->Min_Word_Freq, 8);
  EXPECT_EQ(
      platform::TIniFile(ProgramIni()).ReadInteger(u"ExtractConfiguration", u"Min_Word_Freq", 0),
      8);
}

// A program-folder file that cannot be written: the saves go to the config
// folder and the next start reads them from there.
TEST_F(SettingsFileTest, SavedChangesComeBackWhenProgramFileIsReadOnly) {
  test::WriteBytes(ProgramIni(), "[ExtractConfiguration]\nMin_Word_Freq=6\n");
  // The program file is never writable; anything else is as the disk allows.
  const TSettingsFolders folders{program_, config_, [&](const std::string& name) {
                                   return name != ProgramIni() && CanOpenReadWrite(name);
                                 }};
  ASSERT_TRUE(LoadSettings(folders));
  EXPECT_EQ(Config->Min_Word_Freq, 6);
  Config->Min_Word_Freq = 9;
  SaveSettings(folders);
  Config->Min_Word_Freq = 0;
  ASSERT_TRUE(LoadSettings(folders));
  EXPECT_EQ(Config->Min_Word_Freq, 9);
  // The program file still holds its original bytes.
  EXPECT_EQ(test::ReadBytes(ProgramIni()), "[ExtractConfiguration]\nMin_Word_Freq=6\n");
}

// One key written before any full save starts the config file as a copy of
// the program-folder file, so the next start does not lose the settings.
TEST_F(SettingsFileTest, SingleKeyIntoNewConfigFileKeepsTheSettings) {
  test::WriteBytes(ProgramIni(), "[ExtractConfiguration]\nMin_Word_Freq=6\n");
  const TSettingsFolders folders{program_, config_, [&](const std::string& name) {
                                   return name != ProgramIni() && CanOpenReadWrite(name);
                                 }};
  WorkspacePath = "/w";
  WriteWorkspacePath(folders);
  // The config file now exists and the program file cannot be written, so the config file is read;
  // its 6 shows it was copied from the program file.
  ASSERT_TRUE(LoadSettings(folders));
  EXPECT_EQ(Config->Min_Word_Freq, 6);
  WorkspacePath.clear();
  ReadWorkspacePath(folders);
  EXPECT_EQ(WorkspacePath, "/w");
}

// The same with a file the kernel refuses to open for writing, for root too.
TEST_F(SettingsFileTest, ImmutableProgramFileIsNotWritten) {
  test::WriteBytes(ProgramIni(), "[ExtractConfiguration]\nMin_Word_Freq=6\n");
  const int fd = ::open(ProgramIni().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // FS_IOC_GETFLAGS reads the inode flags; on file systems without them the test is skipped.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags here";
  const int immutable = flags | FS_IMMUTABLE_FL;
  // Setting the flag needs a privilege the test may lack, in which case it is skipped.
  if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
    ::close(fd);
    GTEST_SKIP() << "cannot make a file immutable here";
  }
  // Puts back the old flags and closes the descriptor however the test ends, since an immutable
  // file could not be removed with the temporary folder.
  struct Restore {
    int fd;
    int flags;
    ~Restore() {
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      ::close(fd);
    }
  } restore{fd, flags};

  EXPECT_FALSE(CanOpenReadWrite(ProgramIni()));
  ASSERT_TRUE(LoadSettings());
  Config->Min_Word_Freq = 9;
  SaveSettings();
  ASSERT_TRUE(LoadSettings());
  EXPECT_EQ(Config->Min_Word_Freq, 9);
  // The next read picks the config file, because the program file cannot be written and the config
  // file now exists.
  EXPECT_EQ(SettingsFileForReading(), ConfigIni());
}

TEST_F(SettingsFileTest, NoWritableLocationWritesNothing) {
  test::WriteBytes(dir_.File("plain"), "x");
  // The config folder is a path under a regular file and no program file exists, so no location
  // can be written.
  WindowsDir = dir_.File("plain") + "/";
  test::FakeUi ui;  // any message would fail the test
  SaveSettings();
  WorkspacePath = "/w";
  WriteWorkspacePath();
  WriteSaveOnExit();
  // Nothing was written anywhere and no message was shown.
  EXPECT_EQ(test::ReadBytes(dir_.File("plain")), "x");
  EXPECT_FALSE(test::FileExists(ProgramIni()));
}

// ---- Single keys ----

TEST_F(SettingsFileTest, SingleKeysSurviveTheFullWrite) {
  // Single keys written before a full save must not be lost by it.
  WorkspacePath = "/work/space";
  WriteWorkspacePath();
  SaveOnExit = true;
  WriteSaveOnExit();
  SaveSettings();
  WorkspacePath.clear();
  SaveOnExit = false;
  ReadWorkspacePath();
  ReadSaveOnExit();
  EXPECT_EQ(WorkspacePath, "/work/space");
  EXPECT_TRUE(SaveOnExit);
}

TEST_F(SettingsFileTest, SingleKeyReads) {
  // Missing keys give empty and false.
  test::WriteBytes(ConfigIni(), "[GeneralConfiguration]\nLanguage=1033\n");
  WorkspacePath = "/old";
  SaveOnExit = true;
  ReadWorkspacePath();
  ReadSaveOnExit();
  EXPECT_EQ(WorkspacePath, "");
  EXPECT_FALSE(SaveOnExit);

  // A file that cannot be read leaves them as they were, silently.
  std::filesystem::remove(ConfigIni());
  ::mkdir(ConfigIni().c_str(), 0700);
  // The fake with nothing scripted checks that the failed read shows no message.
  test::FakeUi ui;
  WorkspacePath = "/old";
  SaveOnExit = true;
  ReadWorkspacePath();
  ReadSaveOnExit();
  EXPECT_EQ(WorkspacePath, "/old");
  EXPECT_TRUE(SaveOnExit);
}

TEST_F(SettingsFileTest, SingleKeyWriteKeepsOtherKeys) {
  test::WriteBytes(ConfigIni(), "[ExtractConfiguration]\nMin_Word_Freq=6\n");
  SaveOnExit = true;
  // Writing one key leaves the file's other sections and keys in place.
  WriteSaveOnExit();
  const platform::TIniFile ini(ConfigIni());
  EXPECT_EQ(ini.ReadInteger(u"ExtractConfiguration", u"Min_Word_Freq", 0), 6);
  EXPECT_TRUE(ini.ReadBool(u"GeneralConfiguration", u"SaveOnExit", false));
}

}  // namespace
}  // namespace tessary
