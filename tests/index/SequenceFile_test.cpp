/*
 * Tests TSeqIndex, a file of fixed 12-byte entries (token ID, unsigned file position, line number)
 * after a 16384-byte header that holds a magic, a version, the data start, the entry count, the
 * file count and a table of file start indexes. New entries collect in a window of 512 entries
 * that is written back only when an append crosses a block edge, when reading moves the window, or
 * on Flush. Each test builds entries with Append, so entry i always equals EntryOf(i), and
 * compares ReadAll against Expected after appending, reopening, deleting or damaging the file.
 */
#include "index/SequenceFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "index/IndexFileBytes.h"
#include "index/RegExpr.h"
#include "settings/Config.h"
#include "support/TestFiles.h"
#include "support/TestIndex.h"

namespace tessary {
namespace {

using test::DamageCase;
using test::ErrorOf;
using test::ExpectDamageErrors;
using test::Int32At;
using test::PutInt32At;
using test::ReadBytes;
using test::TempDir;
using test::TestIndex;

// ---- sequence file ---------------------------------------------------------------------

struct Entry {
  int32_t token;
  uint32_t pos;
  int32_t line;
  bool operator==(const Entry&) const = default;
};

// The position adds 4000000000, which is past INT32_MAX, so reading it back checks that GetFilePos
// zero-extends the unsigned field. Entry 999, for example, is {6994, 4000002997, 99}.
Entry EntryOf(int32_t i) { return {i * 7 + 1, static_cast<uint32_t>(i) * 3 + 4000000000u, i / 10}; }

std::vector<Entry> ReadAll(TSeqIndex& seq) {
  std::vector<Entry> all;
  for (int32_t i = 0; i < seq.Count(); ++i) {
    all.push_back(
        Entry{seq.GetTokenID(i), static_cast<uint32_t>(seq.GetFilePos(i)), seq.GetLineNo(i)});
  }
  return all;
}

std::vector<Entry> Expected(int32_t n) {
  std::vector<Entry> all;
  for (int32_t i = 0; i < n; ++i) all.push_back(EntryOf(i));
  return all;
}

// Each new entry is built from the current Count, so after any mix of appends and reopenings the
// whole index still equals Expected(Count()).
void Append(TSeqIndex& seq, int32_t file, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const Entry e = EntryOf(seq.Count());
    seq.AddEntry(e.token, file, e.pos, e.line);
  }
}

TEST(SeqIndex, NewFileAndFlushedHeader) {
  TempDir dir;
  const std::string path = dir.File("SEQ_IDX.tmp");
  TSeqIndex seq(path, fmCreate);
  std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 16384u);
  std::string header(28, '\0');
  // The header begins "SIND" as UTF-16 (8 bytes), then major version 1 at byte 8 and minor 0 at
  // byte 10, then the data start 0x4000 = 16384 at byte 12. Count and file table are still zero.
  std::memcpy(header.data(), "S\0I\0N\0D\0\x01\0\0\0\0\x40\0\0", 16);
  EXPECT_EQ(bytes.substr(0, 28), header);
  EXPECT_EQ(bytes.substr(28), std::string(16384 - 28, '\0'));

  Append(seq, 0, 1000);
  seq.Flush();
  bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 16384u + 12000u);
  EXPECT_EQ(Int32At(bytes, 12), 16384);
  EXPECT_EQ(Int32At(bytes, 16), 1000);
  EXPECT_EQ(Int32At(bytes, 20), 0);
  // One file is registered, and the table at byte 28 gives its start index, 0.
  EXPECT_EQ(Int32At(bytes, 24), 1);
  EXPECT_EQ(Int32At(bytes, 28), 0);
  // Entry 999 at data start + 12 * 999.
  const Entry last = EntryOf(999);
  EXPECT_EQ(Int32At(bytes, 16384 + 12 * 999), last.token);
  EXPECT_EQ(static_cast<uint32_t>(Int32At(bytes, 16384 + 12 * 999 + 4)), last.pos);
  EXPECT_EQ(Int32At(bytes, 16384 + 12 * 999 + 8), last.line);
  EXPECT_EQ(seq.GetFilePos(999), int64_t{last.pos});  // zero-extended
}

// 512 entries of 12 bytes fill one window, so the file keeps its bare header size until entry 512
// needs a new window.
TEST(SeqIndex, WindowWritesBackAtTheBlockEdge) {
  TempDir dir;
  const std::string path = dir.File("s");
  TSeqIndex seq(path, fmCreate);
  Append(seq, 0, 511);
  EXPECT_EQ(ReadBytes(path).size(), 16384u);  // all in the window
  Append(seq, 0, 1);
  EXPECT_EQ(ReadBytes(path).size(), 16384u);  // 512: still one window
  Append(seq, 0, 1);
  // Entry 512 first wrote entries 0 to 511 back and started a window at 512.
  EXPECT_EQ(ReadBytes(path).size(), 16384u + 512u * 12);
  EXPECT_EQ(ReadAll(seq), Expected(513));
  // Reading entry 512 moved the window, and entry 512 was written back before that, which adds its
  // 12 bytes.
  EXPECT_EQ(ReadBytes(path).size(), 16384u + 513u * 12);
  // Reading moved the window away from the unwritten entry 512, so it was
  // written back; appending reads it in again with its block.
  Append(seq, 0, 600);
  EXPECT_EQ(seq.GetTokenID(3), EntryOf(3).token);
  Append(seq, 1, 10);
  EXPECT_EQ(ReadAll(seq), Expected(1123));
  seq.Flush();
  EXPECT_EQ(ReadBytes(path).size(), 16384u + 1123u * 12);
  TSeqIndex again(path, fmOpenReadWrite);
  EXPECT_EQ(again.Count(), 1123);
  EXPECT_EQ(ReadAll(again), Expected(1123));
}

TEST(SeqIndex, AppendingAfterReopening) {
  // Counts just below, at and just above the 512 block edge, so reopening finds the tail of the
  // entries both inside and outside a full block.
  for (int32_t first : {1, 511, 512, 513, 700}) {
    TempDir dir;
    const std::string path = dir.File("s");
    {
      TSeqIndex seq(path, fmCreate);
      Append(seq, 0, 3);
      Append(seq, 1, first - 3 > 0 ? first - 3 : 0);
      seq.Flush();
    }
    // With first below 3, file 1 gets no entries, so only the three entries of file 0 exist.
    const int32_t count = std::max(first, 3);
    {
      TSeqIndex seq(path, fmOpenReadWrite);
      EXPECT_EQ(seq.Count(), count);
      const int32_t files = seq.FilesCount();
      Append(seq, files - 1, 5);  // the last file goes on
      Append(seq, files, 400);    // a new file
      seq.Flush();
    }
    TSeqIndex seq(path, fmOpenReadWrite);
    EXPECT_EQ(ReadAll(seq), Expected(count + 405)) << first;
    int32_t a, b;
    seq.GetFileRange(seq.FilesCount() - 1, a, b);
    EXPECT_EQ(a, count + 5);
    EXPECT_EQ(b, count + 405);
    EXPECT_EQ(ReadBytes(path).size(), 16384u + 12u * static_cast<size_t>(count + 405));
  }
}

TEST(SeqIndex, ReadTokenIDsGivesRangesInOneCall) {
  TempDir dir;
  TSeqIndex seq(dir.File("s"), fmCreate);
  // More than one read block, and the last entries still in the window only.
  Append(seq, 0, 40000);
  // 40000 = 78 * 512 + 64: 78 full windows, 39936 entries, are on disk, and the last 64 are only
  // in the window, so ReadTokenIDs must combine both sources.
  ASSERT_EQ(ReadBytes(dir.File("s")).size(), 16384u + 39936u * 12);
  struct Case {
    int32_t start, count;
  };
  // The empty read at 40000 is valid because start may equal Count when count is zero.
  for (const Case c : {Case{0, 40000}, Case{30000, 5000}, Case{39990, 10}, Case{40000, 0}}) {
    std::vector<int32_t> got(static_cast<size_t>(c.count), -1);
    seq.ReadTokenIDs(c.start, c.count, got.data());
    for (int32_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(got[i], EntryOf(c.start + i).token) << c.start << " + " << i;
    }
  }
  // The window goes on taking entries after the read.
  Append(seq, 0, 5);
  EXPECT_EQ(ReadAll(seq), Expected(40005));

  int32_t out[2] = {-1, -1};
  // Each case fails the range check: a negative start, an end past Count 40005, a negative count,
  // and a start past Count even with a count of zero.
  for (const Case c : {Case{-1, 1}, Case{40004, 2}, Case{0, -1}, Case{40006, 0}}) {
    EXPECT_EQ(ErrorOf([&] { seq.ReadTokenIDs(c.start, c.count, out); }),
              "SeqIndex: Position out of bounds.")
        << c.start << " + " << c.count;
  }
  // The failed reads wrote nothing into out.
  EXPECT_EQ(out[0], -1);
}

TEST(SeqIndex, FileRangesAndIndexes) {
  TempDir dir;
  TSeqIndex seq(dir.File("s"), fmCreate);
  Append(seq, 0, 3);
  Append(seq, 1, 2);
  int32_t a, b;
  seq.GetFileRange(1, a, b);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 5);
  seq.GetFileRange(0, a, b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(seq.GetFileIndex(2), 0);
  EXPECT_EQ(seq.GetFileIndex(3), 1);
  EXPECT_EQ(seq.GetFileIndex(4), 1);
  // Asking for a file index past FilesCount raises the error of the start list, not a SeqIndex
  // error.
  EXPECT_EQ(ErrorOf([&] { seq.GetFileRange(2, a, b); }), "TDWordsList: List index out of bounds.");
}

TEST(SeqIndex, FilesWithoutTokensKeepTheirPlace) {
  // Files 0, 2 and 4 add no token; files 1 and 3 add 3 and 2. Each file
  // registers its start: explicitly, or by the first entry of a later file.
  struct Layout {
    const char* how;
    std::function<void(TSeqIndex&)> build;
  } layouts[] = {
      {"registered one by one",
       [](TSeqIndex& s) {
         s.AddFile(0);
         s.AddFile(1);
         Append(s, 1, 3);
         s.AddFile(2);
         s.AddFile(3);
         Append(s, 3, 2);
         s.AddFile(4);
       }},
      {"gaps filled by later entries",
       [](TSeqIndex& s) {
         Append(s, 1, 3);
         Append(s, 3, 2);
         s.AddFile(4);
       }},
  };
  for (const auto& layout : layouts) {
    TempDir dir;
    const std::string path = dir.File("s");
    {
      TSeqIndex seq(path, fmCreate);
      layout.build(seq);
      seq.Flush();
    }
    TSeqIndex seq(path, fmOpenReadWrite);  // and the same after reopening
    ASSERT_EQ(seq.FilesCount(), 5) << layout.how;
    // An empty file has a range with equal ends that sits where the next entry would go, so files
    // 0, 2 and 4 keep their order in the table.
    const std::pair<int32_t, int32_t> ranges[] = {{0, 0}, {0, 3}, {3, 3}, {3, 5}, {5, 5}};
    for (int32_t f = 0; f < 5; ++f) {
      int32_t a, b;
      seq.GetFileRange(f, a, b);
      EXPECT_EQ(std::make_pair(a, b), ranges[f]) << layout.how << " file " << f;
    }
    // A position maps to the file that holds it, never to an empty file whose start is the same
    // index.
    const int32_t fileOf[] = {1, 1, 1, 3, 3};
    for (int32_t p = 0; p < 5; ++p) EXPECT_EQ(seq.GetFileIndex(p), fileOf[p]) << p;
    EXPECT_EQ(seq.GetFileIndex(-1), -1);
  }
  // Without any start, a position belongs to no file.
  TempDir dir;
  TSeqIndex none(dir.File("n"), fmCreate);
  EXPECT_EQ(none.GetFileIndex(0), -1);
}

TEST(SeqIndex, MaxFilesLimit) {
  TempDir dir;
  TSeqIndex seq(dir.File("s"), fmCreate);
  // 4089 starts of 4 bytes fill the header: 28 + 4 * 4089 = 16384, the data start. A 4090th start
  // would overlap the entries.
  EXPECT_EQ(seq.MaxFiles(), 4089);
  const std::string limit = "SeqIndex: Max files limit reached.";
  // Registering far past the limit at once registers nothing.
  EXPECT_EQ(ErrorOf([&] { seq.AddFile(5000); }), limit);
  EXPECT_EQ(seq.FilesCount(), 0);
  for (int32_t f = 0; f < 4089; ++f) Append(seq, f, 1);
  EXPECT_EQ(seq.FilesCount(), 4089);
  EXPECT_EQ(ErrorOf([&] { Append(seq, 4089, 1); }), limit);
  EXPECT_EQ(ErrorOf([&] { seq.AddFile(4089); }), limit);
  EXPECT_EQ(seq.Count(), 4089);  // nothing appended
  EXPECT_EQ(seq.FilesCount(), 4089);
  // The limit stops only new files: appending to file 4088 adds no start.
  Append(seq, 4088, 1);  // the last file still grows
  EXPECT_EQ(seq.Count(), 4090);
  seq.Flush();
  TSeqIndex again(dir.File("s"), fmOpenReadWrite);
  EXPECT_EQ(again.FilesCount(), 4089);
  EXPECT_EQ(ReadAll(again), Expected(4090));
}

TEST(SeqIndex, DeleteFileMovesLaterEntriesDown) {
  for (bool flushedFirst : {false, true}) {
    TempDir dir;
    const std::string path = dir.File("s");
    auto seq = std::make_unique<TSeqIndex>(path, fmCreate);
    Append(*seq, 0, 3);
    Append(*seq, 1, 2);
    Append(*seq, 2, 4);
    if (flushedFirst) {
      seq->Flush();
      seq = std::make_unique<TSeqIndex>(path, fmOpenReadWrite);
    }
    // File 1 holds entries 3 and 4. The two entries are removed, former file 2 becomes file 1, and
    // its start drops from 5 to 3.
    seq->DeleteFile(1);
    EXPECT_EQ(seq->Count(), 7);
    EXPECT_EQ(seq->FilesCount(), 2);
    int32_t a, b;
    seq->GetFileRange(1, a, b);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(3, 7));
    std::vector<Entry> want = Expected(9);
    want.erase(want.begin() + 3, want.begin() + 5);
    EXPECT_EQ(ReadAll(*seq), want);
    // The file is shortened at once, without a Flush, to the header plus 7 entries.
    EXPECT_EQ(ReadBytes(path).size(), 16384u + 7 * 12);
    seq->DeleteFile(1);  // the last file
    EXPECT_EQ(seq->Count(), 3);
    EXPECT_EQ(ReadBytes(path).size(), 16384u + 3 * 12);
    seq->Flush();
    TSeqIndex again(path, fmOpenReadWrite);
    EXPECT_EQ(ReadAll(again), Expected(3));
    EXPECT_EQ(again.FilesCount(), 1);
  }
  // A large file removed from the front: the copy runs in several blocks.
  TempDir dir;
  TSeqIndex seq(dir.File("s"), fmCreate);
  Append(seq, 0, 100);
  Append(seq, 1, 20000);
  // Deleting 100 entries from the front moves 20000 entries down, more than one 512-entry window.
  seq.DeleteFile(0);
  std::vector<Entry> want = Expected(20100);
  want.erase(want.begin(), want.begin() + 100);
  EXPECT_EQ(ReadAll(seq), want);
  // The former file 1 is now file 0.
  EXPECT_EQ(seq.GetFileIndex(0), 0);
}

TEST(SeqIndex, EntriesPastTwoGigabytes) {
  // 180,000,000 positions put the last entries beyond 2^31 bytes: offsets
  // must be computed in 64 bits. The file is sparse.
  TempDir dir;
  const std::string path = dir.File("s");
  // The last entry starts at 16384 + 12 * 179999999 = 2160004372 bytes, above 2^31 = 2147483648,
  // so a 32-bit offset would wrap.
  const int32_t count = 180000000;
  { TSeqIndex seq(path, fmCreate); }
  {
    platform::File f;
    ASSERT_TRUE(f.Open(path, platform::OpenMode::ReadWrite));
    // Truncate extends the file with zeros, so every entry but the one written below reads as
    // zero.
    ASSERT_TRUE(f.Truncate(16384 + int64_t{12} * count));
    ASSERT_EQ(f.WriteAt(16, &count, 4), 4);
    const int32_t oneFile[2] = {1, 0};  // entries belong to a file
    ASSERT_EQ(f.WriteAt(24, oneFile, 8), 8);
    const int32_t last[3] = {77, 88, 99};
    ASSERT_EQ(f.WriteAt(16384 + int64_t{12} * (count - 1), last, 12), 12);
  }
  {
    TSeqIndex seq(path, fmOpenReadWrite);
    // The last entry is read from the hand-written bytes at its 64-bit offset.
    EXPECT_EQ(seq.GetTokenID(count - 1), 77);
    EXPECT_EQ(seq.GetFilePos(count - 1), 88);
    EXPECT_EQ(seq.GetTokenID(0), 0);
    seq.AddEntry(5, 0, 6, 7);
    seq.Flush();
  }
  // The entry added after reopening goes at index count, one 12-byte slot past the old end.
  EXPECT_EQ(std::filesystem::file_size(path), 16384 + uint64_t{12} * (count + 1));
  TSeqIndex seq(path, fmOpenReadWrite);
  EXPECT_EQ(seq.Count(), count + 1);
  EXPECT_EQ(seq.GetLineNo(count), 7);
  EXPECT_EQ(seq.GetLineNo(count - 1), 99);
}

TEST(SeqIndex, PositionsOutsideTheFileRaise) {
  TempDir dir;
  TSeqIndex seq(dir.File("s"), fmCreate);
  Append(seq, 0, 3);
  EXPECT_THROW(seq.GetTokenID(3), EError);
  EXPECT_THROW(seq.GetLineNo(-1), EError);
  EXPECT_EQ(seq.GetTokenID(2), EntryOf(2).token);
}

TEST(SeqIndex, DamagedFilesRaiseTheirError) {
  TempDir dir;
  const std::string path = dir.File("SEQ_IDX.tmp");
  {
    TSeqIndex seq(path, fmCreate);
    Append(seq, 0, 5);
    Append(seq, 1, 5);
    seq.Flush();
  }
  const std::string good = ReadBytes(path);
  const std::string damaged = "SeqIndex: The file \"" + path + "\" is damaged";
  const std::string type = "SeqIndex: Invalid file type. The file \"" + path + "\" is not";
  const std::string version = "SeqIndex: Invalid version. The file \"" + path + "\" holds";
  // Each case changes one field of a good two-file, ten-entry index at its byte offset: 16 count,
  // 12 data start, 24 file count, 28 and 32 the starts of files 0 and 1. Each case expects the
  // message prefix for its kind of damage.
  const std::vector<DamageCase> cases = {
      {"wrong magic", [](std::string& f) { f[0] = 'P'; }, type},
      {"shorter than the magic", [](std::string& f) { f.resize(3); }, type},
      {"empty", [](std::string& f) { f.clear(); }, damaged + " (it is empty)"},
      {"minor version 1", [](std::string& f) { f[10] = 1; }, version},
      {"major version 2", [](std::string& f) { f[8] = 2; }, version},
      {"truncated header", [](std::string& f) { f.resize(20); }, damaged},
      {"truncated entries", [](std::string& f) { f.resize(f.size() - 1); }, damaged},
      {"truncated file starts", [](std::string& f) { f.resize(30); }, damaged},
      {"count past the end", [](std::string& f) { PutInt32At(f, 16, 11); }, damaged},
      {"negative count", [](std::string& f) { PutInt32At(f, 16, -1); }, damaged},
      {"huge count", [](std::string& f) { PutInt32At(f, 16, 0x7FFFFFFF); }, damaged},
      {"data start past the end", [](std::string& f) { PutInt32At(f, 12, 1 << 30); }, damaged},
      {"data start in the header", [](std::string& f) { PutInt32At(f, 12, 8); }, damaged},
      {"file count past the data start", [](std::string& f) { PutInt32At(f, 24, 4090); }, damaged},
      {"negative file count", [](std::string& f) { PutInt32At(f, 24, -3); }, damaged},
      {"file starts out of order", [](std::string& f) { PutInt32At(f, 28, 7); }, damaged},
      {"file start past the entries", [](std::string& f) { PutInt32At(f, 32, 11); }, damaged},
  };
  // Opening with fmOpenReadWrite is the action that must raise each case's error.
  ExpectDamageErrors(path, good, cases, [&] { TSeqIndex seq(path, fmOpenReadWrite); });
  TSeqIndex seq(path, fmOpenReadWrite);
  // After the damage cases, the file at path opens again and reads back all ten entries.
  EXPECT_EQ(ReadAll(seq), Expected(10));
}

}  // namespace
}  // namespace tessary
