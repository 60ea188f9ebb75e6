#include "concordance/ConcordanceSort.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "concordance/Concordance.h"
#include "concordance/TokenLookup.h"
#include "index/TextIndex.h"
#include "platform/Unicode.h"
#include "settings/Config.h"

namespace tessary {

using namespace concordance;

TSortOptions SortKeyFromTag(int ATag) {
  switch (ATag) {
    case 1:
      return {soLeft, 2};
    case 2:
      return {soLeft, 1};
    case 3:
      return {soMatch, 0};
    case 4:
      return {soRight, 1};
    case 5:
      return {soRight, 2};
    default:
      throw EError("Invalid sort key (" + std::to_string(ATag) + ").");
  }
}

std::u16string TConcordance::SortKeyText(const TListItemData& AData,
                                         const TSortOptions& AKey) const {
  if (!CorpusIndex) return {};
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  if (AData.FileIndex < 0 || AData.FileIndex >= seq.FilesCount()) return {};
  int32_t start = 0, stop = 0;
  seq.GetFileRange(AData.FileIndex, start, stop);
  switch (AKey.Direction) {
    case soLeft: {
      const int64_t p = static_cast<int64_t>(AData.FirstIndex) - AKey.No;
      return p >= start && p < stop ? TokenTextAt(static_cast<int32_t>(p)) : std::u16string();
    }
    case soRight: {
      const int64_t p = static_cast<int64_t>(AData.LastIndex) + AKey.No;
      return p >= start && p < stop ? TokenTextAt(static_cast<int32_t>(p)) : std::u16string();
    }
    case soMatch: {
      std::u16string s;
      for (int32_t p = std::max(AData.FirstIndex, start); p <= AData.LastIndex && p < stop; ++p) {
        s += TokenTextAt(p);
        s += u' ';
      }
      return s;
    }
  }
  return {};
}

namespace {

int Sign(int AValue) { return AValue < 0 ? -1 : (AValue > 0 ? 1 : 0); }

// The token IDs at the positions asked for (-1: none, which gives -1), read
// in corpus order in blocks that reach over the positions lying near.
std::vector<int32_t> TokenIDsAt(const std::vector<int32_t>& APositions) {
  std::vector<int32_t> ids(APositions.size(), -1);
  std::vector<uint64_t> asked;
  asked.reserve(APositions.size());
  for (size_t i = 0; i < APositions.size(); ++i)
    if (APositions[i] >= 0) asked.push_back(uint64_t(uint32_t(APositions[i])) << 32 | i);
  if (!std::is_sorted(asked.begin(), asked.end())) std::sort(asked.begin(), asked.end());
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  std::vector<int32_t> block;
  for (size_t k = 0; k < asked.size();) {
    const int32_t from = int32_t(asked[k] >> 32);
    size_t j = k;
    while (j + 1 < asked.size() && int32_t(asked[j + 1] >> 32) - int32_t(asked[j] >> 32) <= 1024 &&
           int32_t(asked[j + 1] >> 32) - from < (1 << 18))
      ++j;
    const int32_t count = int32_t(asked[j] >> 32) - from + 1;
    block.resize(size_t(count));
    seq.ReadTokenIDs(from, count, block.data());
    for (; k <= j; ++k) ids[uint32_t(asked[k])] = block[size_t(int32_t(asked[k] >> 32) - from)];
  }
  return ids;
}

// Dense ranks of the items by a strict weak order: equal items share one,
// ranks from AFirst up.
template <class Less>
std::vector<uint32_t> DenseRanks(size_t ACount, Less&& ALess, uint32_t AFirst) {
  std::vector<uint32_t> byOrder(ACount);
  std::iota(byOrder.begin(), byOrder.end(), 0u);
  std::sort(byOrder.begin(), byOrder.end(), ALess);
  std::vector<uint32_t> rank(ACount);
  uint32_t r = AFirst;
  for (size_t k = 0; k < ACount; ++k) {
    if (k > 0 && ALess(byOrder[k - 1], byOrder[k])) ++r;
    rank[byOrder[k]] = r;
  }
  return rank;
}

}  // namespace

int TConcordance::CompareItems(int Index1, int Index2) const {
  const TListItemData a = DataOf(Index1);
  const TListItemData b = DataOf(Index2);
  if (Sorts.empty()) return a.Order < b.Order ? -1 : (a.Order > b.Order ? 1 : 0);
  for (const TSortOptions& key : Sorts) {
    const int r =
        platform::UpperCase(SortKeyText(a, key)).compare(platform::UpperCase(SortKeyText(b, key)));
    if (r != 0) return Sign(r);
  }
  return 0;
}

bool TConcordance::SortList(const TWorkProgress& AProgress) {
  const size_t n = FHits.size();
  if (Sorts.empty()) {
    if (AProgress && !AProgress(1, 1)) return false;
    std::vector<uint32_t>().swap(FShown);
    return true;
  }
  const int64_t steps = int64_t(Sorts.size()) + 2;
  if (AProgress && !AProgress(0, steps)) return false;

  // Each key of each line (by its Order) becomes a rank: lines whose
  // upper-cased key texts are equal share one, and ranks order as the texts
  // do, the empty text first. Tokens are ranked once by their upper-cased
  // texts; a key of one token takes that token's rank.
  const int32_t words = CorpusIndex ? CorpusIndex->Count() : 0;
  // The position range of each file in the index as it is now; empty for a
  // file that is gone.
  std::vector<std::pair<int32_t, int32_t>> ranges(FFileStarts.size(), {0, 0});
  if (CorpusIndex) {
    TSeqIndex& seq = CorpusIndex->SeqIndex();
    for (size_t f = 0; f < ranges.size() && f < size_t(seq.FilesCount()); ++f)
      seq.GetFileRange(int32_t(f), ranges[f].first, ranges[f].second);
  }
  const int32_t positions = CorpusIndex ? CorpusIndex->SeqIndex().Count() : 0;
  auto rangeOf = [&](const THit& AHit) {
    const int f = FileOf(AHit.First);
    return f >= 0 && size_t(f) < ranges.size() ? ranges[size_t(f)] : std::pair{0, 0};
  };

  // The positions of every key's tokens, read in one go: one per line for
  // a word beside the hit, the hit's own for the search term.
  std::vector<int32_t> asked;
  std::vector<size_t> keyStart;
  std::vector<std::vector<uint32_t>> hitStart(Sorts.size());
  for (size_t k = 0; k < Sorts.size(); ++k) {
    const TSortOptions& key = Sorts[k];
    keyStart.push_back(asked.size());
    if (key.Direction == soMatch) {
      std::vector<uint32_t>& starts = hitStart[k];
      starts.reserve(n + 1);
      for (size_t o = 0; o < n; ++o) {
        const THit& h = HitOfOrder(o);
        starts.push_back(uint32_t(asked.size() - keyStart[k]));
        const auto [start, stop] = rangeOf(h);
        for (int64_t p = std::max(h.First, start); p <= h.Last && p < stop; ++p)
          asked.push_back(p < positions ? int32_t(p) : -1);
      }
      starts.push_back(uint32_t(asked.size() - keyStart[k]));
    } else {
      for (size_t o = 0; o < n; ++o) {
        const THit& h = HitOfOrder(o);
        const auto [start, stop] = rangeOf(h);
        const int64_t p =
            key.Direction == soLeft ? int64_t{h.First} - key.No : int64_t{h.Last} + key.No;
        asked.push_back(p >= start && p < stop && p < positions ? int32_t(p) : -1);
      }
    }
  }
  keyStart.push_back(asked.size());
  const std::vector<int32_t> ids =
      CorpusIndex ? TokenIDsAt(asked) : std::vector<int32_t>(asked.size(), -1);
  std::vector<int32_t>().swap(asked);
  if (AProgress && !AProgress(1, steps)) return false;

  // The ranks of the tokens that occur, 0 for the empty text (and no token).
  std::vector<uint32_t> tokenRank(size_t(words), 0);
  std::vector<std::u16string> upper;
  std::vector<int32_t> used;
  {
    std::vector<uint8_t> seen(size_t(words), 0);
    for (const int32_t id : ids)
      if (id >= 0 && id < words && !seen[size_t(id)]) {
        seen[size_t(id)] = 1;
        used.push_back(id);
      }
    upper.reserve(used.size());
    for (const int32_t id : used) upper.push_back(platform::UpperCase(TokenText(id)));
    const std::vector<uint32_t> r = DenseRanks(
        used.size(), [&](uint32_t x, uint32_t y) { return upper[x] < upper[y]; }, 1);
    for (size_t u = 0; u < used.size(); ++u)
      tokenRank[size_t(used[u])] = upper[u].empty() ? 0 : r[u];
  }
  auto rankOf = [&](int32_t AID) { return AID >= 0 && AID < words ? tokenRank[size_t(AID)] : 0u; };

  std::vector<std::vector<uint32_t>> ranks(Sorts.size());
  for (size_t k = 0; k < Sorts.size(); ++k) {
    const int32_t* keyIDs = ids.data() + keyStart[k];
    std::vector<uint32_t>& rank = ranks[k];
    if (Sorts[k].Direction != soMatch) {
      rank.resize(n);
      for (size_t i = 0; i < n; ++i) rank[i] = rankOf(keyIDs[i]);
      continue;
    }
    // The search term: its tokens' texts, each followed by a space. A
    // sequence of token ranks orders as that text does unless a token holds
    // a character that sorts before the space (or is one); then the texts
    // themselves are compared.
    const std::vector<uint32_t>& starts = hitStart[k];
    bool single = true;
    for (size_t i = 0; i < n && single; ++i) single = starts[i + 1] - starts[i] == 1;
    bool plain = true;
    for (const std::u16string& u : upper)
      for (const char16_t c : u) plain = plain && c > u' ';
    if (single) {
      rank.resize(n);
      for (size_t i = 0; i < n; ++i) rank[i] = rankOf(keyIDs[starts[i]]);
    } else if (plain) {
      rank = DenseRanks(
          n,
          [&](uint32_t x, uint32_t y) {
            return std::lexicographical_compare(
                keyIDs + starts[x], keyIDs + starts[x + 1], keyIDs + starts[y],
                keyIDs + starts[y + 1],
                [&](int32_t a, int32_t b) { return rankOf(a) < rankOf(b); });
          },
          0);
    } else {
      std::vector<std::u16string> texts(n);
      for (size_t i = 0; i < n; ++i)
        for (uint32_t t = starts[i]; t < starts[i + 1]; ++t) {
          texts[i] += platform::UpperCase(TokenText(keyIDs[t]));
          texts[i] += u' ';
        }
      rank = DenseRanks(
          n, [&](uint32_t x, uint32_t y) { return texts[x] < texts[y]; }, 0);
    }
  }
  if (AProgress && !AProgress(2, steps)) return false;

  // Stable sorts by the keys from the last to the first, each by counting:
  // lines with equal keys keep the order they had before.
  std::vector<uint32_t> order(FShown);
  if (order.size() != n) {
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
  }
  std::vector<uint32_t> sorted(n);
  for (size_t k = Sorts.size(); k-- > 0;) {
    const std::vector<uint32_t>& rank = ranks[k];
    const uint32_t top = n ? *std::max_element(rank.begin(), rank.end()) : 0;
    std::vector<uint32_t> at(size_t(top) + 2, 0);
    for (const uint32_t r : rank) ++at[size_t(r) + 1];
    for (size_t r = 1; r < at.size(); ++r) at[r] += at[r - 1];
    for (const uint32_t i : order) sorted[at[rank[i]]++] = i;
    order.swap(sorted);
    if (AProgress && !AProgress(int64_t(Sorts.size() - k) + 2, steps)) return false;
  }
  bool found = true;
  for (size_t i = 0; i < n && found; ++i) found = order[i] == i;
  if (found)
    std::vector<uint32_t>().swap(FShown);
  else
    FShown.swap(order);
  return true;
}

}  // namespace tessary
