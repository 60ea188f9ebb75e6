// The sketch of a two-pass count: how often each key was seen, to three at
// the most, in a small fraction of the memory of exact counts, so that the
// second pass counts exactly only the keys that can reach the minimum
// frequency. The sketch knows keys only by their 64-bit hash. Its memory is
// asked for when it is made (ENotEnoughMemory) and counted as held while it
// lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessary::colloclist {

// At least how often each key was added, saturating at 3, in 2-bit cells:
// a small fraction of the memory of exact counts. A key's three cells share
// one 64-byte line, so that a count costs one cache miss, and a count raises
// only the lowest of them, so that other keys seldom raise all three. A key's
// estimate is never below its true count (capped at 3); it is above it only
// when other keys happened to fill all its cells.
//
// The sketch can also keep one bit for each of the first AMarkedAdds adds,
// numbered from 0 in the order they come: set when the key's estimate was at
// least 1 before that add, so that the add is at least the key's second. A
// second pass over the same adds then knows those keys reach an estimate of 2
// by reading the bits in order, without looking up the sketch's line.
class TKeySketch {
 public:
  static constexpr int kMaxEstimate = 3;
  // The estimate a marked add's key reaches at least.
  static constexpr int kMarkedEstimate = 2;
  static constexpr uint64_t kUnnumbered = ~uint64_t{0};
  // About four cells for each of AExpectedKeys keys.
  explicit TKeySketch(uint64_t AExpectedKeys, uint64_t AMarkedAdds = 0);
  // The memory a sketch of AExpectedKeys keys takes.
  static uint64_t BytesFor(uint64_t AExpectedKeys);
  ~TKeySketch();
  TKeySketch(const TKeySketch&) = delete;
  TKeySketch& operator=(const TKeySketch&) = delete;
  // AHash: the key's KeyHash64; ANumber: the add's number for its mark. The
  // count may wait in a short queue while its line is fetched; Estimate,
  // Flush and Repeated count what waits first.
  void Add(uint64_t AHash, uint64_t ANumber = kUnnumbered);
  int Estimate(uint64_t AHash);
  // Add ANumber was marked (false past the marked adds).
  bool Repeated(uint64_t ANumber) {
    if (FQueueCount != 0) Flush();
    return ANumber < FMarkedAdds && ((FMarks[ANumber >> 6] >> (ANumber & 63)) & 1u);
  }
  void Prefetch(uint64_t AHash) const {
    if (FReached) {
      __builtin_prefetch(&FReached[LineOf(AHash) * kReachedWords]);
    } else {
      __builtin_prefetch(&FLines[LineOf(AHash)]);
    }
  }
  void Flush();
  // Raises the key's estimate to the cap.
  void Saturate(uint64_t AHash);
  // Once the adds are over: keeps of each cell only whether it reached
  // AMin, in half the memory. Then only Reaches (and Repeated) may be asked.
  void KeepReached(int AMin);
  // The key's estimate reached the AMin of KeepReached.
  bool Reaches(uint64_t AHash) const;
  size_t Bytes() const {
    return FLineCount * (FReached ? kReachedWords * sizeof(uint64_t) : sizeof(TLine)) +
           MarkBytes(FMarkedAdds);
  }

 private:
  struct alignas(64) TLine {
    uint64_t Cells[8];
  };
  size_t LineOf(uint64_t AHash) const { return static_cast<size_t>(AHash & FLineMask); }
  static size_t MarkBytes(uint64_t AAdds) { return (AAdds + 63) / 64 * sizeof(uint64_t); }
  void Count(uint64_t AHash, uint64_t ANumber);

  static constexpr uint32_t kQueued = 16;  // a power of two
  // Gives back memory of MapLarge, the lines' or the marks'.
  struct TUnmap {
    size_t Bytes;
    void operator()(void* AMemory) const noexcept;
  };
  std::unique_ptr<TLine[], TUnmap> FLines;
  // After KeepReached: a bit for each cell, kReachedWords words a line.
  static constexpr size_t kReachedWords = 4;
  std::unique_ptr<uint64_t[], TUnmap> FReached;
  size_t FLineCount = 0;
  uint64_t FLineMask = 0;
  std::unique_ptr<uint64_t[], TUnmap> FMarks;
  uint64_t FMarkedAdds = 0;
  uint64_t FQueue[kQueued] = {};
  uint64_t FQueuedNumbers[kQueued] = {};
  uint32_t FQueueFirst = 0;
  uint32_t FQueueCount = 0;
};

inline void TKeySketch::Add(uint64_t AHash, uint64_t ANumber) {
  if (FQueueCount == kQueued) {
    Count(FQueue[FQueueFirst], FQueuedNumbers[FQueueFirst]);
    FQueueFirst = (FQueueFirst + 1) % kQueued;
    --FQueueCount;
  }
  Prefetch(AHash);
  const uint32_t at = (FQueueFirst + FQueueCount) % kQueued;
  FQueue[at] = AHash;
  FQueuedNumbers[at] = ANumber;
  ++FQueueCount;
}

}  // namespace tessary::colloclist
