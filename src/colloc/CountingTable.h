// The counting table of a collocation list and the memory it counts in.
//
// A key (a record's words and tags) falls into one of kBucketCount buckets
// by CollocHash; inside its bucket a small open-addressing table finds it by
// a second, strong hash (KeyHash). The records live in a TRecordArena that
// names each by a 32-bit reference; the buckets' slot arrays come from a
// TSlotPool. Both take memory in large blocks, each asked for first (see
// colloc/ListMemory). The look-ups a count makes for every window are inline
// here, so that they stay in the counting loops.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "colloc/CollocationRecord.h"

namespace tessary {

namespace colloclist {

// Buckets of the counting table.
inline constexpr int kBucketCount = 65536;

// The list's records, allocated in large blocks: a record carries no
// allocation overhead of its own, and a 32-bit reference names it. Space of
// removed records is given back by copying the survivors to a new arena
// (TCollocationList::Compact).
class TRecordArena {
 public:
  TRecordArena() = default;
  TRecordArena(const TRecordArena&) = delete;
  TRecordArena& operator=(const TRecordArena&) = delete;
  ~TRecordArena();
  // Room for ABytes; ARef receives the reference of the place (never 0).
  void* Allocate(size_t ABytes, uint32_t& ARef);
  TCollocationRecord* At(uint32_t ARef) const {
    const uint32_t unit = ARef - 1;
    return reinterpret_cast<TCollocationRecord*>(FBlocks[unit >> kUnitsPerBlockBits].get() +
                                                 (size_t{unit & kUnitMask} << kUnitBits));
  }
  // Calls ARef(i, reference) for each record i of ARecords (records of this
  // arena) for which AWanted(i) is true, in order.
  void ForEachRef(const std::vector<TCollocationRecord*>& ARecords,
                  const std::function<bool(size_t)>& AWanted,
                  const std::function<void(size_t, uint32_t)>& ARef) const;
  size_t Bytes() const { return FBytes; }

 private:
  // Records are placed on 8-byte units; a reference is the unit's number + 1.
  static constexpr unsigned kUnitBits = 3;
  // 2 MB: the size of a huge page (see NewBlock).
  static constexpr unsigned kBlockBits = 21;
  static constexpr size_t kBlockSize = size_t{1} << kBlockBits;
  static constexpr unsigned kUnitsPerBlockBits = kBlockBits - kUnitBits;
  static constexpr uint32_t kUnitMask = (1u << kUnitsPerBlockBits) - 1;
  static constexpr size_t kMaxBlocks = size_t{1} << (32 - kUnitsPerBlockBits);
  static_assert(alignof(TCollocationRecord) == 1u << kUnitBits);

  struct TBlockRelease {
    void operator()(std::byte* ABlock) const noexcept;
  };
  using TBlock = std::unique_ptr<std::byte[], TBlockRelease>;
  static TBlock NewBlock();

  std::vector<TBlock> FBlocks;
  size_t FUsed = kBlockSize;  // bytes used in the last block
  size_t FBytes = 0;          // bytes handed out
};

// One place of a bucket: the key's hash beside the record's reference (0:
// empty), so that a probe compares hashes before it reads any record.
struct TSlot {
  uint32_t Hash;
  uint32_t Ref;
};

// The slot arrays of the counting table's buckets: arrays of a power-of-two
// number of slots, cut from large blocks of memory. The heap would place the
// many small arrays of a large count on pages of its own, and on this kind of
// machine the first touch of each such page costs as much as counting a few
// hundred windows; blocks of 2 MB may be huge pages (one fault for 512). An
// array given back waits for the next array of its size. Every block is asked
// for (ReserveMemory), like the list of records, and kept until the pool goes.
class TSlotPool {
 public:
  TSlotPool() = default;
  TSlotPool(const TSlotPool&) = delete;
  TSlotPool& operator=(const TSlotPool&) = delete;
  ~TSlotPool();
  // ACapacity empty slots; ACapacity a power of two.
  TSlot* Allocate(uint32_t ACapacity);
  void Free(TSlot* ASlots, uint32_t ACapacity) noexcept;

 private:
  struct TFreeArray {
    TFreeArray* Next;
  };
  // Arrays above this many bytes get a mapping of their own.
  static constexpr size_t kLargeBytes = size_t{1} << 20;
  static constexpr size_t kBlockBytes = size_t{2} << 20;
  void NewBlock(size_t AAtLeast);
  void FreeRange(std::byte* AFrom, size_t ABytes) noexcept;
  // The arrays of ABytes (a power of two of at most kLargeBytes) given back.
  // Only such sizes come here; the remainder keeps the compiler, which
  // cannot know that, from seeing an index past the lists.
  TFreeArray*& FreeList(size_t ABytes) noexcept {
    return FFree[static_cast<size_t>(std::countr_zero(ABytes)) % std::size(FFree)];
  }

  TFreeArray* FFree[32] = {};                            // by log2 of the array's bytes
  std::vector<std::pair<std::byte*, size_t>> FMappings;  // blocks and large arrays
  std::byte* FNext = nullptr;
  size_t FLeft = 0;                       // bytes free after FNext in the current block
  size_t FBlockBytes = size_t{64} << 10;  // of the next block
};

// One bucket of the counting table: a small open-addressing table of the
// records whose keys fall into the bucket, found by a second, strong hash of
// the key (KeyHash), so that counting costs a constant number of look-ups
// however many keys share the bucket. Its slots live in the table's pool.
class THashBucket {
 public:
  // The record with this key, nullptr when there is none. A key with tags
  // finds only a record with tags, a key without them only one without.
  TCollocationRecord* Find(const int32_t* AWords, const int32_t* ATags, int ASpan,
                           uint32_t AKeyHash, const TRecordArena& AArena) const;
  void Insert(uint32_t ARef, uint32_t AKeyHash, TSlotPool& APool);
  void Remove(const TCollocationRecord* ARecord, uint32_t AKeyHash, const TRecordArena& AArena,
              TSlotPool& APool);
  // For a look-up of this key soon: fetch the slots it will probe; once they
  // are there, the record they name first for the key's hash (or nullptr).
  void PrefetchSlots(uint32_t AKeyHash) const;
  const TCollocationRecord* Probable(uint32_t AKeyHash, const TRecordArena& AArena) const;

 private:
  void Grow(TSlotPool& APool);

  TSlot* FSlots = nullptr;  // in the pool
  uint32_t FMask = 0;       // capacity - 1
  uint32_t FCount = 0;
};

inline void THashBucket::PrefetchSlots(uint32_t AKeyHash) const {
  if (FSlots) __builtin_prefetch(&FSlots[AKeyHash & FMask]);
}

inline const TCollocationRecord* THashBucket::Probable(uint32_t AKeyHash,
                                                       const TRecordArena& AArena) const {
  if (!FSlots) return nullptr;
  // The run of a probe seldom goes far.
  for (uint32_t i = AKeyHash & FMask, n = 0; n < 4; i = (i + 1) & FMask, ++n) {
    const TSlot s = FSlots[i];
    if (s.Ref == 0) return nullptr;
    if (s.Hash == AKeyHash) return AArena.At(s.Ref);
  }
  return nullptr;
}

inline void THashBucket::Insert(uint32_t ARef, uint32_t AKeyHash, TSlotPool& APool) {
  // At most three quarters full, so that a search soon meets an empty slot.
  if (!FSlots || uint64_t{FCount + 1} * 4 > uint64_t{FMask + 1} * 3) Grow(APool);
  uint32_t i = AKeyHash & FMask;
  while (FSlots[i].Ref != 0) i = (i + 1) & FMask;
  FSlots[i] = TSlot{AKeyHash, ARef};
  ++FCount;
}

// The counts of the keys of two words without tags (the n-grams of two
// words), held beside the list's records while it counts them: each key in
// one entry of a flat table, its words inline beside its counts, so that a
// window costs one probe of 16 bytes where the general table reads a bucket,
// its slots and then the record. A key's record is made with its first
// window, as the general table makes it, and takes the counts of its entry
// when the list settles them (TCollocationList::SettlePairs). Only words
// below 2^24 fit an entry (every corpus has fewer).
class TPairTable {
 public:
  struct TEntry {
    // The words, 24 bits each, from bit 40 and from bit 16; below them the
    // file generation the key was last counted in.
    uint64_t Key;
    uint32_t Freq;  // 0: the entry is empty
    uint32_t Files;
  };
  static_assert(sizeof(TEntry) == 16);
  static constexpr uint64_t kGenerationBits = 0xFFFF;
  // A table of pairs grows to 8 MB at the most: past that size the general
  // table, whose look-ups are fetched in steps ahead of the count, counts
  // faster, in less memory (on 10 million words of 60,000 types, 2 to 38
  // percent faster than with 16 MB).
  static constexpr uint32_t kMostEntries = uint32_t{1} << 19;

  TPairTable();
  TPairTable(const TPairTable&) = delete;
  TPairTable& operator=(const TPairTable&) = delete;
  ~TPairTable();
  static bool Fits(const int32_t* AWords) {
    return (static_cast<uint32_t>(AWords[0]) | static_cast<uint32_t>(AWords[1])) < (1u << 24);
  }
  // The key of words that fit, its generation bits 0.
  static uint64_t KeyOf(const int32_t* AWords) {
    return (uint64_t{static_cast<uint32_t>(AWords[0])} << 40) |
           (uint64_t{static_cast<uint32_t>(AWords[1])} << 16);
  }
  static int32_t Word(uint64_t AKey, int APlace) {
    return static_cast<int32_t>((AKey >> (APlace == 0 ? 40 : 16)) & 0xFFFFFF);
  }
  // For a look-up of a key of this hash (FoldKeyHash of its KeyHash64) soon.
  void Prefetch(uint32_t AHash) const { __builtin_prefetch(&FEntries[AHash & FMask]); }
  // The entry of AKey, or the empty one a new key goes into.
  TEntry* Find(uint64_t AKey, uint32_t AHash) const {
    for (uint32_t i = AHash & FMask;; i = (i + 1) & FMask) {
      TEntry* e = &FEntries[i];
      if ((e->Key & ~kGenerationBits) == AKey || e->Freq == 0) return e;
    }
  }
  // Room for one more key: grows the table first (and then its entries
  // move) when one more would fill it over three quarters.
  void MakeRoom() {
    if (uint64_t{FCount + 1} * 4 > uint64_t{FMask + 1} * 3) Grow();
  }
  // An empty entry found after MakeRoom was filled.
  void Added() { ++FCount; }
  // Whether AMore keys more would make the table grow past kMostEntries.
  bool Full(uint32_t AMore) const {
    return uint64_t{FCount + AMore} * 4 > uint64_t{kMostEntries} * 3;
  }
  size_t Bytes() const { return (size_t{FMask} + 1) * sizeof(TEntry); }

 private:
  void Grow();
  TEntry* FEntries = nullptr;  // mapped: all 0 when new
  uint32_t FMask = 0;
  uint32_t FCount = 0;
};

// KeyHash from KeyHash64: a window the sketch let through is looked up in
// the table without hashing its key again. Both halves take part, since the
// bits of a key's part are the same for all keys of one part.
inline uint32_t FoldKeyHash(uint64_t AHash64) {
  return static_cast<uint32_t>(AHash64 ^ (AHash64 >> 32));
}

}  // namespace colloclist

// The bucket of a key: the sum of the words (and tags) modulo 65,536, taken in
// unsigned arithmetic. Sequences of the same IDs in another order share it.
inline uint32_t CollocHash(const int32_t* AWords, const int32_t* ATags, int ASpan) {
  // The sum wraps like 32-bit integers; its magnitude is taken without the
  // overflow that abs() of the smallest integer would be.
  uint32_t sum = 0;
  for (int i = 0; i < ASpan; ++i) {
    sum += static_cast<uint32_t>(AWords[i]);
    if (ATags) sum += static_cast<uint32_t>(ATags[i]);
  }
  const uint32_t magnitude = (sum & 0x80000000u) ? 0u - sum : sum;
  return magnitude % colloclist::kBucketCount;
}

// A wider hash of the key for the sketch of a two-pass count. Always inline:
// the counting loops hash every window.
// AHole: a place whose word and tag count as -2, a phrase frame's slot
// (-1: none), so that a frame is hashed without being made.
[[gnu::always_inline]] inline uint64_t KeyHash64(const int32_t* AWords, const int32_t* ATags,
                                                 int ASpan, int AHole = -1) {
  // A final mix of all 64 bits: the sketch uses the low bits for the line
  // and the high bits for the cells in it.
  uint64_t h = 0xD6E8FEB86659FD93ull;
  auto mix = [&h](int32_t v) {
    h = (h ^ static_cast<uint32_t>(v)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  };
  for (int i = 0; i < ASpan; ++i) mix(i == AHole ? -2 : AWords[i]);
  if (ATags) {
    h ^= 0x94D049BB133111EBull;
    for (int i = 0; i < ASpan; ++i) mix(i == AHole ? -2 : ATags[i]);
  }
  h ^= h >> 32;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 29;
  return h;
}

// The hash that finds a key inside its bucket (both halves of KeyHash64).
[[gnu::always_inline]] inline uint32_t KeyHash(const int32_t* AWords, const int32_t* ATags,
                                               int ASpan) {
  return colloclist::FoldKeyHash(KeyHash64(AWords, ATags, ASpan));
}

}  // namespace tessary
