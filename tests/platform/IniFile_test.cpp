/*
 * Tests for TIniFile. They cover values written and read back through UpdateFile and a fresh
 * TIniFile on the same path, and case-insensitive matching of section and key names, including
 * non-ASCII letters. They also check that the order of writes is kept, that UTF-8 and UTF-16 files
 * decode with or without a byte order mark, and how numbers and booleans are parsed and printed.
 * The remaining tests cover names and values refused because they would not read back, unreadable
 * or unwritable files, and writing through symbolic links. Changes live in memory until
 * UpdateFile, so tests using a /nonexistent path never touch the disk.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/EError.h"
#include "platform/Unicode.h"
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

namespace tessary::platform {
namespace {

// The default delimiters: they hold "=", ";", "[", "]", quotes and a backslash.
const std::u16string kNonWordChars = u".,;:!#$^&()[]{}<>+=/\\|`~\"";

TEST(IniFile, ValuesComeBackByteForByte) {
  test::TempDir dir;
  const std::string path = dir.File("TESSARY_UNICODE.INI");
  // Each value holds something an INI syntax could mangle: delimiters, edge blanks, a tab, nothing
  // at all, quotes with a semicolon, or characters outside the basic plane. Each must come back
  // unchanged.
  const std::vector<std::pair<std::u16string, std::u16string>> values = {
      {u"NonWordChars", kNonWordChars},
      {u"SystemFont", u"MS Sans Serif,8,0,0,1"},
      {u"Blanks", u"  leading and trailing\t "},
      {u"Tab", u"\t"},
      {u"Empty", u""},
      {u"Quoted", u"\"quoted\" ;not a comment"},
      {u"Wide", u"Ärger \U0001D11E \u4E2D"},
  };
  {
    TIniFile ini(path);
    for (const auto& [key, value] : values) ini.WriteString(u"ExtractConfiguration", key, value);
    ini.UpdateFile();
  }
  const std::string bytes = test::ReadBytes(path);
  // The raw bytes show these values written with no quoting or escaping. The leading newline
  // anchors the key at the start of a line.
  EXPECT_NE(bytes.find("\nNonWordChars=.,;:!#$^&()[]{}<>+=/\\|`~\"\n"), std::string::npos);
  EXPECT_NE(bytes.find("\nSystemFont=MS Sans Serif,8,0,0,1\n"), std::string::npos);

  TIniFile again(path);
  for (const auto& [key, value] : values) {
    EXPECT_TRUE(again.ValueExists(u"ExtractConfiguration", key));
    EXPECT_EQ(again.ReadString(u"ExtractConfiguration", key, u"missing"), value);
  }
  EXPECT_EQ(again.ReadString(u"ExtractConfiguration", u"Other", u"missing"), u"missing");
}

TEST(IniFile, SectionsAndKeysIgnoreCase) {
  TIniFile ini("/nonexistent/tessary.ini");
  ini.WriteString(u"GeneralConfiguration", u"CorpusPath", u"/a");
  ini.WriteString(u"Ärger", u"ΣΊΣΥΦΟΣ", u"greek");
  // "CorpusPat" and "Arger" must miss, so matching is neither by prefix nor by dropping accents.
  // The Greek case folds the accented capitals and the final sigma.
  struct Case {
    std::u16string section, key, expected;
  } cases[] = {
      {u"generalconfiguration", u"CORPUSPATH", u"/a"},
      {u"GENERALCONFIGURATION", u"corpuspath", u"/a"},
      {u"äRGER", u"σίσυφος", u"greek"},  // final sigma folds like sigma
      {u"ärger", u"ΣΊΣΥΦΟΣ", u"greek"},
      {u"GeneralConfiguration", u"CorpusPat", u"-"},
      {u"Arger", u"ΣΊΣΥΦΟΣ", u"-"},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.ReadString(c.section, c.key, u"-"), c.expected);

  // Another spelling updates the key; the first spelling stays.
  ini.WriteString(u"GENERALconfiguration", u"corpuspath", u"/b");
  // Writing through another spelling updates the value, but the key keeps its first spelling and
  // stays the only one.
  EXPECT_EQ(ini.ReadSection(u"GeneralConfiguration"), std::vector<std::u16string>{u"CorpusPath"});
  EXPECT_EQ(ini.ReadString(u"GeneralConfiguration", u"CorpusPath", u""), u"/b");
  EXPECT_TRUE(ini.SectionExists(u"ÄRGER"));
  ini.EraseSection(u"ärger");
  EXPECT_FALSE(ini.SectionExists(u"Ärger"));
  ini.DeleteKey(u"generalCONFIGURATION", u"CORPUSpath");
  EXPECT_FALSE(ini.ValueExists(u"GeneralConfiguration", u"CorpusPath"));
}

TEST(IniFile, KeysAndSectionsKeepWriteOrder) {
  test::TempDir dir;
  const std::string path = dir.File("order.ini");
  {
    TIniFile ini(path);
    ini.WriteString(u"B", u"zeta", u"1");
    ini.WriteString(u"A", u"x", u"1");
    ini.WriteString(u"B", u"alpha", u"2");
    ini.WriteString(u"B", u"mu", u"3");
    // The expected file below shows the order rules in one trace. ZETA updates zeta in place at
    // the front. alpha, deleted and written again, moves to the end. gone vanishes entirely.
    ini.WriteString(u"B", u"ZETA", u"4");  // stays first
    ini.WriteString(u"B", u"gone", u"5");
    ini.DeleteKey(u"B", u"alpha");
    ini.WriteString(u"B", u"alpha", u"6");  // a deleted key comes back at the end
    ini.DeleteKey(u"B", u"gone");
    ini.UpdateFile();
  }
  // Sections follow the order of their first write (B before A), and a blank line separates them.
  EXPECT_EQ(test::ReadBytes(path), "[B]\nzeta=4\nmu=3\nalpha=6\n\n[A]\nx=1\n");
  TIniFile again(path);
  EXPECT_EQ(again.ReadSection(u"b"), (std::vector<std::u16string>{u"zeta", u"mu", u"alpha"}));
  EXPECT_TRUE(again.ReadSection(u"C").empty());
}

TEST(IniFile, ReadsUtf16AndUtf8WithByteOrderMarks) {
  test::TempDir dir;
  // The text mixes CRLF, bare CR and LF endings. It also has a comment, a key before any section,
  // spaces around a key, and a line with no '='. A repeated key whose first value must win, a
  // section header repeated in lower case, and a value that contains '=' complete the set.
  const std::u16string text =
      u"; a comment\r\nstray=before any section\r\n[Tag Settings]\r\nTagStart=<\r\n"
      u"  TagStop = >\r\nno equals sign\r\nTagStart=second is ignored\r\n"
      u"[Word \u4E2D]\rk=\U0001D11E\r[tag settings]\nLast=x=y\n";
  test::WriteBytes(dir.File("utf16.ini"), test::Utf16LeBytes(text, true));
  std::string utf8 = "\xEF\xBB\xBF";
  // Every character here is ASCII except U+00AB, which is written as its two-byte UTF-8 form C2
  // AB.
  for (char16_t c : std::u16string(u"[Tag Settings]\nTagStart=\u00AB\n")) {
    if (c < 0x80)
      utf8 += static_cast<char>(c);
    else
      utf8 += "\xC2\xAB";
  }
  test::WriteBytes(dir.File("utf8.ini"), utf8);

  TIniFile ini(dir.File("utf16.ini"));
  EXPECT_EQ(ini.ReadString(u"Tag Settings", u"TagStart", u""), u"<");
  EXPECT_EQ(ini.ReadString(u"Tag Settings", u"TagStop", u""), u" >");  // key trimmed, value not
  EXPECT_EQ(ini.ReadString(u"Tag Settings", u"Last", u""), u"x=y");
  EXPECT_EQ(ini.ReadString(u"Word \u4E2D", u"k", u""), u"\U0001D11E");
  // The lower-case header adds Last to the same section. The repeated TagStart is not listed
  // twice.
  EXPECT_EQ(ini.ReadSection(u"Tag Settings"),
            (std::vector<std::u16string>{u"TagStart", u"TagStop", u"Last"}));
  EXPECT_FALSE(ini.ValueExists(u"Tag Settings", u"no equals sign"));
  // The key written before any section belongs to no section, not even the empty name.
  EXPECT_FALSE(ini.ValueExists(u"", u"stray"));

  EXPECT_EQ(TIniFile(dir.File("utf8.ini")).ReadString(u"Tag Settings", u"TagStart", u""),
            u"\u00AB");
}

// Every encoding a settings file or workspace may have been saved in by an
// editor reads the same; none reads as an empty file.
TEST(IniFile, ReadsUtf16OfEitherByteOrderWithOrWithoutMark) {
  test::TempDir dir;
  const std::u16string text =
      u"[Corpus files]\r\nFileCount=1\r\nFile0=/t/\u00C4rger \u4E2D.txt\r\n";
  // Dropping the first two bytes removes the big-endian byte order mark.
  const std::string beWithoutMark = test::Utf16BeBytes(text).substr(2);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-16LE with mark (control)", test::Utf16LeBytes(text, true)},
      {"UTF-16LE without mark", test::Utf16LeBytes(text, false)},
      {"UTF-16BE with mark", test::Utf16BeBytes(text)},
      {"UTF-16BE without mark", beWithoutMark},
      {"UTF-8 (control)", Utf16ToUtf8(text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteBytes(dir.File("w.tws"), c.bytes);
    const TIniFile ini(dir.File("w.tws"));
    // An encoding that went undetected would read as an empty file, and these calls would return
    // the defaults 0 and "".
    EXPECT_EQ(ini.ReadInteger(u"Corpus files", u"FileCount", 0), 1);
    EXPECT_EQ(ini.ReadString(u"Corpus files", u"File0", u""), u"/t/\u00C4rger \u4E2D.txt");
  }
  // A stray zero byte does not make UTF-8 text UTF-16.
  test::WriteBytes(dir.File("zero.ini"), std::string("[S]\nk=a\0b\nl=c\n", 14));
  const TIniFile zero(dir.File("zero.ini"));
  EXPECT_EQ(zero.ReadString(u"S", u"l", u""), u"c");
}

TEST(IniFile, InvalidUtf8ReadsAsReplacementCharacters) {
  test::TempDir dir;
  test::WriteBytes(dir.File("bad.ini"), "[S]\nk=a\xFF\xC3(b\n");
  // FF is never valid UTF-8, giving one U+FFFD. C3 starts a two-byte form but '(' is no
  // continuation byte, giving a second U+FFFD, and '(' is kept.
  EXPECT_EQ(TIniFile(dir.File("bad.ini")).ReadString(u"S", u"k", u""), u"a\uFFFD\uFFFD(b");
}

TEST(IniFile, NumbersAndBooleans) {
  TIniFile ini("/nonexistent/numbers.ini");
  struct Case {
    std::u16string text;
    int asInt;
    bool asBool;
    double asFloat;
  } cases[] = {
      {u"42", 42, true, 42},
      {u" -7 ", -7, true, -7},
      {u"+3", 3, true, 3},
      {u"0", 0, false, 0},
      {u"0,5", -1, true, 0.5},
      {u"0.25", -1, true, 0.25},
      {u"1E3", -1, true, 1000},
      {u"2147483647", 2147483647, true, 2147483647.0},
      {u"2147483648", -1, true, 2147483648.0},
      {u"12abc", -1, true, -1},
      {u"0x10", -1, true, -1},
      {u"", -1, true, -1},
      {u"\uFF11", -1, true, -1},  // a full-width digit is no number here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    ini.WriteString(u"S", u"k", c.text);
    EXPECT_EQ(ini.ReadInteger(u"S", u"k", -1), c.asInt);
    EXPECT_EQ(ini.ReadBool(u"S", u"k", true), c.asBool);
    EXPECT_EQ(ini.ReadFloat(u"S", u"k", -1), c.asFloat);
  }
  EXPECT_EQ(ini.ReadInteger(u"S", u"missing", 20), 20);
  EXPECT_FALSE(ini.ReadBool(u"S", u"missing", false));

  ini.WriteBool(u"S", u"b", true);
  EXPECT_EQ(ini.ReadString(u"S", u"b", u""), u"1");
  ini.WriteBool(u"S", u"b", false);
  EXPECT_EQ(ini.ReadString(u"S", u"b", u""), u"0");
  // INT_MIN is spelled as -2147483647 - 1 because the literal 2147483648 does not fit in int.
  ini.WriteInteger(u"S", u"i", -2147483647 - 1);
  EXPECT_EQ(ini.ReadString(u"S", u"i", u""), u"-2147483648");
  EXPECT_EQ(ini.ReadInteger(u"S", u"i", 0), -2147483647 - 1);
  const std::pair<double, std::u16string> floats[] = {
      {0.5, u"0.5"}, {1.0, u"1"}, {1.0 / 3, u"0.333333333333333"}, {-2.5e-7, u"-2.5e-07"}};
  for (const auto& [value, text] : floats) {
    ini.WriteFloat(u"S", u"f", value);
    EXPECT_EQ(ini.ReadString(u"S", u"f", u""), text);
    // Fifteen digits: the value comes back to within rounding of the last one.
    EXPECT_NEAR(ini.ReadFloat(u"S", u"f", 99), value, std::abs(value) * 1e-14);
  }
}

TEST(IniFile, NamesAndValuesThatWouldNotReadBackAreRefused) {
  TIniFile ini("/nonexistent/x.ini");
  ini.WriteString(u"S", u"k", u"kept");
  const std::pair<std::u16string, std::u16string> badNames[] = {
      {u"", u"k"},    {u"S\n", u"k"}, {u" S", u"k"},  {u"S", u""},   {u"S", u"a=b"},
      {u"S", u"[k]"}, {u"S", u";k"},  {u"S", u"k\r"}, {u"S", u"k "},
  };
  for (const auto& [section, key] : badNames)
    EXPECT_THROW(ini.WriteString(section, key, u"v"), EError);
  EXPECT_THROW(ini.WriteString(u"S", u"k", u"two\nlines"), EError);
  EXPECT_THROW(ini.WriteString(u"S", u"k", u"two\rlines"), EError);
  // The refused writes changed nothing: the old value and the single key remain.
  EXPECT_EQ(ini.ReadString(u"S", u"k", u""), u"kept");
  EXPECT_EQ(ini.ReadSection(u"S").size(), 1u);
}

TEST(IniFile, FilesThatCannotBeReadOrWritten) {
  test::TempDir dir;
  // A missing file is an empty INI file; a folder cannot be read as one.
  EXPECT_FALSE(TIniFile(dir.File("missing.ini")).SectionExists(u"S"));
  // A missing file reads as empty, but a folder at the path throws.
  EXPECT_THROW(TIniFile(dir.Path()), EError);
  // A pipe is refused at once, not waited on.
  ASSERT_EQ(::mkfifo(dir.File("fifo.ini").c_str(), 0600), 0);
  EXPECT_THROW(TIniFile(dir.File("fifo.ini")), EError);

  // A path in a missing folder is only a problem once UpdateFile tries to write it.
  TIniFile none(dir.File("no/such/folder.ini"));
  none.WriteString(u"S", u"k", u"v");
  EXPECT_THROW(none.UpdateFile(), EError);
}

TEST(IniFile, FailedWriteLeavesTheOldFile) {
  test::TempDir dir;
  const std::string path = dir.File("settings.ini");
  test::WriteBytes(path, "[S]\nk=old\n");
  TIniFile ini(path);
  ini.Clear();
  ini.WriteString(u"S", u"k", std::u16string(4000, u'n'));

  std::string error;
  {
    const test::FileSizeLimit limit(1000);
    // The limit must actually be in force. The 4000-character value makes the file exceed 1000
    // bytes, so writing stops at byte 1000.
    ASSERT_TRUE(limit.Set());
    try {
      ini.UpdateFile();
    } catch (const EError& e) {
      error = e.what();
    }
  }
  // The write that failed and the system's reason.
  EXPECT_EQ(error,
            "Cannot write file \"" + path + "\". Writing it failed at byte 1000: File too large.");
  EXPECT_EQ(test::ReadBytes(path), "[S]\nk=old\n");
  // Nothing half-written is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  // Outside the limit's scope the same in-memory values write out, so the failure lost none of
  // them.
  ini.UpdateFile();
  EXPECT_EQ(TIniFile(path).ReadString(u"S", u"k", u"").size(), 4000u);
}

TEST(IniFile, UnstorableValuesCanBeLeftOutAndTheRestWritten) {
  test::TempDir dir;
  const std::string path = dir.File("settings.ini");
  TIniFile ini(path);
  ini.LeaveOutUnstorableValues();
  ini.WriteString(u"S", u"before", u"1");
  ini.WriteString(u"S", u"pattern", u"old");
  // Leaving out the new value also drops the stored "old" one, so pattern is absent from the file.
  // LeftOutKeys lists keys in the order they were left out.
  ini.WriteString(u"S", u"pattern", u"post office\r\n");  // removes the old value too
  ini.WriteString(u"S", u"folder", u"/a\nb");
  ini.WriteString(u"S", u"after", u"2");
  EXPECT_EQ(ini.LeftOutKeys(), (std::vector<std::u16string>{u"pattern", u"folder"}));
  ini.UpdateFile();
  EXPECT_EQ(test::ReadBytes(path), "[S]\nbefore=1\nafter=2\n");
  // Names are the program's own and are still refused.
  EXPECT_THROW(ini.WriteString(u"S", u"k\n", u"v"), EError);
}

TEST(IniFile, WritingThroughASymbolicLinkReplacesItsTarget) {
  test::TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.File("links").c_str(), 0700), 0);
  const std::string target = dir.File("real/settings.ini");
  test::WriteBytes(target, "[S]\nk=old\n");
  // The mode is checked after each write: replacing the target keeps its 0640.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  struct Case {
    const char* name;
    std::string link;  // what the link holds
  };
  // The relative link resolves from the links folder. The chain points to the link made in the
  // first case.
  const Case cases[] = {
      {"absolute", target},
      {"relative", "../real/settings.ini"},
      {"chain", dir.File("links/absolute.ini")},
  };
  std::string previous = "old";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = dir.File(std::string("links/") + c.name + ".ini");
    ASSERT_EQ(::symlink(c.link.c_str(), link.c_str()), 0);
    TIniFile ini(link);
    // Each link reads what the previous case wrote through another link, so all three reach the
    // same target.
    EXPECT_EQ(ini.ReadString(u"S", u"k", u""), Utf8ToUtf16(previous));
    previous = c.name;
    ini.WriteString(u"S", u"k", Utf8ToUtf16(c.name));
    ini.UpdateFile();
    // The link itself is not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(test::ReadBytes(target), std::string("[S]\nk=") + c.name + "\n");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  // Nothing was left beside the links or the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("real")), {}), 1);
  // The real folder holds only the target, and the links folder only the three links.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("links")), {}), 3);
}

}  // namespace
}  // namespace tessary::platform
