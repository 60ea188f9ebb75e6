/*
 * Tests file and text helpers. The file side covers positioned reads on a file handle, the
 * text-or-binary check on the first 256 bytes, private temporary file names, Linux file name
 * normalisation and corpus size sums. The text side covers token cutting, character sets, digit
 * counts, strict integer parsing, trimming, the equal-characters setting, URL prefixes and size
 * and count formatting. Most tests stand alone; ParseEqualChars reads Config, so that test
 * brackets its work with StartUp and ShutDown.
 */
#include "settings/CorpusConversion.h"
#include "settings/FileHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/EError.h"
#include "platform/Unicode.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

TEST(FileHandle, ReadsAtPositionsAndKeepsItsOwn) {
  TempDir dir;
  WriteBytes(dir.File("f"), "0123456789");
  auto h = OpenFileHandle(dir.File("f"));
  ASSERT_TRUE(h->IsGood());
  EXPECT_EQ(h->Length(), 10);
  char buf[8];
  // ReadAt returns the number of bytes read and moves filepos past them, so reading 3 from
  // position 2 leaves filepos at 5.
  EXPECT_EQ(h->ReadAt(2, 3, buf), 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_EQ(h->filepos, 5);
  // Position -1 means continue from filepos. Asking for 8 bytes at 5 gets the 5 that remain, and a
  // further read at the end gets 0.
  EXPECT_EQ(h->ReadAt(-1, 8, buf), 5);  // on from the current position, short at the end
  EXPECT_EQ(std::string(buf, 5), "56789");
  EXPECT_EQ(h->ReadAt(-1, 8, buf), 0);
  h->Close();
  EXPECT_FALSE(h->IsGood());
  // After Close a read returns a negative count rather than 0, so a closed handle can be told from
  // the end of a file.
  EXPECT_LT(h->ReadAt(0, 1, buf), 0);

  // Sizes beyond 32 bits are measured, not wrapped (a sparse file).
  ASSERT_EQ(::truncate(dir.File("f").c_str(), (int64_t{5} << 30) + 3), 0);
  EXPECT_EQ(OpenFileHandle(dir.File("f"))->Length(), (int64_t{5} << 30) + 3);

  auto missing = OpenFileHandle(dir.File("missing"));
  EXPECT_FALSE(missing->IsGood());
  // A missing file still yields a handle object; IsGood is false and Length is -1.
  EXPECT_EQ(missing->Length(), -1);
}

TEST(IsTextFile, CountsControlUnitsOfTheFirst256Bytes) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    bool text;
  };
  // Four control units are still text and a fifth makes the file binary. controls4 has 01, 02, 03
  // and 1F; controls5 adds 7F.
  std::string controls4 = test::Utf16LeBytes(u"ab\x01\x02\x03\x1F" u"cd", true);
  std::string controls5 = test::Utf16LeBytes(u"ab\x01\x02\x03\x1F\x7F" u"cd", true);
  // Tab, line feed, form feed and carriage return are text.
  std::string blanks = test::Utf16LeBytes(u"\t\n\f\r\t\n\f\r\t\n", true);
  // A zero unit ends the look: controls after it do not count.
  std::string afterZero = test::Utf16LeBytes(std::u16string(u"ab\0\x01\x01\x01\x01\x01\x01", 9));
  // Only the first 256 bytes are looked at.
  std::string late = test::Utf16LeBytes(std::u16string(127, u'a') + u"\x01\x01\x01\x01\x01\x01");
  const Case cases[] = {
      {"controls4", controls4, true},
      {"controls5", controls5, false},
      {"blanks", blanks, true},
      {"afterZero", afterZero, true},
      {"late", late, true},
      {"empty", "", true},
      {"binary", std::string("\x01\x00\x02\x00\x03\x00\x04\x00\xFF\x00", 10), false},
      // Files without a UTF-16 mark are converted before loading: their
      // bytes are the characters, and zero bytes count.
      {"program",
       std::string("\x7F"
                   "ELF\x02\x01\x01\x00\x00\x00\x00\x00",
                   12),
       false},
      {"utf8", "A caf\xC3\xA9, a na\xC3\xAFve r\xC3\xA9sum\xC3\xA9.\r\n\tNext line\n", true},
      {"latin1",
       "Stra\xDF"
       "e, \xE9t\xE9\r\n",
       true},
      {"bytes4",
       "ab\x01\x02\x03\x1F"
       "cd",
       true},
      {"bytes5", std::string("ab\x01\x02\x00\x1F\x7F", 7), false},
      {"be",
       test::Utf16BeBytes(u"ab\x01\x02\x03\x1F\x7F"
                          u"cd"),
       false},
      {"beText", test::Utf16BeBytes(u"plain text"), true},
  };
  for (const Case& c : cases) {
    WriteBytes(dir.File(c.name), c.bytes);
    EXPECT_EQ(IsTextFile(dir.File(c.name)), c.text) << c.name;
  }
  // Returning true hands a missing file on to the caller's own open, which reports the error.
  EXPECT_TRUE(IsTextFile(dir.File("missing")));  // the caller's own open reports it
  // A pipe is not waited on and a folder is not read; the loader refuses them.
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  // A pipe is not read, so the check does not wait on it. A folder also counts as text here.
  EXPECT_TRUE(IsTextFile(dir.File("fifo")));
  EXPECT_FALSE(IsUnicodeFile(dir.File("fifo")));
  EXPECT_TRUE(IsTextFile(dir.Path()));
  EXPECT_EQ(NotRegularFileText(dir.File("fifo")), u"Unable to open file: " +
                                                      platform::Utf8ToUtf16(dir.File("fifo")) +
                                                      u". It is a pipe, not a regular file.");
}

TEST(MakeTempFileName, PrivateFileWithThePrefix) {
  TempDir dir;
  std::string a, b;
  {
    // The inner block keeps the TMPDIR override around the two calls only.
    test::ScopedEnv tmp("TMPDIR", dir.Path().c_str());
    a = MakeTempFileName("PGX");
    b = MakeTempFileName("PGX");
  }
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(dir.Path() + "PGX", 0), 0u) << a;
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // The file already exists when its name is returned. It is empty and readable and writable only
  // by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST(NormalizeFileName, LinuxRules) {
  std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string in, ext, out;
  };
  // The extension is added only when the name has no full stop; a trailing full stop is dropped
  // and nothing is added. Doubled slashes and . and .. parts are resolved, relative names are made
  // absolute from the current folder, and an embedded NUL byte is removed.
  const Case cases[] = {
      {"stop", "TXT", "stop.TXT"},
      {"stop.", "TXT", "stop"},
      {"stop.lst", "TXT", "stop.lst"},
      {"what?.txt", "TXT", "what?.txt"},  // valid on Linux
      {"a.b.c", "TXT", "a.b.c"},          // the extension starts at the first full stop
      {"/data//lists//stop", "txt", "/data/lists/stop.txt"},
      {"/data/./x/../stop.txt", "", "/data/stop.txt"},
      {"sub/stop", "txt", cwd + "/sub/stop.txt"},
      {"/stop", "txt", "/stop.txt"},
      {"noext", "", "noext"},
      {std::string("nu\0l.txt", 8), "", "nul.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeFileName(c.in, c.ext), c.out) << c.in;
  // An extension is cut at 255 characters.
  EXPECT_EQ(NormalizeFileName("a." + std::string(300, 'e'), ""), "a." + std::string(255, 'e'));
}

// A minimal type with only StreamSize, which is all TotalCorpusSize needs from each stream.
struct FakeStream {
  int64_t size;
  int64_t StreamSize() const { return size; }
};

TEST(TotalCorpusSize, SumsBeyondThirtyTwoBits) {
  std::vector<std::unique_ptr<FakeStream>> streams;
  EXPECT_EQ(TotalCorpusSize(streams), 0);
  for (int64_t size : {int64_t{2147483647}, int64_t{2147483647}, int64_t{5}})
    streams.push_back(std::make_unique<FakeStream>(FakeStream{size}));
  // 2147483647 + 2147483647 + 5 = 4294967299, past 32 bits; an empty list sums to 0.
  EXPECT_EQ(TotalCorpusSize(streams), int64_t{4294967299});
}

TEST(TextHelpers, CutToken) {
  // The three delimiters are ',', ':' and ';'. Only the first delimiter found is consumed, so
  // "Courier New;8:0" leaves "8:0".
  const TCharSet fontName = CharSetOf(u",:;");
  struct Case {
    std::u16string in;
    std::u16string token, rest;
  };
  const Case cases[] = {
      {u"Arial,10", u"Arial", u"10"},
      {u"Arial,", u"Arial", u""},
      {u",10", u"", u"10"},
      {u"Courier New;8:0", u"Courier New", u"8:0"},
      {u"", u"", u""},
      {std::u16string(700, u'x'), std::u16string(700, u'x'), u""},  // no delimiter at all
      {u"\u012C,x", u"\u012C", u"x"},
  };
  for (const Case& c : cases) {
    // Token starts as "stale" to show that each call overwrites it, even with an empty token.
    std::u16string s = c.in, token = u"stale";
    CutToken(s, fontName, token);
    EXPECT_EQ(token, c.token);
    EXPECT_EQ(s, c.rest);
  }
  // A unit above U+00FF whose low byte is a delimiter is not one.
  std::u16string s = u"a\u012Cb,c", token;
  CutToken(s, fontName, token);  // U+012C has the low byte of ','
  EXPECT_EQ(token, u"a\u012Cb");
}

TEST(TextHelpers, RemoveChars) {
  std::u16string s = u"a-b=c\u2D3Dd-";  // U+2D3D has the low byte of '='
  RemoveChars(s, CharSetOf(u"-="));
  EXPECT_EQ(s, u"abc\u2D3Dd");
  // An empty set removes nothing.
  RemoveChars(s, TCharSet());
  EXPECT_EQ(s, u"abc\u2D3Dd");
}

TEST(TextHelpers, DigitCount) {
  // The sign is not counted, and INT64_MIN gives the 19 digits of 9223372036854775808 without
  // overflow.
  const std::pair<int64_t, int> cases[] = {{0, 1},   {9, 1},   {10, 2},  {99, 2},
                                           {100, 3}, {-1, 1},  {-10, 2}, {INT64_MIN, 19}};
  for (auto [value, digits] : cases) EXPECT_EQ(DigitCount(value, 10), digits) << value;
  // In base 16, 255 is FF (two digits) and 256 is 100 (three).
  EXPECT_EQ(DigitCount(255, 16), 2);
  EXPECT_EQ(DigitCount(256, 16), 3);
}

TEST(TextHelpers, StrToIntSafe) {
  // Only an optional '-' followed by ASCII digits that fit in int32 is accepted; anything else,
  // such as a space, a '+' or an overflow, gives 0.
  const std::pair<std::u16string, int32_t> cases[] = {
      {u"0", 0},     {u"12", 12},         {u"-7", -7},          {u"", 0},
      {u"-", 0},     {u"1x", 0},          {u" 1", 0},           {u"+1", 0},
      {u"2147483647", 2147483647},        {u"-2147483648", INT32_MIN},
      {u"2147483648", 0},                 {u"99999999999999999999", 0},
      {u"\uFF11", 0}};  // a full-width digit is not a digit here
  for (const auto& [text, value] : cases)
    EXPECT_EQ(StrToIntSafe(text), value) << std::string(text.begin(), text.end());
}

TEST(TextHelpers, TrimSpacesTrimsOnlySpaces) {
  EXPECT_EQ(TrimSpaces(u"  a b  "), u"a b");
  // Tabs are not spaces here, so the text stays as it is.
  EXPECT_EQ(TrimSpaces(u"\ta \t"), u"\ta \t");
  EXPECT_EQ(TrimSpaces(u"   "), u"");
  EXPECT_EQ(TrimSpaces(u""), u"");
}

TEST(TextHelpers, ParseEqualChars) {
  // StartUp is needed first because ParseEqualChars reads Config->equalchars.
  StartUp();
  const std::pair<std::u16string, bool> cases[] = {
      {u"", true},          {u"   ", true},       {u"a=b=c;e=f", true}, {u"a=b;", true},
      {u" a = b ; c=d ", true}, {u"a=", true},    {u"a", true},         {u"\u00E4=a", true},
      {u"ab", false},       {u"a;;b", false},     {u";a=b", false},     {u"1=2", false},
      {u"a==b", false},     {u"=a", false},       {u"a=\tb", false},    {u"a=b;;", false}};
  for (const auto& [text, valid] : cases) {
    Config->equalchars = text;
    EXPECT_EQ(ParseEqualChars(), valid) << std::string(text.begin(), text.end());
    EXPECT_EQ(Config->equalchars, text);  // the check changes nothing
  }
  ShutDown();
}

TEST(TextHelpers, FindWideCharAndIsUrl) {
  const char16_t text[] = u"abcabc";
  // The third argument limits the search to that many units. With 2, the 'c' at index 2 is out of
  // reach, and with 0 nothing is searched.
  EXPECT_EQ(FindWideChar(text, u'c', 6), text + 2);
  EXPECT_EQ(FindWideChar(text, u'c', 2), nullptr);
  EXPECT_EQ(FindWideChar(text, u'a', 0), nullptr);
  EXPECT_EQ(FindWideChar(text, u'x', 6), nullptr);

  EXPECT_TRUE(IsUrl(u"http://example.org"));
  EXPECT_TRUE(IsUrl(u"HTTP://EXAMPLE.ORG"));
  EXPECT_TRUE(IsUrl(u"Ftp://host"));
  EXPECT_FALSE(IsUrl(u"https://example.org"));  // only the first seven characters count
  EXPECT_FALSE(IsUrl(u"http:/x"));
  EXPECT_FALSE(IsUrl(u""));
}

TEST(TextHelpers, FormatByteSize) {
  // Below 1024 the size is whole bytes, with "byte" for 1. Up to 1048575 it is kbytes with two
  // decimals, so 1048575/1024 = 1023.999 rounds to 1024.00. 5 << 32 is 21474836480 bytes, which is
  // 20480.00 mbytes.
  const std::pair<int64_t, std::u16string> cases[] = {
      {-1, u""},
      {0, u"0 bytes"},
      {1, u"1 byte"},
      {1023, u"1023 bytes"},
      {1024, u"1.00 kbytes"},
      {1048575, u"1024.00 kbytes"},
      {1048576, u"1.00 mbytes"},
      {int64_t{5} << 32, u"20480.00 mbytes"}};
  for (const auto& [size, text] : cases) EXPECT_EQ(FormatByteSize(size, true), text) << size;
  // Passing false drops the unit word, and a size below 1024 is shown as a whole number without
  // decimals.
  EXPECT_EQ(FormatByteSize(1536, false), u"1.50");
  EXPECT_EQ(FormatByteSize(1, false), u"1");
}

TEST(TextHelpers, FormatCountWithTheThousandsSeparator) {
  // No locale with a separator of its own is set here: English rules.
  test::ScopedEnv locale("LC_ALL", "C");
  EXPECT_EQ(FormatCount(1, u"file"), u"1 file");
  EXPECT_EQ(FormatCount(0, u"file"), u"0 files");
  EXPECT_EQ(FormatCount(999, u"type"), u"999 types");
  EXPECT_EQ(FormatCount(1000, u"type"), u"1,000 types");
  EXPECT_EQ(FormatCount(1234567, u"word"), u"1,234,567 words");
  // 3,000,000,000 exceeds int32, so the count is taken as a wider integer.
  EXPECT_EQ(FormatCount(3000000000, u"word"), u"3,000,000,000 words");
}

}  // namespace
}  // namespace tessary
