/*
 * Tests a stream shared between threads that reads a file whose first two bytes are a byte-order
 * mark. Positions are byte offsets from the start of the file and are passed by reference, and
 * SynchroRead and SynchroSeek advance them. StreamSize counts the bytes after the mark. The tests
 * cover reads at or past the end, seeks, offsets beyond 4 GB, the error for a missing file, and
 * copying or renaming the file.
 */
#include "textio/SharedFileStream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/EError.h"
#include "platform/File.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

// Text whose every code unit tells its own position, so a read at the wrong
// offset cannot pass by accident.
std::u16string NumberedText(int n) {
  std::u16string s;
  for (int i = 0; i < n; ++i) s += static_cast<char16_t>(0x100 + i);
  return s;
}

TEST(SynStream, TwoThreadsReadAtTheirOwnPositions) {
  test::TempDir dir;
  const int kChars = 40000;
  const std::u16string text = NumberedText(kChars);
  test::WriteUtf16File(dir.File("c.txt"), text);
  TFileSynchroStream stream(dir.File("c.txt"));
  ASSERT_EQ(stream.StreamSize(), 2 * kChars);

  // Each thread walks the file with its own step size; every read is checked
  // against the text at the thread's own position.
  auto reader = [&](int step, int& errors) {
    // Start just past the two-byte mark, so text[k] lies at byte 2 + 2k.
    int64_t pos = 2;
    std::vector<char16_t> buf(step);
    for (;;) {
      int64_t before = pos;
      int64_t n = stream.SynchroRead(buf.data(), 2 * step, pos);
      if (n == 0) break;
      if (pos != before + n) ++errors;
      // Turns a byte offset into a text index; for example, before = 16 gives index 7.
      int64_t first = (before - 2) / 2;
      for (int64_t i = 0; i < n / 2; ++i) {
        if (buf[i] != text[first + i]) ++errors;
      }
    }
    // After the last read the position must sit just past the final character, at byte 80002.
    if (pos != 2 + 2 * kChars) ++errors;
  };
  int errorsA = 0, errorsB = 0;
  {
    // Each jthread joins when the block closes, so both error counts are final before the checks
    // below.
    std::jthread a(reader, 7, std::ref(errorsA));
    std::jthread b(reader, 13, std::ref(errorsB));
  }
  EXPECT_EQ(errorsA, 0);
  EXPECT_EQ(errorsB, 0);
}

// The size is the file length minus the two mark bytes, floored at zero: one byte gives 0, not -1.
TEST(SynStream, SizeLeavesOutTheMarkAndNeverGoesBelowZero) {
  test::TempDir dir;
  struct Case {
    std::string bytes;
    int64_t size;
  } cases[] = {{"", 0},
               {"\xFF", 0},
               {"\xFF\xFE", 0},
               {"\xFF\xFE"
                "a",
                1},
               {"\xFF\xFE"
                "ab",
                2}};
  for (const Case& c : cases) {
    test::WriteBytes(dir.File("f"), c.bytes);
    TFileSynchroStream stream(dir.File("f"));
    EXPECT_EQ(stream.StreamSize(), c.size) << c.bytes.size() << " bytes";
  }
}

TEST(SynStream, ReadAtOrPastTheEndDeliversNothing) {
  test::TempDir dir;
  test::WriteUtf16File(dir.File("f"), u"ab");
  TFileSynchroStream stream(dir.File("f"));
  char buf[8];
  for (int64_t start : {int64_t{6}, int64_t{100}}) {
    int64_t pos = start;
    EXPECT_EQ(stream.SynchroRead(buf, sizeof buf, pos), 0);
    EXPECT_EQ(pos, start);
  }
  // The file holds the mark plus "ab", 6 bytes in all, so a read at byte 4 gets only the last 2
  // bytes.
  int64_t pos = 4;  // a short read at the end moves by what came
  EXPECT_EQ(stream.SynchroRead(buf, sizeof buf, pos), 2);
  EXPECT_EQ(pos, 6);
  pos = 5;
  // Mode 1 moves relative to the position (5 - 3 = 2), and mode 2 moves relative to the end (6 +
  // 0).
  EXPECT_EQ(stream.SynchroSeek(-3, 1, pos), 2);
  EXPECT_EQ(stream.SynchroSeek(0, 2, pos), 6);
  EXPECT_EQ(stream.SynchroSeek(-10, 0, pos), 6);  // refused, position kept
}

TEST(SynStream, ReadsBeyondFourGigabytes) {
  test::TempDir dir;
  // far is 2^32 + 2, so the file is far + 4 bytes long and its size without the mark is far + 2.
  const int64_t far = (int64_t{1} << 32) + 2;
  {
    platform::File f;
    ASSERT_TRUE(f.Open(dir.File("big"), platform::OpenMode::Create));
    ASSERT_EQ(f.WriteAt(0, "\xFF\xFE", 2), 2);
    ASSERT_EQ(f.WriteAt(far, "x\0y\0", 4), 4);
  }
  TFileSynchroStream stream(dir.File("big"));
  EXPECT_EQ(stream.StreamSize(), far + 2);
  char16_t c[2];
  int64_t pos = far;
  ASSERT_EQ(stream.SynchroRead(c, 4, pos), 4);
  EXPECT_EQ(c[0], u'x');
  EXPECT_EQ(c[1], u'y');
}

TEST(SynStream, MissingFileRaisesItsName) {
  test::TempDir dir;
  const std::string name = dir.File("missing.txt");
  try {
    TFileSynchroStream stream(name);
    FAIL() << "opened a missing file";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to open file: " + name + ".");
  }
}

TEST(SynStream, SaveToFileCopiesEveryByteAndChangeFileNameReadsTheCopy) {
  test::TempDir dir;
  // More than one 8 KB block, ending inside a block.
  test::WriteUtf16File(dir.File("a"), NumberedText(5000));
  const std::string original = test::ReadBytes(dir.File("a"));
  TFileSynchroStream stream(dir.File("a"));
  stream.SaveToFile(dir.File("b"));
  EXPECT_EQ(test::ReadBytes(dir.File("b")), original);

  stream.ChangeFileName(dir.File("b"));
  EXPECT_EQ(stream.FileName(), dir.File("b"));
  ASSERT_EQ(std::remove(dir.File("a").c_str()), 0);
  char16_t c;
  // The last of the 5000 characters sits at byte 10000, inside the second 8 KB block, so this read
  // needs the copy to be complete.
  int64_t pos = 2 + 2 * 4999;
  ASSERT_EQ(stream.SynchroRead(&c, 2, pos), 2);
  EXPECT_EQ(c, static_cast<char16_t>(0x100 + 4999));

  // Both failed calls below leave the stream's file name at "b".
  EXPECT_THROW(stream.SaveToFile(dir.File("no/such/folder")), EError);
  EXPECT_THROW(stream.ChangeFileName(dir.File("missing")), EError);
  EXPECT_EQ(stream.FileName(), dir.File("b"));
}

}  // namespace
}  // namespace tessary
