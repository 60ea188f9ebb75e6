// The one pass over the corpus that finds the lines of all rows of a
// concordance together: over the positions the index lists for the rows'
// first words, read in corpus order, or over every position when a row starts
// with a gap or the first words are so frequent that reading all costs no
// more. At each place the tree of the rows' word sequences (ConcordanceRows)
// is walked along the counted tokens, so the cost hardly grows with the number
// of rows. The lines are those a scan row by row (TConcordance::BuildList)
// finds, in the same order. A large corpus is walked in ranges of positions
// on every core.
#pragma once

#include <cstdint>
#include <vector>

#include "colloc/CollocationList.h"
#include "concordance/Concordance.h"
#include "concordance/LargeList.h"

namespace tessary::concordance {

// Where the search puts what it finds: the concordance's own lists, which its
// window reads while the search goes on.
struct THitLists {
  // Every hit, in corpus order.
  TLargeList<TConcordance::THit>& Hits;
  // With several rows the hit of each line in row order, then corpus order;
  // while the search goes on, the first row's lines so far. Left empty with
  // one row, whose lines are the hits themselves.
  TLargeList<uint32_t>& HitOfOrder;
  // The lines that may be shown: while the search goes on those of the first
  // row found so far, at the end all.
  int& Ready;
  // The lines found so far by every range together, each time the search
  // tells how far it is; at the end all.
  int& Found;
};

// Finds the hits of every row of AList; AFileStarts are the first positions of
// the corpus files. The lists are expected empty. False when AProgress stopped
// it. Raises EIndexDamaged (and other EError) when the index contradicts
// itself or its files.
bool FindRowHits(const TCollocationList& AList, const std::vector<int32_t>& AFileStarts,
                 const THitLists& AOut, const TWorkProgress& AProgress);

// Makes the search cut the corpus into ARanges ranges, walked on the cores
// side by side, so that the joins of ranges can be tried on small corpora;
// 0 lets it choose by the corpus, the rows and the cores again.
void SetHitSearchRanges(int ARanges);

}  // namespace tessary::concordance
