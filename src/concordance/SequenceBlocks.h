// The entries of the sequence file as the concordance reads them: in
// blocks, each checked against the corpus files when it is read, so that an
// index that contradicts its files ends the search with EIndexDamaged
// instead of giving lines of wrong text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "index/TextIndex.h"
#include "platform/EError.h"

namespace tessary::concordance {

// The index says something its own files or the corpus files deny. Unlike
// other errors on the way (a tag that cannot be looked up), this always ends
// the search.
class EIndexDamaged : public EError {
 public:
  using EError::EError;
};

// Checks the character positions of the entries of positions AFrom to
// AFrom + ACount - 1: within a file they ascend, and none lies past the end
// of its file's text. AStarts are the first positions of the files.
void CheckPlaces(const TSeqIndex::TEntry* AEntries, int32_t AFrom, int32_t ACount,
                 const std::vector<int32_t>& AStarts);

// The entries of the sequence file in blocks, each checked by CheckPlaces
// when it is read, together with the entry before it.
class TSeqBlocks {
 public:
  static constexpr int32_t kLarge = 1 << 15;

  TSeqBlocks(TSeqIndex& ASeq, const std::vector<int32_t>& AStarts) : FSeq(ASeq), FStarts(AStarts) {}

  bool Has(int32_t APos) const { return APos >= FStart && APos < FEnd; }
  // Makes the block hold APos and, when they are near, AAnchor and the
  // positions after it; ALength is how far the block reaches at least.
  void Cover(int32_t APos, int32_t AAnchor, int32_t ALength = kLarge) {
    if (Has(APos) && Has(AAnchor)) return;
    const int32_t from = std::min(APos, AAnchor);
    Load(from, std::max(ALength, std::max(APos, AAnchor) - from + 1));
  }
  const TSeqIndex::TEntry& At(int32_t APos) const { return FBlock[size_t(APos - FStart)]; }
  int32_t IdAt(int32_t APos, int32_t AAnchor) {
    if (!Has(APos)) Cover(APos, AAnchor);
    return At(APos).TokenID;
  }

  // Makes the block hold ALength positions from AFrom, fewer at the
  // corpus' end.
  void Load(int32_t AFrom, int32_t ALength);

 private:
  TSeqIndex& FSeq;
  const std::vector<int32_t>& FStarts;
  std::vector<TSeqIndex::TEntry> FBlock;
  int32_t FStart = 0;
  int32_t FEnd = 0;
};

}  // namespace tessary::concordance
