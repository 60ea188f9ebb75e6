#include "colloc/KeySketch.h"

#include <algorithm>

#include "colloc/ListMemory.h"
#include "platform/LargeMemory.h"

namespace tessary::colloclist {

using platform::MapLarge;
using platform::UnmapLarge;

TKeySketch::~TKeySketch() { AddHeldMemory(-static_cast<int64_t>(Bytes())); }

void TKeySketch::TUnmap::operator()(void* AMemory) const noexcept {
  UnmapLarge(static_cast<std::byte*>(AMemory), Bytes);
}

uint64_t TKeySketch::BytesFor(uint64_t AExpectedKeys) {
  // 256 cells a line; lines a power of two, at least one.
  constexpr uint64_t kMaxLines = uint64_t{1} << 26;  // 4 GiB
  const uint64_t wanted = std::max<uint64_t>(1, AExpectedKeys * 4 / 256);
  uint64_t lines = 1;
  while (lines < wanted && lines < kMaxLines) lines <<= 1;
  return lines * sizeof(TLine);
}

TKeySketch::TKeySketch(uint64_t AExpectedKeys, uint64_t AMarkedAdds) {
  const uint64_t lines = BytesFor(AExpectedKeys) / sizeof(TLine);
  const size_t markBytes = AMarkedAdds ? MarkBytes(AMarkedAdds) : 0;
  ReserveMemory(lines * sizeof(TLine) + markBytes);
  // Every count reads a scattered line: the table goes on huge pages.
  FLines = std::unique_ptr<TLine[], TUnmap>(
      reinterpret_cast<TLine*>(MapLarge(lines * sizeof(TLine))),  // all 0
      TUnmap{lines * sizeof(TLine)});
  if (markBytes != 0) {
    FMarks = std::unique_ptr<uint64_t[], TUnmap>(reinterpret_cast<uint64_t*>(MapLarge(markBytes)),
                                                 TUnmap{markBytes});  // all 0
    FMarkedAdds = AMarkedAdds;
  }
  AddHeldMemory(static_cast<int64_t>(lines * sizeof(TLine) + markBytes));
  FLineCount = lines;
  FLineMask = lines - 1;
}

namespace {

// The three cells of a key in its line: 8-bit numbers from the hash's high
// bits, which the line number does not use.
inline void SketchCells(uint64_t AHash, unsigned (&ACells)[3]) {
  ACells[0] = static_cast<unsigned>(AHash >> 40) & 255u;
  ACells[1] = static_cast<unsigned>(AHash >> 48) & 255u;
  ACells[2] = static_cast<unsigned>(AHash >> 56) & 255u;
}

inline unsigned CellValue(const uint64_t* ALine, unsigned ACell) {
  return static_cast<unsigned>(ALine[ACell >> 5] >> ((ACell & 31u) * 2)) & 3u;
}

}  // namespace

void TKeySketch::Count(uint64_t AHash, uint64_t ANumber) {
  uint64_t* line = FLines[LineOf(AHash)].Cells;
  unsigned cells[3];
  SketchCells(AHash, cells);
  const unsigned low =
      std::min({CellValue(line, cells[0]), CellValue(line, cells[1]), CellValue(line, cells[2])});
  static_assert(kMarkedEstimate == 2, "a mark is set for an add after the key's first");
  if (low != 0 && ANumber < FMarkedAdds) FMarks[ANumber >> 6] |= uint64_t{1} << (ANumber & 63);
  if (low == kMaxEstimate) return;
  // Only the lowest cells rise (two places of a key may be one cell: it
  // rises once).
  for (int i = 0; i < 3; ++i) {
    if (CellValue(line, cells[i]) == low) {
      line[cells[i] >> 5] += uint64_t{1} << ((cells[i] & 31u) * 2);
    }
  }
}

void TKeySketch::Flush() {
  while (FQueueCount != 0) {
    Count(FQueue[FQueueFirst], FQueuedNumbers[FQueueFirst]);
    FQueueFirst = (FQueueFirst + 1) % kQueued;
    --FQueueCount;
  }
}

void TKeySketch::Saturate(uint64_t AHash) {
  Flush();
  uint64_t* line = FLines[LineOf(AHash)].Cells;
  unsigned cells[3];
  SketchCells(AHash, cells);
  for (unsigned c : cells) line[c >> 5] |= uint64_t{3} << ((c & 31u) * 2);
}

namespace {

// The 32 cells of a word of a line, a bit each: whether the cell holds at
// least AMin (0 to 3).
uint64_t CellsReaching(uint64_t ACells, int AMin) {
  constexpr uint64_t kLow = 0x5555555555555555ull;
  uint64_t x = AMin <= 0   ? kLow
               : AMin == 1 ? (ACells | (ACells >> 1)) & kLow
               : AMin == 2 ? (ACells >> 1) & kLow
                           : ACells & (ACells >> 1) & kLow;
  // The even bits, moved together into the low half.
  x = (x | (x >> 1)) & 0x3333333333333333ull;
  x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
  x = (x | (x >> 16)) & 0x00000000FFFFFFFFull;
  return x;
}

}  // namespace

void TKeySketch::KeepReached(int AMin) {
  Flush();
  if (FReached) return;
  const size_t lineBytes = FLineCount * sizeof(TLine);
  const size_t bytes = FLineCount * kReachedWords * sizeof(uint64_t);
  // The bits are asked for like the lines were, beside them for a while.
  ReserveMemory(bytes);
  // Cell c of a line becomes bit c of its kReachedWords words.
  FReached = std::unique_ptr<uint64_t[], TUnmap>(reinterpret_cast<uint64_t*>(MapLarge(bytes)),
                                                 TUnmap{bytes});
  AddHeldMemory(static_cast<int64_t>(bytes));
  static_assert(sizeof(TLine) == 2 * kReachedWords * sizeof(uint64_t));
  for (size_t l = 0; l < FLineCount; ++l) {
    const uint64_t* cells = FLines[l].Cells;
    uint64_t* bits = &FReached[l * kReachedWords];
    for (size_t w = 0; w < kReachedWords; ++w) {
      bits[w] = CellsReaching(cells[2 * w], AMin) | (CellsReaching(cells[2 * w + 1], AMin) << 32);
    }
  }
  FLines.reset();
  AddHeldMemory(-static_cast<int64_t>(lineBytes));
}

bool TKeySketch::Reaches(uint64_t AHash) const {
  const uint64_t* bits = &FReached[LineOf(AHash) * kReachedWords];
  unsigned cells[3];
  SketchCells(AHash, cells);
  bool all = true;
  for (unsigned c : cells) all = all && ((bits[c >> 6] >> (c & 63u)) & 1u);
  return all;
}

int TKeySketch::Estimate(uint64_t AHash) {
  Flush();
  const uint64_t* line = FLines[LineOf(AHash)].Cells;
  unsigned cells[3];
  SketchCells(AHash, cells);
  return static_cast<int>(
      std::min({CellValue(line, cells[0]), CellValue(line, cells[1]), CellValue(line, cells[2])}));
}

}  // namespace tessary::colloclist
