/*
 * Covers the stop list: decoding its file bytes into lines, loading from a regular file of bounded
 * size with the failure shown through the fake UI, and reading and writing it in the settings
 * file. It also covers mapping its words to corpus token IDs, case-blind lookup that works only
 * while the list is valid, and the global list made at start-up. The fixtures share one TStopList
 * and a FakeUi that records each question and hourglass, so tests can count messages and check the
 * words left after a failed load.
 */
#include "colloc/StopList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "colloc/CorpusIndexScope.h"
#include "platform/IniFile.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "support/FakeUi.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

using Lines = std::vector<std::u16string>;
using test::Utf16BeBytes;

// A leading byte-order mark picks UTF-8, UTF-16LE or UTF-16BE, and the mark itself is dropped. CR,
// LF and CR LF each end a line. A final break adds no empty line, but an empty line between others
// is kept. Empty input or a mark alone gives no lines.
TEST(StopListLines, EncodingsAndLineEnds) {
  struct Case {
    std::string bytes;
    Lines lines;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF"
       "the\r\nof\xC3\xA9\n",
       {u"the", u"of\u00e9"},
       "UTF-8 with mark"},
      {test::Utf16LeBytes(u"a\r\u0436\rb"), {u"a", u"\u0436", u"b"}, "UTF-16LE, CR ends"},
      {Utf16BeBytes(u"x\n\ny\r\n"), {u"x", u"", u"y"}, "UTF-16BE, empty line kept"},
      {"plain\nwords", {u"plain", u"words"}, "no mark, no final break"},
      {"", {}, "empty file"},
      {"\xFF\xFE", {}, "only a mark"},
      {"\r\n", {u""}, "one empty line"},
  };
  for (const Case& c : cases) EXPECT_EQ(StopListLines(c.bytes), c.lines) << c.what;
}

class StopListFiles : public ::testing::Test {
 protected:
  // Temporary folder that holds every file these tests write.
  test::TempDir dir_;
  // Writes the words as a UTF-8, a UTF-16LE and a UTF-16BE file, each with
  // its byte-order mark, loads each into the list and runs ACheck on it.
  template <typename Check>
  void LoadEachEncoding(const std::u16string& AWords, Check ACheck) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"utf8.txt", "\xEF\xBB\xBF" + platform::Utf16ToUtf8(AWords)},
        {"le.txt", test::Utf16LeBytes(AWords)},
        {"be.txt", Utf16BeBytes(AWords)},
    };
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      // The same list is loaded three times, and each check expects exactly the written words, so
      // Load replaces the words rather than adding to them.
      test::WriteBytes(dir_.File(name), bytes);
      list_.SetFileName(dir_.File(name));
      list_.Load();
      ACheck();
    }
  }

  // Declared before list_, so the list never outlives the fake UI that it reports to.
  test::FakeUi ui_;
  TStopList list_;
};

TEST_F(StopListFiles, LoadsEveryMarkedEncoding) {
  LoadEachEncoding(u"The\r\nStra\u00dfe\r\n\u0416\u0443\u043a\r\n", [&] {
    EXPECT_EQ(list_.Words(), (Lines{u"The", u"Stra\u00dfe", u"\u0416\u0443\u043a"}));
    EXPECT_TRUE(list_.Valid());
  });
  EXPECT_TRUE(ui_.Asked.empty());
  // One hourglass for each of the three loads, with no question asked.
  EXPECT_EQ(ui_.HourglassShown, 3);
}

TEST_F(StopListFiles, UnreadableFileIsReportedAndLeavesNoWords) {
  const std::string missing = dir_.File("missing.txt");
  // SetFileName clears the words, so only the words set afterwards are present when Load runs.
  list_.Words() = {u"old"};
  list_.SetValid(true);
  list_.SetFileName(missing);
  list_.Words() = {u"kept until the load"};
  // A file that cannot be opened gives the message without a reason line: the text, CR LF, then
  // the path.
  ui_.Expect(u"Unable to load stop-list words from file \r\n" + platform::Utf8ToUtf16(missing));
  list_.Load();
  EXPECT_TRUE(list_.Words().empty());
  EXPECT_TRUE(list_.Valid());  // unchanged; with no words Find answers false all the same
  EXPECT_FALSE(list_.Find(u"old"));
  // The hourglass is taken down again even though the load failed.
  EXPECT_EQ(ui_.HourglassDepth, 0);
}

// A folder, a pipe or a device named as the stop list is refused without
// being read (a pipe would wait for good), and so is a file too large to be
// one (it would be read whole); the message says which and why.
TEST_F(StopListFiles, OnlyARegularFileOfSaneSizeIsRead) {
  const std::string folder = dir_.File("folder");
  const std::string pipe = dir_.File("pipe.txt");
  const std::string huge = dir_.File("huge.txt");
  const std::string small = dir_.File("small.txt");
  // A folder, a named pipe, a sparse file one byte over kMaxStopListBytes, and a small file with
  // two words.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  test::WriteBytes(huge, "the\n");
  ASSERT_EQ(::truncate(huge.c_str(), kMaxStopListBytes + 1), 0);  // sparse: no disk used
  test::WriteBytes(small, "the\r\nof\r\n");
  struct Case {
    std::string file;
    std::u16string reason;  // empty: read
  };
  const Case cases[] = {
      {small, u""},
      {folder, u"It is a folder, not a regular file."},
      {pipe, u"It is a pipe, not a regular file."},
      {"/dev/zero", u"It is a device, not a regular file."},
      {huge, u"It is larger than 64 MB."},
  };
  const size_t askedBefore = ui_.Asked.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    list_.SetFileName(c.file);
    if (!c.reason.empty())
      ui_.Expect(u"Unable to load stop-list words from file \r\n" + platform::Utf8ToUtf16(c.file) +
                 u"\r\n" + c.reason);
    list_.Load();
    // Each refused load leaves no words, so the small file's words do not carry over into later
    // cases.
    EXPECT_EQ(list_.Words(), c.reason.empty() ? (Lines{u"the", u"of"}) : Lines());
  }
  // Four refusals, four messages; the small file asks nothing.
  EXPECT_EQ(ui_.Asked.size(), askedBefore + 4);
}

// With a file name under FrequencyConfiguration, ReadConfig loads that file and ignores the
// StopList section. With an empty name, the words come from WordCount and Word0, Word1 … and the
// list becomes valid. A settings file holding neither gives an empty, invalid list.
TEST_F(StopListFiles, ReadConfig) {
  const std::string ini = dir_.File("settings.ini");
  {
    platform::TIniFile f(ini);
    f.WriteString(u"FrequencyConfiguration", u"StopListFileName",
                  platform::Utf8ToUtf16(dir_.File("gone.txt")));
    f.WriteString(u"StopList", u"WordCount", u"2");
    f.WriteString(u"StopList", u"Word0", u"of");
    f.WriteString(u"StopList", u"Word1", u"the");
    f.UpdateFile();
  }
  // With a file name the section is not read; the missing file is reported.
  ui_.Expect(u"Unable to load stop-list words from file \r\n" +
             platform::Utf8ToUtf16(dir_.File("gone.txt")));
  list_.ReadConfig(platform::TIniFile(ini));
  EXPECT_EQ(list_.FileName(), dir_.File("gone.txt"));
  EXPECT_TRUE(list_.Words().empty());

  {
    platform::TIniFile f(ini);
    f.WriteString(u"FrequencyConfiguration", u"StopListFileName", u"");
    f.UpdateFile();
  }
  list_.ReadConfig(platform::TIniFile(ini));
  EXPECT_EQ(list_.FileName(), "");
  EXPECT_EQ(list_.Words(), (Lines{u"of", u"the"}));
  EXPECT_TRUE(list_.Valid());

  list_.ReadConfig(platform::TIniFile(dir_.File("empty.ini")));
  EXPECT_TRUE(list_.Words().empty());
  EXPECT_FALSE(list_.Valid());
}

TEST_F(StopListFiles, WriteConfig) {
  // Each write starts from a settings file that holds an older, longer list.
  int files = 0;
  // Each call uses a new settings file, seeded with an older five-word list. It writes the list,
  // saves the file and opens it again, so the checks read what reached the disk.
  auto write = [&] {
    const std::string ini = dir_.File("settings" + std::to_string(++files) + ".ini");
    platform::TIniFile f(ini);
    f.WriteString(u"StopList", u"WordCount", u"5");
    f.WriteString(u"StopList", u"Word4", u"five");
    list_.WriteConfig(f);
    f.UpdateFile();
    return std::make_unique<platform::TIniFile>(ini);
  };

  list_.SetFileName(dir_.File("words.txt"));
  list_.Words() = {u"a"};
  auto f = write();
  EXPECT_EQ(f->ReadString(u"FrequencyConfiguration", u"StopListFileName", u"?"),
            platform::Utf8ToUtf16(dir_.File("words.txt")));
  // With a file name, only the name is written, and the older StopList keys stay as they were.
  EXPECT_EQ(f->ReadSection(u"StopList"), (Lines{u"WordCount", u"Word4"}));

  list_.SetFileName("");
  list_.Words() = {u"a", u"b", u"c"};
  f = write();
  EXPECT_EQ(f->ReadString(u"FrequencyConfiguration", u"StopListFileName", u"?"), u"");
  // With no file name, the older keys are removed and the words are written as Word0 to Word2
  // under a count of 3.
  EXPECT_EQ(f->ReadSection(u"StopList"), (Lines{u"WordCount", u"Word0", u"Word1", u"Word2"}));
  EXPECT_EQ(f->ReadInteger(u"StopList", u"WordCount", 0), 3);
  EXPECT_EQ(f->ReadString(u"StopList", u"Word2", u""), u"c");

  list_.Words().clear();
  f = write();
  EXPECT_EQ(f->ReadString(u"FrequencyConfiguration", u"StopListFileName", u"?"), u"");
  // No file name and no words leave the older section untouched.
  EXPECT_EQ(f->ReadSection(u"StopList"), (Lines{u"WordCount", u"Word4"}));
}

// Makes a settings object only when none exists, and frees only one it made. It resets
// Skip_Normal_Tags because tests change it.
class StopWordIDs : public StopListFiles {
 protected:
  void SetUp() override {
    if (!Config) {
      Config = std::make_unique<ConcordConfig>();
      ownConfig_ = true;
    }
    theWord_ = test::CorpusIndexScope::Id(u"the");
    ofWord_ = test::CorpusIndexScope::Id(u"of");
    theTag_ = test::CorpusIndexScope::Id(u"the", ttTag);
    pStart_ = test::CorpusIndexScope::Id(u"p", ttTagStart);
    strasse_ = test::CorpusIndexScope::Id(u"stra\u00dfe");
  }
  void TearDown() override {
    Config->Skip_Normal_Tags = false;
    if (ownConfig_) Config.reset();
  }
  // GetStopWordIDS returns a sorted ID list; it is copied into a vector so it can be compared.
  std::vector<uint32_t> Ids() const {
    auto ids = list_.GetStopWordIDS();
    EXPECT_TRUE(ids->IsSorted());
    std::vector<uint32_t> v;
    for (int i = 0; i < ids->Count(); ++i) v.push_back(ids->GetItem(i));
    return v;
  }
  // Stop words are looked up lower-cased and as words, tag starts and tags
  // only: "OF" and the tag value "missing" never match.
  test::CorpusIndexScope index_{{{u"the", ttWord},
                                 {u"other", ttWord},
                                 {u"of", ttWord},
                                 {u"the", ttTag},
                                 {u"p", ttTagStart},
                                 {u"stra\u00dfe", ttWord},
                                 {u"OF", ttWord},
                                 {u"missing", ttPOSTagValue}}};
  bool ownConfig_ = false;
  uint32_t theWord_, ofWord_, theTag_, pStart_, strasse_;
};

TEST_F(StopWordIDs, FilesOfEveryEncodingMapToTokenIDs) {
  // The typed words are lower-cased before lookup. "the" matches both the word and the tag.
  // "missing" exists only as a POS tag value, so it adds no ID.
  LoadEachEncoding(u"OF\r\nThe\r\nmissing\r\nSTRA\u00dfE\r\nP\r\n", [&] {
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{theWord_, ofWord_, theTag_, pStart_, strasse_}));
    EXPECT_EQ(list_.Words()[0], u"OF");  // the list keeps the words as typed
  });
  Config->Skip_Normal_Tags = true;  // markup tags are not in the index then
  // Checks the list left by the last load. With Skip_Normal_Tags set, the tag and tag-start IDs
  // drop out.
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{theWord_, ofWord_, strasse_}));
}

TEST_F(StopWordIDs, IgnoresValidityAndKeepsDuplicates) {
  list_.Words() = {u"the", u"THE", u"nothing"};
  list_.SetValid(false);
  // "the" and "THE" each yield the word and tag IDs, so both appear twice, and "nothing" yields no
  // ID. The list is invalid yet still mapped.
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{theWord_, theWord_, theTag_, theTag_}));
  list_.Words().clear();
  EXPECT_TRUE(Ids().empty());
}

TEST(StopList, NoIndexGivesNoIDs) {
  // With no corpus index loaded, an empty ID list comes back, not a null one.
  ASSERT_EQ(CorpusIndex, nullptr);
  TStopList L;
  L.Words() = {u"the"};
  EXPECT_EQ(L.GetStopWordIDS()->Count(), 0);
}

// Find compares whole words with case ignored, including non-Latin letters, and answers false
// whenever the list is invalid.
TEST(StopList, FindIgnoresCaseOnlyWhileValid) {
  TStopList L;
  L.Words() = {u"the", u"stra\u00dfe", u"\u0436\u0443\u043a"};
  EXPECT_FALSE(L.Find(u"the"));  // a new list is not valid
  L.SetValid(true);
  EXPECT_TRUE(L.Find(u"THE"));
  EXPECT_TRUE(L.Find(u"\u0416\u0423\u041a"));
  EXPECT_FALSE(L.Find(u"th"));
  EXPECT_FALSE(L.Find(u"thee"));
  L.SetValid(false);
  EXPECT_FALSE(L.Find(u"the"));
  L.SetFileName("x.txt");  // clears the words, keeps Valid
  EXPECT_TRUE(L.Words().empty());
  L.SetValid(true);
  // With a file name set and no words, SetValid(true) leaves the list invalid.
  EXPECT_FALSE(L.Valid());
}

// StartUp creates the global stop list empty and invalid; ShutDown frees it and sets the pointer
// back to null.
TEST(StopList, MadeAtStartUpAndFreedAtShutDown) {
  StartUp();
  ASSERT_NE(CorpusStopList, nullptr);
  EXPECT_FALSE(CorpusStopList->Valid());
  EXPECT_TRUE(CorpusStopList->Words().empty());
  ShutDown();
  EXPECT_EQ(CorpusStopList, nullptr);
}

}  // namespace
}  // namespace tessary
