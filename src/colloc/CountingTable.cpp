/*
 * Implements the memory and hash structures of the counting table. TRecordArena hands out records
 * from 2 MB blocks and names each place by a 32-bit reference built from its block and 8-byte
 * unit, plus one. THashBucket keeps hash and reference slots in arrays from TSlotPool, which
 * reuses freed arrays by size and cuts new ones from growing blocks. TPairTable is a flat
 * linear-probing table for two-word keys. Each block and mapping is reserved with ReserveMemory
 * before it is mapped.
 */
#include "colloc/CountingTable.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "colloc/ListMemory.h"
#include "platform/EError.h"
#include "platform/LargeMemory.h"

namespace tessary::colloclist {

using platform::MapLarge;
using platform::UnmapLarge;

// ---- Record arena ----

TRecordArena::TBlock TRecordArena::NewBlock() { return TBlock(MapLarge(kBlockSize)); }

void TRecordArena::TBlockRelease::operator()(std::byte* ABlock) const noexcept {
  UnmapLarge(ABlock, kBlockSize);
}

// Gives back to the held-memory account what Allocate added, one kBlockSize per block.
TRecordArena::~TRecordArena() { AddHeldMemory(-static_cast<int64_t>(FBlocks.size() * kBlockSize)); }

void* TRecordArena::Allocate(size_t ABytes, uint32_t& ARef) {
  constexpr size_t kUnit = size_t{1} << kUnitBits;
  // Rounds up to the 8-byte unit, so 44 becomes 48 and each record starts on a unit with its
  // 8-byte alignment.
  ABytes = (ABytes + kUnit - 1) & ~(kUnit - 1);
  // FUsed starts at kBlockSize, so the first call takes a block; when a request does not fit, the
  // tail of the old block stays unused.
  if (FUsed + ABytes > kBlockSize) {
    // kMaxBlocks is 2^(32-18) = 16384 blocks, so references fit 32 bits.
    if (FBlocks.size() == kMaxBlocks) throw EError("TCollocationList: Too many records.");
    ReserveMemory(kBlockSize);
    // Reserving first means the push_back cannot throw and leave a mapped block without an owner.
    FBlocks.reserve(FBlocks.size() + 1);
    FBlocks.push_back(NewBlock());
    AddHeldMemory(kBlockSize);
    FUsed = 0;
  }
  // The reference is (block index << 21 | offset) >> 3, plus one so that 0 can mean empty: block 1
  // at offset 40 gives 262144 + 5 + 1 = 262150. At() undoes this.
  ARef = static_cast<uint32_t>((((FBlocks.size() - 1) << kBlockBits) | FUsed) >> kUnitBits) + 1;
  void* p = FBlocks.back().get() + FUsed;
  FUsed += ABytes;
  FBytes += ABytes;
  return p;
}

// A record does not hold its own reference, so it is rebuilt from the record's address.
void TRecordArena::ForEachRef(const std::vector<TCollocationRecord*>& ARecords,
                              const std::function<bool(size_t)>& AWanted,
                              const std::function<void(size_t, uint32_t)>& ARef) const {
  // The blocks by address, so that each record's block is a binary search.
  std::vector<std::pair<uintptr_t, size_t>> blocks;
  blocks.reserve(FBlocks.size());
  for (size_t b = 0; b < FBlocks.size(); ++b) {
    blocks.emplace_back(reinterpret_cast<uintptr_t>(FBlocks[b].get()), b);
  }
  std::sort(blocks.begin(), blocks.end());
  for (size_t i = 0; i < ARecords.size(); ++i) {
    if (!AWanted(i)) continue;
    const auto p = reinterpret_cast<uintptr_t>(ARecords[i]);
    // upper_bound finds the first block that starts after p; the block before it holds p.
    auto it = std::upper_bound(blocks.begin(), blocks.end(), p,
                               [](uintptr_t a, const auto& b) { return a < b.first; });
    const auto& [base, index] = *std::prev(it);
    ARef(i, static_cast<uint32_t>(((index << kBlockBits) | (p - base)) >> kUnitBits) + 1);
  }
}

// ---- Slot pool ----

TSlotPool::~TSlotPool() {
  for (const auto& [memory, bytes] : FMappings) UnmapLarge(memory, bytes);
}

TSlot* TSlotPool::Allocate(uint32_t ACapacity) {
  // A bucket doubling past 2^31 slots would ask for 0 of them; no array size
  // could be filed under a count that is not a power of two.
  if (!std::has_single_bit(ACapacity)) {
    throw EError("TCollocationList: A bucket of the counting table cannot grow further.");
  }
  const size_t bytes = size_t{ACapacity} * sizeof(TSlot);
  // An array above 1 MB gets a mapping of its own, which Free unmaps at once instead of keeping it
  // on a list.
  if (bytes > kLargeBytes) {
    ReserveMemory(bytes);
    FMappings.reserve(FMappings.size() + 1);
    std::byte* memory = MapLarge(bytes);  // all 0
    FMappings.emplace_back(memory, bytes);
    return reinterpret_cast<TSlot*>(memory);
  }
  // A small array first reuses a freed one of the same byte size; that one held old slots, so it
  // is zeroed to read as empty.
  TFreeArray*& freeList = FreeList(bytes);
  if (TFreeArray* a = freeList) {
    freeList = a->Next;
    std::memset(static_cast<void*>(a), 0, bytes);
    return reinterpret_cast<TSlot*>(a);
  }
  if (FLeft < bytes) {
    // The rest of the current block is split into power-of-two pieces for the free lists before a
    // new block replaces it.
    FreeRange(FNext, FLeft);
    NewBlock(bytes);
  }
  std::byte* memory = FNext;  // never handed out: still 0
  FNext += bytes;
  FLeft -= bytes;
  return reinterpret_cast<TSlot*>(memory);
}

void TSlotPool::Free(TSlot* ASlots, uint32_t ACapacity) noexcept {
  const size_t bytes = size_t{ACapacity} * sizeof(TSlot);
  auto* memory = reinterpret_cast<std::byte*>(ASlots);
  if (bytes > kLargeBytes) {
    // Large arrays are found by a linear search of the mappings; an address not among them is left
    // alone.
    for (auto it = FMappings.begin(); it != FMappings.end(); ++it) {
      if (it->first == memory) {
        UnmapLarge(memory, bytes);
        FMappings.erase(it);
        return;
      }
    }
    return;
  }
  auto* a = reinterpret_cast<TFreeArray*>(memory);
  TFreeArray*& freeList = FreeList(bytes);
  a->Next = freeList;
  freeList = a;
}

void TSlotPool::FreeRange(std::byte* AFrom, size_t ABytes) noexcept {
  // The end of a block too small for the next array: pieces of the sizes
  // arrays have, for the arrays to come.
  constexpr size_t kSmallest = 4 * sizeof(TSlot);
  while (ABytes >= kSmallest) {
    // The largest power of two goes first: 112 bytes with 8-byte slots (kSmallest 32) gives pieces
    // of 64 and 32, and the last 16 bytes stay unused.
    const size_t piece = std::bit_floor(ABytes);
    auto* a = reinterpret_cast<TFreeArray*>(AFrom);
    TFreeArray*& freeList = FreeList(piece);
    a->Next = freeList;
    freeList = a;
    AFrom += piece;
    ABytes -= piece;
  }
}

void TSlotPool::NewBlock(size_t AAtLeast) {
  // A small table takes little: the blocks double up to the huge-page size.
  const size_t bytes = std::max(AAtLeast, FBlockBytes);
  ReserveMemory(bytes);
  FMappings.reserve(FMappings.size() + 1);
  std::byte* block = MapLarge(bytes);
  FMappings.emplace_back(block, bytes);
  FNext = block;
  FLeft = bytes;
  // Block sizes run 64 KB, 128 KB and so on up to 2 MB, then stay there.
  FBlockBytes = std::min(FBlockBytes * 2, kBlockBytes);
}

// ---- The table of pairs ----

namespace {

constexpr uint32_t kFirstPairEntries = 4096;

TPairTable::TEntry* NewPairEntries(uint32_t ACount) {
  const size_t bytes = size_t{ACount} * sizeof(TPairTable::TEntry);
  ReserveMemory(bytes);
  return reinterpret_cast<TPairTable::TEntry*>(MapLarge(bytes));  // all 0
}

}  // namespace

TPairTable::TPairTable()
    : FEntries(NewPairEntries(kFirstPairEntries)), FMask(kFirstPairEntries - 1) {}

TPairTable::~TPairTable() { UnmapLarge(reinterpret_cast<std::byte*>(FEntries), Bytes()); }

void TPairTable::Grow() {
  // The largest table has 2^31 entries, since a further doubling would not fit uint32_t.
  if (FMask >= (1u << 30))
    throw EError("TCollocationList: The table of pairs cannot grow further.");
  const uint32_t capacity = (FMask + 1) * 2;
  TEntry* entries = NewPairEntries(capacity);
  const uint32_t mask = capacity - 1;
  for (uint32_t j = 0; j <= FMask; ++j) {
    const TEntry& e = FEntries[j];
    if (e.Freq == 0) continue;
    const int32_t words[2] = {Word(e.Key, 0), Word(e.Key, 1)};
    // Entries keep no hash, so each key's hash is rebuilt from its two words as callers compute
    // it: FoldKeyHash of KeyHash64 without tags.
    uint32_t i = FoldKeyHash(KeyHash64(words, nullptr, 2)) & mask;
    while (entries[i].Freq != 0) i = (i + 1) & mask;
    // The whole entry moves, with its generation bits.
    entries[i] = e;
  }
  UnmapLarge(reinterpret_cast<std::byte*>(FEntries), Bytes());
  FEntries = entries;
  FMask = mask;
}

// ---- Buckets ----

namespace {

bool SameKey(const TCollocationRecord& R, const int32_t* AWords, const int32_t* ATags, int ASpan) {
  // A record with tags never matches a key without them, even when the words are equal.
  if (R.HasTags != (ATags != nullptr)) return false;
  // Keys are a few entries long: a plain loop beats a call to memcmp.
  const int32_t* w = R.Words();
  for (int i = 0; i < ASpan; ++i) {
    if (w[i] != AWords[i]) return false;
  }
  if (!ATags) return true;
  // The tags follow the words in the record's block, as Tags(span) returns them.
  const int32_t* t = w + ASpan;
  for (int i = 0; i < ASpan; ++i) {
    if (t[i] != ATags[i]) return false;
  }
  return true;
}

}  // namespace

TCollocationRecord* THashBucket::Find(const int32_t* AWords, const int32_t* ATags, int ASpan,
                                      uint32_t AKeyHash, const TRecordArena& AArena) const {
  if (!FSlots) return nullptr;
  // Linear probe from the hash's home slot; the load limit in Insert leaves an empty slot, so the
  // loop ends.
  for (uint32_t i = AKeyHash & FMask;; i = (i + 1) & FMask) {
    const TSlot s = FSlots[i];
    if (s.Ref == 0) return nullptr;
    // The stored hash is compared first, so a record is read only on a likely match.
    if (s.Hash == AKeyHash) {
      TCollocationRecord* r = AArena.At(s.Ref);
      if (SameKey(*r, AWords, ATags, ASpan)) return r;
    }
  }
}

void THashBucket::Grow(TSlotPool& APool) {
  // A new bucket starts with 4 slots, and the capacity then doubles: 4, 8, 16 and so on.
  const uint32_t capacity = FSlots ? (FMask + 1) * 2 : 4;
  TSlot* slots = APool.Allocate(capacity);  // all empty
  const uint32_t mask = capacity - 1;
  if (FSlots) {
    for (uint32_t j = 0; j <= FMask; ++j) {
      const TSlot s = FSlots[j];
      if (s.Ref == 0) continue;
      // Slots keep the full hash, so rehashing reads no record.
      uint32_t i = s.Hash & mask;
      while (slots[i].Ref != 0) i = (i + 1) & mask;
      slots[i] = s;
    }
    APool.Free(FSlots, FMask + 1);
  }
  FSlots = slots;
  FMask = mask;
}

void THashBucket::Remove(const TCollocationRecord* ARecord, uint32_t AKeyHash,
                         const TRecordArena& AArena, TSlotPool& APool) {
  if (!FSlots) return;
  uint32_t i = AKeyHash & FMask;
  for (;; i = (i + 1) & FMask) {
    const TSlot s = FSlots[i];
    if (s.Ref == 0) return;
    if (s.Hash == AKeyHash && AArena.At(s.Ref) == ARecord) break;
  }
  // Close the gap: move back every later entry of the run that may not sit
  // after an empty slot, so that searches still reach it.
  for (uint32_t j = (i + 1) & FMask; FSlots[j].Ref != 0; j = (j + 1) & FMask) {
    const uint32_t home = FSlots[j].Hash & FMask;
    // Entry j moves into the gap at i unless its home lies cyclically within i+1..j. With mask 7,
    // a gap at 2 and an entry at 4: with home 3 it is 1 from home and 2 from the gap, so it stays;
    // with home 1 it is 3 >= 2 from home, so it moves.
    if (((j - home) & FMask) >= ((j - i) & FMask)) {
      FSlots[i] = FSlots[j];
      i = j;
    }
  }
  FSlots[i] = TSlot{0, 0};
  // An emptied bucket returns its array to the pool, and the next Insert starts it again from 4
  // slots.
  if (--FCount == 0) {
    APool.Free(FSlots, FMask + 1);
    FSlots = nullptr;
    FMask = 0;
  }
}

}  // namespace tessary::colloclist
