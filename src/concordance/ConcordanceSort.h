// The orders of a concordance's lines: a sort key is a side of the hit and a
// distance from it, and the lines go in the order of their keys' texts,
// upper-cased. TConcordance::SortList and CompareItems (in
// ConcordanceSort.cpp) sort the lines; this header holds the keys.
#pragma once

namespace tessary {

enum TSortDirection { soLeft, soMatch, soRight };

// A sort key: the side of the hit and the distance in corpus positions from it
// (1 = the nearest token; 0 for soMatch).
struct TSortOptions {
  TSortDirection Direction = soMatch;
  int No = 0;
  bool operator==(const TSortOptions&) const = default;
};

// The key of a Sort menu item's tag, 1 to 5: 2nd left, 1st left, search term,
// 1st right, 2nd right. Raises EError for any other tag.
TSortOptions SortKeyFromTag(int ATag);

}  // namespace tessary
