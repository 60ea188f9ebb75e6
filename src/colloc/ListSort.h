// The sorting of a list's records by frequency, score, row text, tags text
// or term place. Every sort is stable, and what a key compares is worked out
// once per record (ranks of scores and texts), so that the comparison is a
// strict weak order whatever the key: scores within kScoreTolerance tie
// without the tolerance ever reaching the comparison, since "equal within
// 1e-8" is not transitive. Crops sort by frequency alone, with key sorts
// linear in the records.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "colloc/CollocationRecord.h"
#include "settings/Types.h"

namespace tessary::colloclist {

// Sorts the records of a list of ASpan places by AFirstSort and, where it
// ties, by ASecondSort (csNone: none); records equal under both keep their
// order. ATick, when given, runs about every 65,536 records worked on;
// ARecords meanwhile holds the records, in their old order or their new
// one. Raises EError for a key it does not know or csNone as the first key
// (of two records or more), and ENotEnoughMemory, leaving ARecords as it
// was.
void SortByKeys(std::vector<TCollocationRecord*>& ARecords, int ASpan, TCollocListSort AFirstSort,
                TCollocListSort ASecondSort, const std::function<void()>& ATick = {});

// Lists of at least ARecords records sort by frequency alone (a crop) with a
// counting sort that needs 4 bytes per record, smaller ones with a radix sort
// of keys of 8 bytes (16 bytes per record while it runs), which is faster; 0
// sets the usual size again.
void SetCountingSortFrom(size_t ARecords);

}  // namespace tessary::colloclist
