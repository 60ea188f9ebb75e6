// The sorting of a list's records by frequency, score, row text, tags text
// or term place. Every sort is stable. The new order is made as a list of
// places (4 bytes a record) in passes over digits of the keys, from the
// second key's least significant to the first key's most, each pass a
// counting sort, so that a sort takes time linear in the records and about
// 12 bytes a record more while it runs: scores by their exact values, after
// which the records of scores within kScoreTolerance of each other go back
// to their order before (the tolerance never reaches a comparison, since
// "equal within 1e-8" is not transitive); texts by the ranks of their parts.
// Crops sort by frequency alone, with key sorts linear in the records.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "colloc/CollocationRecord.h"
#include "settings/Types.h"

namespace tessary::colloclist {

// Sorts the records of a list of ASpan places by AFirstSort and, where it
// ties, by ASecondSort (csNone: none); records equal under both keep their
// order. ATick, when given, runs now and then on the calling thread;
// ARecords meanwhile holds the records in their old order, and takes the
// new one only after the last call: a call that raises ends the sort with
// ARecords as it was. Raises EError for a key it does not know or csNone as
// the first key (of two records or more), and ENotEnoughMemory, leaving
// ARecords as it was.
void SortByKeys(std::vector<TCollocationRecord*>& ARecords, int ASpan, TCollocListSort AFirstSort,
                TCollocListSort ASecondSort, const std::function<void()>& ATick = {});

// Lists of at least ARecords records sort by frequency alone (a crop) with a
// counting sort that needs 4 bytes per record, smaller ones with a radix sort
// of keys of 8 bytes (16 bytes per record while it runs), which is faster; 0
// sets the usual size again.
void SetCountingSortFrom(size_t ARecords);

}  // namespace tessary::colloclist
