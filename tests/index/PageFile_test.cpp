/*
 * Checks TPageIndex, a file of 32-byte pages whose first 8 pages (256 bytes) are a header. Data
 * lives in chains of 1-page or 8-page extents, each with an 8-byte header holding its type, size
 * and next link, so extents carry 24 or 248 bytes of data. Freed chains join a free chain that
 * later writes of the same extent size reuse in chain order, and Compact cuts free extents that
 * end the file and relinks the rest by page. TChunkStream writes and reads a chain as a stream on
 * top of WriteExtent and ReadChain. The damage tests corrupt header fields and extent links and
 * expect the open or the read to fail.
 */
#include "index/PageFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
using test::Extent;
using test::ExtentAt;
using test::FreeChainOnDisk;
using test::Pattern;
using test::PutInt32At;
using test::ReadBytes;
using test::TempDir;
using test::TestIndex;
using test::WriteBytes;

// ---- page file -----------------------------------------------------------------------

TEST(PageIndex, NewFileHeaderAndReopen) {
  TempDir dir;
  const std::string path = dir.File("PAGE_IDX.tmp");
  {
    TPageIndex pages(path, fmCreate);
    // An empty file is exactly the header, and a new file stores -1 in the pair table field.
    EXPECT_EQ(pages.FileSize(), 256);
    EXPECT_EQ(pages.FirstPOSPairsPage(), -1);
  }
  const std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 256u);
  std::string expected(256, '\0');
  std::memcpy(expected.data(), "P\0I\0N\0D\0\x01\0\x01\0\x08\0\0\0", 16);
  // Offset 28 is the pair table field; everything else is compared against the fixed header bytes.
  PutInt32At(expected, 28, -1);
  EXPECT_EQ(bytes, expected);

  int32_t first = 0, last = 0;
  {
    TPageIndex pages(path, fmOpenReadWrite);
    // 30 bytes exceed one 1-page extent, so they take an 8-page extent at 8; the 10 bytes take
    // page 16 and the 5 bytes take page 17, which is freed, so both ends of the free chain are 17.
    pages.WriteChain(etWords, Pattern(30).data(), 30, first, last);
    pages.WriteChain(etPOSPairs, Pattern(10).data(), 10, first, last);
    pages.SetFirstWordsPage(8);
    pages.SetFirstPOSPairsPage(16);
    int32_t a, b;
    pages.WriteChain(etPositions, Pattern(5).data(), 5, a, b);
    pages.FreeChain(a);
    pages.Flush();
  }
  TPageIndex again(path, fmOpenReadWrite);
  EXPECT_EQ(again.DataStart(), 8);
  EXPECT_EQ(again.FirstWordsPage(), 8);
  EXPECT_EQ(again.FirstPOSPairsPage(), 16);
  EXPECT_EQ(again.FirstFreePage(), 17);
  EXPECT_EQ(again.LastFreePage(), 17);

  // A file of version 1.0 has no pair table field.
  std::string old = ReadBytes(path);
  // Byte 10 is the minor version; at 1.0 the pair table field is not read and reports 0.
  old[10] = 0;
  WriteBytes(path, old);
  TPageIndex v10(path, fmOpenReadWrite);
  EXPECT_EQ(v10.FirstPOSPairsPage(), 0);
  EXPECT_EQ(v10.FirstWordsPage(), 8);
}

// One page holds 24 bytes (32 minus the 8-byte header) and eight pages hold 248. Up to 24 bytes
// take one page and up to 248 take eight. Longer data fills 8-page extents and sizes the last by
// the remainder: 272 leaves 24 for a 1-page tail, 273 leaves 25 for an 8-page tail, and 600 leaves
// 104.
TEST(PageIndex, WriteChainBuildsExtentsByteForByte) {
  struct Case {
    int32_t length;
    std::vector<std::pair<int, int>> extents;  // (size in pages, bytes of data)
  } cases[] = {
      {1, {{1, 1}}},
      {24, {{1, 24}}},
      {25, {{8, 25}}},
      {248, {{8, 248}}},
      {272, {{8, 248}, {1, 24}}},
      {273, {{8, 248}, {8, 25}}},
      {600, {{8, 248}, {8, 248}, {8, 104}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("p");
    const std::string src = Pattern(static_cast<size_t>(c.length));
    int32_t first = -1, last = -1;
    {
      TPageIndex pages(path, fmCreate);
      pages.WriteChain(etWords, src.data(), c.length, first, last);
      // ChainSize counts the data room of every extent, size*32-8, not the length that was
      // written.
      EXPECT_EQ(pages.ChainSize(first),
                std::accumulate(c.extents.begin(), c.extents.end(), 0,
                                [](int s, auto e) { return s + e.first * 32 - 8; }));
      std::string back(static_cast<size_t>(c.length) + 10, '\0');
      // ReadChain stops at the smaller of the chain's room and the buffer, so bytes past the data
      // come back as the zero padding.
      EXPECT_EQ(pages.ReadChain(first, back.data(), static_cast<int32_t>(back.size())),
                std::min(pages.ChainSize(first), static_cast<int32_t>(back.size())));
      EXPECT_EQ(back.substr(0, src.size()), src);
      EXPECT_EQ(pages.ReadChain(first, back.data(), 7), 7);
      pages.Flush();
    }
    const std::string file = ReadBytes(path);
    int32_t page = 8;
    size_t used = 0;
    EXPECT_EQ(first, 8) << c.length;
    for (size_t i = 0; i < c.extents.size(); ++i) {
      const auto [size, n] = c.extents[i];
      const Extent e = ExtentAt(file, page);
      EXPECT_EQ(e.type, etWords);
      EXPECT_EQ(e.size, size) << c.length << " extent " << i;
      // A fresh file lays the extents back to back, so each next link is page plus size, and the
      // last extent links to 0.
      const int32_t next = i + 1 < c.extents.size() ? page + size : 0;
      EXPECT_EQ(e.next, next) << c.length << " extent " << i;
      EXPECT_EQ(e.data.substr(0, static_cast<size_t>(n)), src.substr(used, static_cast<size_t>(n)));
      EXPECT_EQ(e.data.substr(static_cast<size_t>(n)),
                std::string(static_cast<size_t>(size * 32 - 8 - n), '\0'));
      // Bytes 2 and 3 of every extent header are written as zero.
      EXPECT_EQ(file[static_cast<size_t>(page) * 32 + 2], 0);
      EXPECT_EQ(file[static_cast<size_t>(page) * 32 + 3], 0);
      if (i + 1 == c.extents.size()) {
        EXPECT_EQ(last, page);
      }
      used += static_cast<size_t>(n);
      page += size;
    }
    // The file ends right after the last extent, with no slack pages.
    EXPECT_EQ(file.size(), static_cast<size_t>(page) * 32) << c.length;
  }
}

TEST(PageIndex, FreedExtentsAreReusedForTheSameSizeInChainOrder) {
  TempDir dir;
  const std::string path = dir.File("p");
  TPageIndex pages(path, fmCreate);
  int32_t a1, a2, b1, b2, c1, c2;
  pages.WriteChain(etPositions, Pattern(400).data(), 400, a1, a2);  // 8-page at 8 and 16
  pages.WriteChain(etPositions, Pattern(20).data(), 20, b1, b2);    // 1-page at 24
  pages.WriteChain(etPositions, Pattern(20).data(), 20, c1, c2);    // 1-page at 25
  ASSERT_EQ((std::vector<int32_t>{a1, a2, b1, c1}), (std::vector<int32_t>{8, 16, 24, 25}));
  // The free chain takes chains in the order they are freed and a chain's extents in their own
  // order, giving 25 first and then 8 and 16.
  pages.FreeChain(c1);
  pages.FreeChain(a1);
  pages.Flush();
  EXPECT_EQ(FreeChainOnDisk(ReadBytes(path)),
            (std::vector<std::pair<int32_t, int>>{{25, 1}, {8, 8}, {16, 8}}));
  EXPECT_EQ(pages.FirstFreePage(), 25);
  EXPECT_EQ(pages.LastFreePage(), 16);

  const uint8_t buf[248] = {7};
  // Two 8-page requests take 8 and 16 in chain order; the free chain on disk
  // is relinked around them.
  EXPECT_EQ(pages.WriteExtent(etPositions, 8, 0, buf), 8);
  pages.Flush();
  EXPECT_EQ(FreeChainOnDisk(ReadBytes(path)),
            (std::vector<std::pair<int32_t, int>>{{25, 1}, {16, 8}}));
  EXPECT_EQ(pages.WriteExtent(etPositions, 8, 8, buf), 16);
  // Taking 16 off the chain's end makes 25 the last free extent.
  EXPECT_EQ(pages.LastFreePage(), 25);
  // No free 8-page extent is left: a new one at the end.
  EXPECT_EQ(pages.WriteExtent(etPositions, 8, 0, buf), 26);
  EXPECT_EQ(pages.WriteExtent(etPositions, 1, 0, buf), 25);  // the freed 1-page extent
  EXPECT_EQ(pages.FirstFreePage(), 0);
  EXPECT_EQ(pages.LastFreePage(), 0);
  EXPECT_EQ(pages.WriteExtent(etPositions, 1, 0, buf), 34);  // nothing free: the end
  pages.Flush();
  EXPECT_EQ(ReadBytes(path).size(), 35u * 32);
  EXPECT_TRUE(FreeChainOnDisk(ReadBytes(path)).empty());
  // The new extent at 16 follows 8 on disk.
  EXPECT_EQ(ExtentAt(ReadBytes(path), 8).next, 16);
}

TEST(PageIndex, ReopenedFreeChainGivesTheSameReuseAndTheSameFile) {
  // The same operations on one file kept open and on one reopened in between
  // must leave identical files.
  auto run = [](const std::string& path, bool reopen) {
    auto pages = std::make_unique<TPageIndex>(path, fmCreate);
    std::vector<int32_t> firsts;
    for (int32_t len : {600, 20, 300, 10, 24, 249}) {
      int32_t f, l;
      // The second Pattern argument varies the bytes per length, so each chain's contents differ.
      pages->WriteChain(etPositions, Pattern(static_cast<size_t>(len), len).data(), len, f, l);
      firsts.push_back(f);
    }
    for (int i : {4, 0, 3, 2}) pages->FreeChain(firsts[static_cast<size_t>(i)]);
    pages->Flush();
    if (reopen) {
      pages.reset();
      pages = std::make_unique<TPageIndex>(path, fmOpenReadWrite);
    }
    std::vector<int32_t> got;
    for (int32_t len : {5, 300, 30, 24, 700}) {
      int32_t f, l;
      pages->WriteChain(etWords, Pattern(static_cast<size_t>(len)).data(), len, f, l);
      got.push_back(f);
    }
    pages->Flush();
    return got;
  };
  TempDir dir;
  const std::vector<int32_t> kept = run(dir.File("kept"), false);
  const std::vector<int32_t> reopened = run(dir.File("reopened"), true);
  EXPECT_EQ(kept, reopened);
  EXPECT_EQ(ReadBytes(dir.File("kept")), ReadBytes(dir.File("reopened")));
  // The 1-page extent freed first (the chain of 24 bytes at 50) came back first.
  EXPECT_EQ(kept[0], 50);
}

TEST(PageIndex, CompactCutsTheTailAndRelinksByPage) {
  TempDir dir;
  const std::string path = dir.File("p");
  TPageIndex pages(path, fmCreate);
  std::vector<int32_t> at;
  // 248 bytes fill one 8-page extent and 10 bytes one 1-page extent, which gives the starting
  // pages asserted next.
  for (int32_t len : {248, 10, 248, 10, 248, 10}) {
    int32_t f, l;
    pages.WriteChain(etPositions, Pattern(static_cast<size_t>(len)).data(), len, f, l);
    at.push_back(f);
  }
  ASSERT_EQ(at, (std::vector<int32_t>{8, 16, 17, 25, 26, 34}));
  // Frees 26, 16, 34 and 25; at Compact 34 ends the 35-page file, and once it is cut 26..33 ends
  // it, then 25, leaving 25 pages.
  for (int i : {4, 1, 5, 3}) pages.FreeChain(at[static_cast<size_t>(i)]);
  pages.Compact();
  pages.Flush();
  const std::string file = ReadBytes(path);
  // 34 ends the file, then 26, then 25; 16 does not, and stays free.
  EXPECT_EQ(file.size(), 25u * 32);
  EXPECT_EQ(FreeChainOnDisk(file), (std::vector<std::pair<int32_t, int>>{{16, 1}}));
  EXPECT_EQ(pages.FirstFreePage(), 16);
  EXPECT_EQ(pages.LastFreePage(), 16);
  int32_t f, l;
  pages.WriteChain(etPositions, "x", 1, f, l);
  EXPECT_EQ(f, 16);
  pages.WriteChain(etPositions, "x", 1, f, l);
  // The file now ends at page 25, so with 16 taken the next 1-page extent goes there.
  EXPECT_EQ(f, 25);  // the new end

  // Free extents that do not end the file are relinked in ascending order.
  TPageIndex other(dir.File("q"), fmCreate);
  at.clear();
  for (int32_t len : {10, 10, 10, 10}) {
    // Ten bytes each take pages 8, 9, 10 and 11; 10 is freed before 8, yet after Compact the chain
    // runs 8 then 10.
    other.WriteChain(etPositions, "abcdefghij", len, f, l);
    at.push_back(f);
  }
  for (int i : {2, 0}) other.FreeChain(at[static_cast<size_t>(i)]);
  other.Compact();
  other.Flush();
  EXPECT_EQ(FreeChainOnDisk(ReadBytes(dir.File("q"))),
            (std::vector<std::pair<int32_t, int>>{{8, 1}, {10, 1}}));
  // Everything free at the end: the free chain empties.
  other.FreeChain(at[3]);
  // Page 11 ends the file, and after it is cut 10, 9 and 8 follow in turn, so the file is back to
  // its header.
  other.FreeChain(at[1]);
  other.Compact();
  other.Flush();
  EXPECT_EQ(ReadBytes(dir.File("q")).size(), 256u);
  EXPECT_EQ(other.FirstFreePage(), 0);
  EXPECT_EQ(other.LastFreePage(), 0);
}

TEST(PageIndex, LinksSetInExtentsFarBehindReachTheFile) {
  // Posting lists grow side by side: each new extent is linked from its
  // list's previous one, far behind the end of the file once the file has
  // grown, and more links than are held in memory at once. A read in
  // between, frees, and a compaction that cuts extents with links set must
  // all see the links, and so must the file when it is opened again.
  constexpr int kChains = 700, kExtents = 100;
  TempDir dir;
  const std::string path = dir.File("p");
  std::vector<std::vector<int32_t>> pages(kChains);
  // Each 24-byte piece fills a 1-page extent exactly and differs per chain and extent, so a wrong
  // link shows up as wrong data.
  auto data = [](int c, int k) { return Pattern(24, c * kExtents + k + 1); };
  auto expected = [&](int c, int n) {
    std::string all;
    for (int k = 0; k < n; ++k) all += data(c, k);
    return all;
  };
  auto read = [](TPageIndex& p, int32_t first, size_t size) {
    std::string got(size + 24, '\0');
    got.resize(static_cast<size_t>(p.ReadChain(first, got.data(), static_cast<int32_t>(got.size()))));
    return got;
  };
  const std::vector<int> kFreed = {kChains - 1, 500, 250, 10};
  {
    TPageIndex file(path, fmCreate);
    for (int k = 0; k < kExtents; ++k) {
      for (int c = 0; c < kChains; ++c) {
        // Extents are written round-robin, so extent k of chain c sits at page 8 + k*700 + c, and
        // each link is set in an extent written 700 pages earlier.
        const int32_t last = k == 0 ? 0 : pages[static_cast<size_t>(c)].back();
        pages[static_cast<size_t>(c)].push_back(
            file.WriteExtent(etPositions, 1, last, data(c, k).data()));
      }
      if (k == kExtents / 2) {
        EXPECT_EQ(read(file, pages[3][0], 24 * (k + 1)), expected(3, k + 1));
      }
    }
    // Some chains are freed, the last one among them, whose extents end the
    // file.
    for (const int c : kFreed) file.FreeChain(pages[static_cast<size_t>(c)][0]);
    file.Compact();
    file.Flush();
    // After compaction the file ends with the last extent of chain 698.
    EXPECT_EQ(file.FileSize(), (int64_t{pages[kChains - 2].back()} + 1) * 32);
  }
  EXPECT_EQ(ReadBytes(path).size(), (static_cast<size_t>(pages[kChains - 2].back()) + 1) * 32);
  TPageIndex file(path, fmOpenReadWrite);
  for (int c = 0; c < kChains; ++c) {
    if (std::count(kFreed.begin(), kFreed.end(), c) > 0) continue;
    // A read bounded at the written length returns exactly the 100 pieces, so every link survived
    // the reopen.
    ASSERT_EQ(read(file, pages[static_cast<size_t>(c)][0], 24 * kExtents), expected(c, kExtents))
        << "chain " << c;
  }
  // The freed extents left in the file are chained in ascending order.
  const auto free = FreeChainOnDisk(ReadBytes(path));
  ASSERT_FALSE(free.empty());
  EXPECT_TRUE(std::is_sorted(free.begin(), free.end()));
  // The last extent, chain 699's, was cut.
  EXPECT_EQ(free.size(), kFreed.size() * kExtents - 1);
}

TEST(ChunkStream, WritesAndReadsChainsOfAnySize) {
  struct Case {
    int32_t length;
    std::vector<int> sizes;
  } cases[] = {
      {10, {1}}, {24, {1}}, {25, {8}}, {248, {8}}, {249, {8, 1}}, {600, {8, 8, 8}}, {100000, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TPageIndex pages(dir.File("p"), fmCreate);
    const std::string src = Pattern(static_cast<size_t>(c.length), c.length);
    int32_t start;
    {
      auto w = TChunkStream::CreateWrite(pages, etWords);
      // Writes of uneven sizes cross the buffer edge in every way.
      size_t at = 0;
      // The step runs 1, 4, 13, 40 and so on modulo 517, so write sizes vary and cross the buffer
      // edge at different offsets.
      for (size_t step = 1; at < src.size(); step = step * 3 % 517 + 1) {
        const size_t n = std::min(step, src.size() - at);
        EXPECT_EQ(w->Write(src.data() + at, static_cast<int64_t>(n)), static_cast<int64_t>(n));
        at += n;
      }
      // A Seek of 0 from Current reports the position, which equals the bytes written so far.
      EXPECT_EQ(w->Seek(0, platform::SeekOrigin::Current), c.length);
      // Finish writes the buffered tail as the last extent; StartPage is only asserted after it.
      w->Finish();
      start = w->StartPage();
    }
    EXPECT_EQ(start, 8);
    if (!c.sizes.empty()) {
      pages.Flush();
      const std::string file = ReadBytes(dir.File("p"));
      std::vector<int> sizes;
      for (int32_t page = start; page != 0; page = ExtentAt(file, page).next) {
        EXPECT_EQ(ExtentAt(file, page).type, etWords);
        sizes.push_back(ExtentAt(file, page).size);
      }
      EXPECT_EQ(sizes, c.sizes) << c.length;
    }
    auto r = TChunkStream::CreateRead(pages, start);
    std::string back;
    char buf[333];
    // Read returns 0 at the end of the chain; the total includes the zero padding of the last
    // extent, so it equals ChainSize.
    for (int64_t n; (n = r->Read(buf, sizeof buf)) > 0;) back.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(back.substr(0, src.size()), src) << c.length;
    EXPECT_EQ(static_cast<int32_t>(back.size()), pages.ChainSize(start));
    // Rewinding a read stream starts over.
    EXPECT_EQ(r->Seek(0, platform::SeekOrigin::Beginning), 0);
    char first[5];
    EXPECT_EQ(r->Read(first, 5), 5);
    EXPECT_EQ(std::string(first, 5), src.substr(0, 5));
  }
}

TEST(ChunkStream, DestructorWritesThePendingExtent) {
  TempDir dir;
  TPageIndex pages(dir.File("p"), fmCreate);
  int32_t start;
  {
    auto w = TChunkStream::CreateWrite(pages, etPOSPairs);
    // Ten bytes stay in the stream's buffer, so no extent exists and StartPage is still 0.
    w->Write("0123456789", 10);
    start = w->StartPage();
    EXPECT_EQ(start, 0);  // nothing written yet
    w.reset();
  }
  // The chain exists: one 1-page extent at the end of the file.
  EXPECT_EQ(pages.FileSize(), 288);
  auto r = TChunkStream::CreateRead(pages, 8);
  char buf[30];
  // The read returns the full 24-byte room of the extent, padding included.
  EXPECT_EQ(r->Read(buf, 30), 24);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
}

TEST(ChunkStream, RewindingAWriteStreamFreesItsExtents) {
  TempDir dir;
  TPageIndex pages(dir.File("p"), fmCreate);
  auto w = TChunkStream::CreateWrite(pages, etWords);
  const std::string first = Pattern(600);
  // 600 bytes fill two 248-byte extents at 8 and 16, and the remaining 104 stay buffered.
  w->Write(first.data(), 600);  // two 8-page extents written, the rest buffered
  EXPECT_EQ(w->StartPage(), 8);
  // Rewinding to 0 frees both extents onto the free chain and forgets the start page.
  EXPECT_EQ(w->Seek(0, platform::SeekOrigin::Beginning), 0);
  EXPECT_EQ(w->StartPage(), 0);
  EXPECT_EQ(pages.FirstFreePage(), 8);
  EXPECT_EQ(pages.LastFreePage(), 16);
  w->Write("abc", 3);
  w->Finish();
  // The new chain is a 1-page extent at the end: no 1-page extent was free.
  EXPECT_EQ(w->StartPage(), 24);
  EXPECT_EQ(pages.FirstFreePage(), 8);
}

// A write stream cannot read or seek backwards, and a read stream cannot write or seek anywhere
// but back to its start.
TEST(ChunkStream, UnsupportedOperationsRaise) {
  TempDir dir;
  TPageIndex pages(dir.File("p"), fmCreate);
  auto w = TChunkStream::CreateWrite(pages, etWords);
  auto r = TChunkStream::CreateRead(pages, 0);
  char c;
  const std::string message = "TChunkStream: Operation not supported.";
  EXPECT_EQ(ErrorOf([&] { w->Read(&c, 1); }), message);
  EXPECT_EQ(ErrorOf([&] { r->Write(&c, 1); }), message);
  EXPECT_EQ(ErrorOf([&] { r->Seek(1, platform::SeekOrigin::Beginning); }), message);
  EXPECT_EQ(ErrorOf([&] { r->Seek(0, platform::SeekOrigin::End); }), message);
  EXPECT_EQ(ErrorOf([&] { w->Seek(-1, platform::SeekOrigin::Current); }), message);
  // A read stream on page 0 reads nothing.
  EXPECT_EQ(r->Read(&c, 1), 0);  // an empty chain
}

// ---- damaged page files ----------------------------------------------------------------

// A page file with a token table of two extents (8, 16), a pair table (17)
// and a free chain of two extents (18 and 26).
std::string GoodPageFile(const TempDir& dir) {
  const std::string path = dir.File("good");
  TPageIndex pages(path, fmCreate);
  int32_t f, l;
  // 260 bytes take an 8-page extent at 8 and a 1-page tail at 16; the pair table then takes 17,
  // the 20 bytes 18 and the 100 bytes an 8-page extent at 19, 27 pages in all.
  pages.WriteChain(etWords, Pattern(260).data(), 260, f, l);
  pages.SetFirstWordsPage(f);
  pages.WriteChain(etPOSPairs, Pattern(8).data(), 8, f, l);
  pages.SetFirstPOSPairsPage(f);
  pages.WriteChain(etPositions, Pattern(20).data(), 20, f, l);
  pages.WriteChain(etPositions, Pattern(100).data(), 100, f, l);
  pages.FreeChain(18);
  pages.FreeChain(19);
  pages.Flush();
  return ReadBytes(path);
}

TEST(PageIndex, DamagedFilesRaiseTheirError) {
  TempDir dir;
  const std::string good = GoodPageFile(dir);
  ASSERT_EQ(FreeChainOnDisk(good), (std::vector<std::pair<int32_t, int>>{{18, 1}, {19, 8}}));
  const std::string path = dir.File("PAGE_IDX.tmp");
  // Messages quote the file path; the field offsets damaged below are 12 (data start), 16 and 20
  // (first and last free), 24 (token table) and 28 (pair table), and in an extent +1 (size) and +4
  // (next).
  const std::string damaged = "PageIndex: The file \"" + path + "\" is damaged";
  const std::string type = "PageIndex: Invalid file type. The file \"" + path + "\" is not";
  const std::string version = "PageIndex: Invalid version. The file \"" + path + "\" holds";
  const std::vector<DamageCase> cases = {
      {"wrong magic", [](std::string& f) { f[2] = 'X'; }, type},
      {"a sequence file", [](std::string& f) { f[0] = 'S'; }, type},
      {"shorter than the magic", [](std::string& f) { f.resize(5); }, type},
      {"empty", [](std::string& f) { f.clear(); }, damaged + " (it is empty)"},
      {"major version 2", [](std::string& f) { f[8] = 2; }, version},
      {"minor version 2", [](std::string& f) { f[10] = 2; }, version},
      {"truncated header", [](std::string& f) { f.resize(100); }, damaged},
      {"truncated extent", [](std::string& f) { f.resize(f.size() - 40); }, damaged},
      {"header cut short", [](std::string& f) { f.resize(10); }, damaged},
      {"data start past the end", [](std::string& f) { PutInt32At(f, 12, 5000); }, damaged},
      {"token table past the end", [](std::string& f) { PutInt32At(f, 24, 4000); }, damaged},
      {"token table in the header", [](std::string& f) { PutInt32At(f, 24, 3); }, damaged},
      {"pair table past the end", [](std::string& f) { PutInt32At(f, 28, 1 << 30); }, damaged},
      {"free chain past the end", [](std::string& f) { PutInt32At(f, 16, 999); }, damaged},
      {"free chain that loops", [](std::string& f) { PutInt32At(f, 19 * 32 + 4, 18); }, damaged},
      {"free chain that loops on itself", [](std::string& f) { PutInt32At(f, 18 * 32 + 4, 18); },
       damaged},
      {"free chain through a used extent", [](std::string& f) { PutInt32At(f, 18 * 32 + 4, 8); },
       damaged},
      {"last free extent wrong", [](std::string& f) { PutInt32At(f, 20, 18); }, damaged},
      {"free extent of bad size", [](std::string& f) { f[19 * 32 + 1] = 3; }, damaged},
      {"free extent past the end",
       [](std::string& f) {
         // Page 18 is made an 8-page extent while the file is cut to 19 pages, so it runs off the
         // end; it is also unlinked and made the last free extent, so only its size is wrong.
         f[18 * 32 + 1] = 8;
         f.resize(19 * 32);
         PutInt32At(f, 18 * 32 + 4, 0);
         PutInt32At(f, 20, 18);
       },
       damaged},
  };
  ExpectDamageErrors(path, good, cases, [&] { TPageIndex pages(path, fmOpenReadWrite); });
  // After the damage cases, opening the file at this path must succeed.
  EXPECT_NO_THROW(TPageIndex(path, fmOpenReadWrite));
  // The error for a missing file begins with the open failure and its path.
  EXPECT_EQ(ErrorOf([&] {
              TPageIndex(dir.File("missing"), fmOpenReadWrite);
            }).rfind("Cannot open file \"" + dir.File("missing") + "\".", 0),
            0u);
}

TEST(PageIndex, DamagedChainsRaiseWhenRead) {
  TempDir dir;
  std::string bytes = GoodPageFile(dir);
  const std::string path = dir.File("PAGE_IDX.tmp");
  // Page 16's next link now points back to 8, so the token table chain loops.
  PutInt32At(bytes, 16 * 32 + 4, 8);  // the token table's second extent leads back to the first
  WriteBytes(path, bytes);
  TPageIndex pages(path, fmOpenReadWrite);
  const std::string loops = "PageIndex: The file \"" + path + "\" is damaged (a chain loops).";
  EXPECT_EQ(ErrorOf([&] { pages.ChainSize(8); }), loops);
  // FreeChain walks the chain before changing it, so the loop is refused and the free chain still
  // starts at 18.
  EXPECT_EQ(ErrorOf([&] { pages.FreeChain(8); }), loops);
  EXPECT_EQ(pages.FirstFreePage(), 18);  // a refused free changes nothing
  EXPECT_EQ(ErrorOf([&] {
              auto r = TChunkStream::CreateRead(pages, 8);
              char buf[100];
              while (r->Read(buf, sizeof buf) > 0) {
              }
            }),
            loops);
  // A bounded read ends, whatever the chain.
  std::string buf(1000, '\0');
  // ReadChain stops at its length before it could notice the loop, so it fills the 1000 bytes.
  EXPECT_EQ(pages.ReadChain(8, buf.data(), 1000), 1000);
  // Chains into free space or outside the file.
  EXPECT_EQ(ErrorOf([&] { pages.ChainSize(18); }).rfind("PageIndex: The file", 0), 0u);
  EXPECT_EQ(ErrorOf([&] { pages.ReadChain(500, buf.data(), 10); }).rfind("PageIndex: The file", 0),
            0u);
}

}  // namespace
}  // namespace tessary
