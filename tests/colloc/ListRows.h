// The records of a result list as plain rows (words, tags, frequency, score),
// for the tests of the extension tree and the n-gram collection.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "colloc/CollocationList.h"

namespace tessary {
namespace {

using Ids = std::vector<int32_t>;

// One record of a result list: its words up to the first -1, tags the same
// length (empty for an untagged list), frequency and score.
struct Row {
  Ids Words;
  Ids Tags;
  int Freq;
  double Score;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  os << "{";
  for (int32_t w : r.Words) os << w << " ";
  os << "/ ";
  for (int32_t t : r.Tags) os << t << " ";
  return os << "f" << r.Freq << " s" << r.Score << "}";
}

std::vector<Row> Rows(const TCollocationList& L) {
  std::vector<Row> rows;
  for (int i = 0; i < L.Count(); ++i) {
    Row r{{}, {}, L.GetFrequency(i), L.GetScore(i)};
    for (int c = 0; c < L.Span() && L.GetWord(c, i) != -1; ++c) {
      r.Words.push_back(L.GetWord(c, i));
      if (L.TagsExists(i)) r.Tags.push_back(L.GetTag(c, i));
    }
    rows.push_back(r);
  }
  return rows;
}

}  // namespace
}  // namespace tessary
