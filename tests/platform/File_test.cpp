#include "platform/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/EError.h"
#include "platform/TempFiles.h"
#include "support/TestFiles.h"

namespace tessary::platform {
namespace {

TEST(File, PositionedWritesAndReadsPastFourGigabytes) {
  test::TempDir dir;
  File f;
  ASSERT_TRUE(f.Open(dir.File("big"), OpenMode::Create));
  // A sparse file: the offset must survive the trip through 64 bits.
  const int64_t far = (int64_t{1} << 32) + 7;
  ASSERT_EQ(f.WriteAt(far, "abc", 3), 3);
  EXPECT_EQ(f.Size(), far + 3);
  char buf[8] = {};
  EXPECT_EQ(f.ReadAt(far + 1, buf, sizeof buf), 2);  // short only at the end
  EXPECT_EQ(std::string(buf, 2), "bc");
  EXPECT_EQ(f.ReadAt(far + 3, buf, 4), 0);
}

TEST(File, FailuresAreReportedNotThrown) {
  test::TempDir dir;
  File f;
  EXPECT_FALSE(f.Open(dir.File("missing"), OpenMode::Read));
  EXPECT_NE(f.Error(), 0);
  char c;
  EXPECT_EQ(f.ReadAt(0, &c, 1), -1);
  EXPECT_EQ(f.WriteAt(0, &c, 1), -1);
  EXPECT_EQ(f.Size(), -1);
}

TEST(File, AtomicWriteReplacesOrKeepsTheOldFile) {
  test::TempDir dir;
  const std::string path = dir.File("settings.ini");
  test::WriteBytes(path, "old");
  ASSERT_TRUE(WriteFileAtomically(path, "new contents"));
  EXPECT_EQ(test::ReadBytes(path), "new contents");
  // A folder that cannot be written: the write fails and the old file stays.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0500), 0);
  if (::geteuid() != 0) {  // root writes anyway
    EXPECT_FALSE(WriteFileAtomically(path, "lost"));
    EXPECT_EQ(test::ReadBytes(path), "new contents");
  }
  ::chmod(dir.Path().c_str(), 0700);
  EXPECT_FALSE(WriteFileAtomically(dir.File("no/such/folder"), "x"));
}

TEST(TempFiles, PrivateAndUnique) {
  test::TempDir dir;
  std::string a = CreateTempFile(dir.Path(), "SQX");
  std::string b = CreateTempFile(dir.Path(), "SQX");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(dir.Path() + "SQX", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THROW(CreateTempFile(dir.File("missing/"), "PGX"), EError);
}

// Names from outside: only a regular file is opened or read, never by an
// open that could block (a pipe without a writer), and never beyond a bound.
TEST(File, OutsideFilesOpenOnlyWhenRegular) {
  test::TempDir dir;
  test::WriteBytes(dir.File("text"), "hello");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.File("text").c_str(), dir.File("link").c_str()), 0);
  struct Case {
    std::string path;
    int64_t max;
    OutsideFile result;
    std::string kind;
    std::string bytes;
  };
  const Case cases[] = {
      {dir.File("text"), 100, OutsideFile::Regular, "", "hello"},
      {dir.File("link"), 100, OutsideFile::Regular, "", "hello"},  // a link to a file is the file
      {dir.File("text"), 5, OutsideFile::Regular, "", "hello"},
      {dir.File("text"), 4, OutsideFile::TooLarge, "", ""},
      {dir.File("fifo"), 100, OutsideFile::NotRegular, "a pipe", ""},
      {dir.File("folder"), 100, OutsideFile::NotRegular, "a folder", ""},
      {"/dev/null", 100, OutsideFile::NotRegular, "a device", ""},
      {dir.File("missing"), 100, OutsideFile::Missing, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes = "old";
    EXPECT_EQ(ReadOutsideFile(c.path, bytes, c.max), c.result);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(FileKindText(c.path), c.kind);
    File f;
    const OutsideFile opened = OpenOutsideFile(f, c.path);
    EXPECT_EQ(f.IsOpen(), opened == OutsideFile::Regular);
    if (c.result != OutsideFile::TooLarge) EXPECT_EQ(opened, c.result);
  }
}

}  // namespace
}  // namespace tessary::platform
