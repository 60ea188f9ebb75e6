// Conversion of corpus files into UTF-16LE copies, and the removal of the
// folder that holds them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/EError.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "platform/Unicode.h"
#include "settings/CorpusConversion.h"
#include "settings/FileHelpers.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

using test::FileExists;
using test::ReadBytes;
using test::TempDir;
using test::Utf16BeBytes;
using test::Utf16LeBytes;
using test::WriteBytes;

// The bytes of a converted copy of the given lines.
std::string CopyOf(const std::vector<std::u16string>& lines) {
  // Each line gets CR LF, the last one too, and the text is encoded as UTF-16LE with its mark. So
  // {u"a"} gives the mark and then "a\r\n" in UTF-16LE, and an empty list gives only the mark.
  std::u16string text;
  for (const auto& line : lines) text += line + u"\r\n";
  return Utf16LeBytes(text, true);
}

// If there is no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string FilePart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Gives full paths in directory-iterator order, which is not fixed, so callers only count the
// entries or use the single one.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().string());
  return names;
}

// Converted copies go beside a program folder of the test's own.
class ConversionTest : public ::testing::Test {
 protected:
  // The global ExeDir is saved before it is overwritten, so TearDown can restore it. The copies
  // then land in prog/_converted under the temp folder, not beside the real program.
  void SetUp() override {
    saved_ = ExeDir;
    ExeDir = dir.Path() + "prog/";
    ASSERT_TRUE(platform::MakeFolder(dir.Path() + "prog"));
    ASSERT_TRUE(platform::MakeFolder(dir.Path() + "src"));
  }
  void TearDown() override { ExeDir = saved_; }

  // Sources go in src/, which sits apart from prog/, so a source never collides with a copy.
  std::string Source(const std::string& name, const std::string& bytes) {
    std::string path = dir.Path() + "src/" + name;
    WriteBytes(path, bytes);
    return path;
  }
  // Each input path must give exactly one output. An empty result gives an empty path instead of
  // indexing past the end, so the later ReadBytes check fails cleanly.
  std::string ConvertOne(const std::string& path) {
    std::vector<std::string> out = ConvertCorpusFiles({path});
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? std::string() : out[0];
  }

  // Path() is used with a trailing slash: it is joined directly to "prog/" and "src/".
  TempDir dir;
  std::string saved_;
};

// CR LF, a lone LF and a lone CR each end a line. So "c\rd\r\r\ne" gives c, d, an empty line and
// e. A last line without an ending still gets CR LF, a file that is empty or holds only the mark
// gives no lines, and the invalid byte 0xFF after a UTF-8 mark becomes U+FFFD.
TEST_F(ConversionTest, EncodingsAndLineEnds) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      {"bom8.txt", "\xEF\xBB\xBF" "caf\xC3\xA9\nline 2", {u"caf\u00E9", u"line 2"}},
      {"be.txt", Utf16BeBytes(u"a\U0001F600b\r\n\u4E2D\n"), {u"a\U0001F600b", u"\u4E2D"}},
      {"ends.txt", "a\r\nb\nc\rd\r\r\ne\n\nf", {u"a", u"b", u"c", u"d", u"", u"e", u"", u"f"}},
      {"empty.txt", "", {}},
      {"onlybom.txt", "\xEF\xBB\xBF", {}},
      {"blank.txt", "\n", {u""}},
      {"ascii.txt", "plain text\r\n", {u"plain text"}},
      {"bad8.txt", "\xEF\xBB\xBF" "a\xFF" "b", {u"a\uFFFDb"}},
  };
  for (const Case& c : cases) {
    std::string copy = ConvertOne(Source(c.name, c.bytes));
    // rfind with start 0 only matches at the beginning, so this is a prefix test on the copy's
    // path.
    EXPECT_EQ(copy.rfind(dir.Path() + "prog/_converted/", 0), 0u) << copy;
    EXPECT_EQ(ReadBytes(copy), CopyOf(c.lines)) << c.name;
  }
}

TEST_F(ConversionTest, WithoutAMarkTheLocaleCodeSetDecides) {
  // UTF-8 without a mark is read in the locale's code set, like any file
  // without one; what that gives depends on the locale the test runs in.
  std::string bytes = "ab\xC3\xA9\xE2\x82\xAC\nz";
  // The expected first line is decoded with the same locale call as the conversion. Only its ASCII
  // start is pinned down, so the test holds in any locale it runs under.
  std::u16string text = platform::DecodeLocale(bytes);
  std::u16string first = text.substr(0, text.find(u'\n'));
  EXPECT_EQ(first.substr(0, 2), u"ab");
  std::string copy = ConvertOne(Source("nomark.txt", bytes));
  EXPECT_EQ(ReadBytes(copy), CopyOf({first, u"z"}));
  // A UTF-16LE file without its mark is not recognised as UTF-16 either.
  std::string le = Utf16LeBytes(u"hi", false);
  copy = ConvertOne(Source("le-nomark.txt", le));
  // The copy's path differs from the source's, so the file was converted rather than handed back
  // as a UTF-16 source.
  EXPECT_NE(copy, dir.Path() + "src/le-nomark.txt");
}

TEST_F(ConversionTest, LargeFilesKeepCharactersAcrossReadChunks) {
  // Long enough for several reads, with characters of every UTF-8 length at
  // every offset.
  std::u16string unit = u"a\u00E9\u20AC\U0001F600 ";
  // The unit holds one-, two-, three- and four-byte UTF-8 characters, 11 bytes in 6 UTF-16 units.
  // The loop stops at exactly 3000 units, which is 500 units, and the 0 to 3 'x' prefixes move
  // every character to each byte offset in turn.
  std::u16string line;
  while (line.size() < 3000) line += unit;
  std::u16string prefixes[] = {u"", u"x", u"xx", u"xxx"};
  std::string utf8 = "\xEF\xBB\xBF";
  std::u16string text;
  std::vector<std::u16string> lines;
  for (int i = 0; i < 1000; ++i) {
    std::u16string l = prefixes[i % 4] + line;
    lines.push_back(l);
    text += l + u"\n";
  }
  utf8 += platform::Utf16ToUtf8(text);
  // 1000 lines of about 5500 UTF-8 bytes each come to about 5.5 MB, well over 3 << 20 (3,145,728)
  // bytes.
  ASSERT_GT(utf8.size(), 3u << 20);
  EXPECT_EQ(ReadBytes(ConvertOne(Source("big8.txt", utf8))), CopyOf(lines));
  // UTF-16BE: odd prefixes shift the surrogate pairs across the read size.
  std::string be = Utf16BeBytes(text);
  EXPECT_EQ(ReadBytes(ConvertOne(Source("bigbe.txt", be))), CopyOf(lines));
}

// A file with the UTF-16LE mark is returned under its own path and not copied. The outputs keep
// the order of the inputs.
TEST_F(ConversionTest, UnicodeSourcesAreLoadedAsTheyAre) {
  std::string le = Source("le.txt", Utf16LeBytes(u"x\ny", true));
  std::string other = Source("o.txt", "o");
  std::vector<std::string> out = ConvertCorpusFiles({le, other});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], le);
  EXPECT_EQ(ReadBytes(le), Utf16LeBytes(u"x\ny", true));  // untouched
  EXPECT_EQ(ReadBytes(out[1]), CopyOf({u"o"}));
}

TEST_F(ConversionTest, SameNamesGetTheirOwnCopies) {
  ASSERT_TRUE(platform::MakeFolder(dir.Path() + "src/a"));
  ASSERT_TRUE(platform::MakeFolder(dir.Path() + "src/b"));
  std::string a = Source("a/novel.txt", "first");
  std::string b = Source("b/novel.txt", "second");
  // The same source is passed twice, to show that repeats also get copies of their own.
  std::vector<std::string> out = ConvertCorpusFiles({a, b, a});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NE(out[0], out[1]);
  EXPECT_NE(out[0], out[2]);
  EXPECT_NE(out[1], out[2]);
  EXPECT_EQ(ReadBytes(out[0]), CopyOf({u"first"}));
  EXPECT_EQ(ReadBytes(out[1]), CopyOf({u"second"}));
  EXPECT_EQ(ReadBytes(out[2]), CopyOf({u"first"}));
  for (const std::string& copy : out) {
    // Names are the source's stem, then "-utf16-", a number and ".txt", so two sources named
    // novel.txt still give three distinct files.
    EXPECT_EQ(FilePart(copy).rfind("novel-utf16-", 0), 0u) << copy;
    EXPECT_TRUE(copy.ends_with(".txt")) << copy;
  }
  // A later load never replaces a copy that may still be loaded.
  std::vector<std::string> again = ConvertCorpusFiles({b});
  // Converting b again gives a new name, and the older copy out[0] still has its content.
  EXPECT_NE(again[0], out[1]);
  EXPECT_EQ(ReadBytes(out[0]), CopyOf({u"first"}));
}

TEST_F(ConversionTest, CopyNames) {
  // Only the last extension is dropped from the stem: "notes.txt.txt" becomes
  // "notes.txt-utf16-<number>.txt".
  std::string copy = FilePart(ConvertedFileName("/x/notes.txt.txt"));
  EXPECT_EQ(copy.rfind("notes.txt-utf16-", 0), 0u) << copy;
  EXPECT_TRUE(copy.ends_with(".txt")) << copy;
  // The number is the second of the hour, without leading zeros.
  std::string number = copy.substr(16, copy.size() - 16 - 4);
  ASSERT_FALSE(number.empty());
  EXPECT_TRUE(number == "0" || number[0] != '0') << number;
  EXPECT_LT(std::stoi(number), 3600);
  copy = FilePart(ConvertedFileName("/x/README"));
  EXPECT_EQ(copy.rfind("README-utf16-", 0), 0u);
  // A name without an extension gets no ".txt" either, so the copy's name has no full stop at all.
  EXPECT_EQ(copy.find('.'), std::string::npos);
}

TEST_F(ConversionTest, FailuresNameTheFileAndKeepEarlierCopies) {
  std::string good = Source("good.txt", "ok");
  std::string missing = dir.Path() + "src/missing.txt";
  try {
    // The good file is converted before the missing one fails. The exception is raised part way
    // through, and the copies already made stay.
    ConvertCorpusFiles({good, missing});
    FAIL() << "no error";
  } catch (const EError& e) {
    // The message quotes the full path of the file that failed and ends with a full stop.
    EXPECT_EQ(std::string(e.what()), "Unable to open file: " + missing + ".");
  }
  std::vector<std::string> copies = Entries(dir.Path() + "prog/_converted");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadBytes(copies[0]), CopyOf({u"ok"}));

  // A source that is a folder cannot be read; no half copy stays behind.
  ASSERT_TRUE(platform::MakeFolder(dir.Path() + "src/folder.txt"));
  // A source that is a folder throws, and the count of entries in _converted stays at one.
  EXPECT_THROW(ConvertCorpusFiles({dir.Path() + "src/folder.txt"}), EError);
  EXPECT_EQ(Entries(dir.Path() + "prog/_converted").size(), 1u);
}

TEST_F(ConversionTest, FolderFallsBackToTheCacheAndACopyThatCannotBeMadeIsReported) {
  // ExeDir names a folder that does not exist, so ConvertedFolder falls back to
  // $XDG_CACHE_HOME/tessary/_converted/.
  test::ScopedEnv cache("XDG_CACHE_HOME", (dir.Path() + "cache").c_str());
  ExeDir = dir.Path() + "no-such-program-folder/";
  EXPECT_EQ(ConvertedFolder(), dir.Path() + "cache/tessary/_converted/");
  std::string copy = ConvertOne(Source("c.txt", "c"));
  EXPECT_EQ(copy.rfind(dir.Path() + "cache/tessary/_converted/c-utf16-", 0), 0u) << copy;
  struct stat st;
  // The fallback folder is created with mode 0700, so only its owner can use it.
  ASSERT_EQ(::stat((dir.Path() + "cache/tessary/_converted").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A cache folder under a plain file cannot exist: the copy is reported.
  WriteBytes(dir.Path() + "plain", "");
  test::ScopedEnv noCache("XDG_CACHE_HOME", (dir.Path() + "plain/cache").c_str());
  try {
    ConvertCorpusFiles({Source("d.txt", "d")});
    FAIL() << "no error";
  } catch (const EError& e) {
    // Only the prefix of the message is compared, because the rest of the path below plain/ is not
    // pinned down here.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to create file: " + dir.Path() + "plain/", 0),
              0u)
        << e.what();
  }
}

TEST_F(ConversionTest, ALinkNamedLikeTheFolderIsNotUsed) {
  // Someone else's link beside the program must not receive the copies.
  ASSERT_TRUE(platform::MakeFolder(dir.Path() + "elsewhere"));
  // prog/_converted is made as a symbolic link to another folder. ConvertedFolder must then pick a
  // different path rather than follow the link.
  ASSERT_EQ(::symlink((dir.Path() + "elsewhere").c_str(), (dir.Path() + "prog/_converted").c_str()),
            0);
  EXPECT_NE(ConvertedFolder(), dir.Path() + "prog/_converted/");
}

TEST(FileTests, IsUnicodeFileAndIsFileLocked) {
  TempDir dir;
  // Only a file that starts with FF FE counts as Unicode. The big-endian mark, a lone FF byte and
  // a missing file do not.
  WriteBytes(dir.File("le"), "\xFF\xFE" "a");
  WriteBytes(dir.File("be"), "\xFE\xFF");
  WriteBytes(dir.File("short"), "\xFF");
  EXPECT_TRUE(IsUnicodeFile(dir.File("le")));
  EXPECT_FALSE(IsUnicodeFile(dir.File("be")));
  EXPECT_FALSE(IsUnicodeFile(dir.File("short")));
  EXPECT_FALSE(IsUnicodeFile(dir.File("missing")));
  // A missing file or a writable regular file is not locked; a folder is, because it cannot be
  // opened for writing.
  EXPECT_FALSE(IsFileLocked(dir.File("missing")));
  EXPECT_FALSE(IsFileLocked(dir.File("le")));
  EXPECT_TRUE(IsFileLocked(dir.Path()));  // a folder cannot be opened for writing
}

TEST(RemoveFolder, LeavesWhatLinksPointToAndFoldersWithAFullStop) {
  TempDir dir;
  const std::string conv = dir.Path() + "_converted";
  ASSERT_TRUE(platform::MakeFolder(conv));
  ASSERT_TRUE(platform::MakeFolder(conv + "/sub"));
  ASSERT_TRUE(platform::MakeFolder(conv + "/v1.0"));
  ASSERT_TRUE(platform::MakeFolder(dir.Path() + "outside"));
  WriteBytes(dir.Path() + "outside/precious.txt", "keep");
  WriteBytes(conv + "/a-utf16-1.txt", "a");
  WriteBytes(conv + "/sub/b", "b");
  WriteBytes(conv + "/v1.0/c", "c");
  // One link points to a folder and one to a file, both outside conv. Removal must delete the
  // links themselves and not what they point to.
  ASSERT_EQ(::symlink((dir.Path() + "outside").c_str(), (conv + "/sub/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir.Path() + "outside/precious.txt").c_str(), (conv + "/file").c_str()),
            0);

  // The entry skipped here is the folder whose name contains a full stop; everything else inside
  // conv goes, whether nested or a link. The path is accepted with or without a trailing slash.
  RemoveFolder(conv + "/");
  EXPECT_EQ(ReadBytes(dir.Path() + "outside/precious.txt"), "keep");
  EXPECT_FALSE(FileExists(conv + "/a-utf16-1.txt"));
  EXPECT_FALSE(FileExists(conv + "/sub"));
  EXPECT_FALSE(FileExists(conv + "/file"));
  EXPECT_TRUE(FileExists(conv + "/v1.0/c"));  // a name with a full stop is left alone
  // Naming the full-stop folder directly clears it, and only after that does the final call leave
  // nothing of conv.
  RemoveFolder(conv + "/v1.0");
  RemoveFolder(conv);
  EXPECT_FALSE(FileExists(conv));
}

}  // namespace
}  // namespace tessary
