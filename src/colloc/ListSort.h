// The sorting of a list's records: by frequency, score, text, tags or term
// place, stable, with the score tolerance kept out of the comparisons.
#pragma once

#include <cstddef>

namespace tessary::colloclist {

// Lists of at least ARecords records sort by frequency alone (a crop) with a
// counting sort that needs 4 bytes per record, smaller ones with a radix sort
// of keys of 8 bytes (16 bytes per record while it runs), which is faster; 0
// sets the usual size again.
void SetCountingSortFrom(size_t ARecords);

}  // namespace tessary::colloclist
