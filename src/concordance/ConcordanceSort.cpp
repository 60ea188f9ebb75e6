#include "concordance/ConcordanceSort.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include "concordance/Concordance.h"
#include "concordance/TokenLookup.h"
#include "index/TextIndex.h"
#include "platform/Unicode.h"
#include "platform/WorkerThreads.h"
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

// Sorts the (position << 32 | place) pairs by their positions, pairs of one
// position in the order they have: byte by byte from the lowest of the
// position (a radix sort, in time linear in the pairs), the bytes all pairs
// share passed over. The lines of many rows ask for positions in as many
// runs, which a comparison sort would take much longer to merge.
void SortByPosition(std::vector<uint64_t>& APairs) {
  const size_t n = APairs.size();
  if (n < 2 || std::is_sorted(APairs.begin(), APairs.end())) return;
  std::vector<uint64_t> other(n);
  for (int shift = 32; shift < 64; shift += 8) {
    std::array<size_t, 257> at{};
    for (const uint64_t v : APairs) ++at[((v >> shift) & 255) + 1];
    if (at[((APairs[0] >> shift) & 255) + 1] == n) continue;
    for (size_t d = 1; d < at.size(); ++d) at[d] += at[d - 1];
    for (const uint64_t v : APairs) other[at[(v >> shift) & 255]++] = v;
    APairs.swap(other);
  }
}

// The token IDs at the positions asked for (-1: none, which gives -1), read
// in corpus order in blocks that reach over the positions lying near.
std::vector<int32_t> TokenIDsAt(const std::vector<int32_t>& APositions) {
  std::vector<int32_t> ids(APositions.size(), -1);
  std::vector<uint64_t> asked;
  asked.reserve(APositions.size());
  for (size_t i = 0; i < APositions.size(); ++i)
    if (APositions[i] >= 0) asked.push_back(uint64_t(uint32_t(APositions[i])) << 32 | i);
  SortByPosition(asked);
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  // The blocks: runs of the asked pairs whose positions lie near each other.
  std::vector<size_t> blockStarts;
  for (size_t k = 0; k < asked.size();) {
    blockStarts.push_back(k);
    const int32_t from = int32_t(asked[k] >> 32);
    size_t j = k;
    while (j + 1 < asked.size() && int32_t(asked[j + 1] >> 32) - int32_t(asked[j] >> 32) <= 1024 &&
           int32_t(asked[j + 1] >> 32) - from < (1 << 18))
      ++j;
    k = j + 1;
  }
  blockStarts.push_back(asked.size());
  // The blocks are read on every core: the reads only read.
  seq.WriteWindow();
  platform::ForEachRange(blockStarts.size() - 1, 4, [&](size_t AFrom, size_t ATo) {
    std::vector<int32_t> block;
    for (size_t b = AFrom; b < ATo; ++b) {
      const size_t first = blockStarts[b], end = blockStarts[b + 1];
      const int32_t from = int32_t(asked[first] >> 32);
      const int32_t count = int32_t(asked[end - 1] >> 32) - from + 1;
      block.resize(size_t(count));
      seq.ReadTokenIDs(from, count, block.data());
      for (size_t k = first; k < end; ++k)
        ids[uint32_t(asked[k])] = block[size_t(int32_t(asked[k] >> 32) - from)];
    }
  });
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

namespace {

// A line's hit and the position range of its file, empty for a file that is
// gone.
struct TLineSpan {
  int32_t First, Last, Start, Stop;
};

// The position range of each of AFiles files in the index as it is now;
// empty for a file that is gone.
std::vector<std::pair<int32_t, int32_t>> FileRanges(size_t AFiles) {
  std::vector<std::pair<int32_t, int32_t>> ranges(AFiles, {0, 0});
  if (CorpusIndex) {
    TSeqIndex& seq = CorpusIndex->SeqIndex();
    for (size_t f = 0; f < ranges.size() && f < size_t(seq.FilesCount()); ++f)
      seq.GetFileRange(int32_t(f), ranges[f].first, ranges[f].second);
  }
  return ranges;
}

// The token IDs of every key of every line (by its Order), read in one go:
// one per line for a word beside the hit, the hit's own for the search term.
struct TKeyTokens {
  std::vector<int32_t> IDs;  // -1: no token
  // Where each key's IDs begin in IDs, and their end.
  std::vector<size_t> KeyStart;
  // For a search-term key, where each line's IDs begin among the key's, and
  // their end.
  std::vector<std::vector<uint32_t>> HitStart;
};

template <class SpanOf>
TKeyTokens ReadKeyTokens(const std::vector<TSortOptions>& AKeys, size_t ALines, SpanOf&& ASpanOf) {
  const int32_t positions = CorpusIndex ? CorpusIndex->SeqIndex().Count() : 0;
  TKeyTokens keys;
  std::vector<int32_t> asked;
  keys.HitStart.resize(AKeys.size());
  for (size_t k = 0; k < AKeys.size(); ++k) {
    const TSortOptions& key = AKeys[k];
    keys.KeyStart.push_back(asked.size());
    if (key.Direction == soMatch) {
      std::vector<uint32_t>& starts = keys.HitStart[k];
      starts.reserve(ALines + 1);
      for (size_t o = 0; o < ALines; ++o) {
        const TLineSpan h = ASpanOf(o);
        starts.push_back(uint32_t(asked.size() - keys.KeyStart[k]));
        for (int64_t p = std::max(h.First, h.Start); p <= h.Last && p < h.Stop; ++p)
          asked.push_back(p < positions ? int32_t(p) : -1);
      }
      starts.push_back(uint32_t(asked.size() - keys.KeyStart[k]));
    } else {
      for (size_t o = 0; o < ALines; ++o) {
        const TLineSpan h = ASpanOf(o);
        const int64_t p =
            key.Direction == soLeft ? int64_t{h.First} - key.No : int64_t{h.Last} + key.No;
        asked.push_back(p >= h.Start && p < h.Stop && p < positions ? int32_t(p) : -1);
      }
    }
  }
  keys.KeyStart.push_back(asked.size());
  keys.IDs = CorpusIndex ? TokenIDsAt(asked) : std::vector<int32_t>(asked.size(), -1);
  return keys;
}

// The ranks of the tokens that occur among AIDs by their upper-cased texts,
// 0 for the empty text (and no token).
class TTokenRanks {
 public:
  explicit TTokenRanks(const std::vector<int32_t>& AIDs)
      : FWords(CorpusIndex ? CorpusIndex->Count() : 0), FRank(size_t(FWords), 0) {
    std::vector<int32_t> used;
    std::vector<uint8_t> seen(size_t(FWords), 0);
    for (const int32_t id : AIDs)
      if (id >= 0 && id < FWords && !seen[size_t(id)]) {
        seen[size_t(id)] = 1;
        used.push_back(id);
      }
    FUpper.reserve(used.size());
    for (const int32_t id : used) FUpper.push_back(platform::UpperCase(TokenText(id)));
    const std::vector<uint32_t> r = DenseRanks(
        used.size(), [&](uint32_t x, uint32_t y) { return FUpper[x] < FUpper[y]; }, 1);
    for (size_t u = 0; u < used.size(); ++u) FRank[size_t(used[u])] = FUpper[u].empty() ? 0 : r[u];
  }

  uint32_t Of(int32_t AID) const { return AID >= 0 && AID < FWords ? FRank[size_t(AID)] : 0u; }
  // Whether every character of the tokens sorts after the space.
  bool AllAfterSpace() const {
    bool plain = true;
    for (const std::u16string& u : FUpper)
      for (const char16_t c : u) plain = plain && c > u' ';
    return plain;
  }

 private:
  int32_t FWords;
  std::vector<uint32_t> FRank;
  std::vector<std::u16string> FUpper;  // the texts of the tokens that occur
};

// The ranks of the lines by a search-term key: its tokens' texts, each
// followed by a space. A sequence of token ranks orders as that text does
// unless a token holds a character that sorts before the space (or is one);
// then the texts themselves are compared.
std::vector<uint32_t> SearchTermRanks(const int32_t* AKeyIDs, const std::vector<uint32_t>& AStarts,
                                      size_t ALines, const TTokenRanks& ATokens) {
  bool single = true;
  for (size_t i = 0; i < ALines && single; ++i) single = AStarts[i + 1] - AStarts[i] == 1;
  const bool plain = ATokens.AllAfterSpace();
  std::vector<uint32_t> rank;
  if (single) {
    rank.resize(ALines);
    for (size_t i = 0; i < ALines; ++i) rank[i] = ATokens.Of(AKeyIDs[AStarts[i]]);
  } else if (plain) {
    rank = DenseRanks(
        ALines,
        [&](uint32_t x, uint32_t y) {
          return std::lexicographical_compare(
              AKeyIDs + AStarts[x], AKeyIDs + AStarts[x + 1], AKeyIDs + AStarts[y],
              AKeyIDs + AStarts[y + 1],
              [&](int32_t a, int32_t b) { return ATokens.Of(a) < ATokens.Of(b); });
        },
        0);
  } else {
    std::vector<std::u16string> texts(ALines);
    for (size_t i = 0; i < ALines; ++i)
      for (uint32_t t = AStarts[i]; t < AStarts[i + 1]; ++t) {
        texts[i] += platform::UpperCase(TokenText(AKeyIDs[t]));
        texts[i] += u' ';
      }
    rank = DenseRanks(
        ALines, [&](uint32_t x, uint32_t y) { return texts[x] < texts[y]; }, 0);
  }
  return rank;
}

// Each key of each line (by its Order) as a rank: lines whose upper-cased key
// texts are equal share one, and ranks order as the texts do, the empty text
// first.
std::vector<std::vector<uint32_t>> KeyRanks(const std::vector<TSortOptions>& AKeys,
                                            const TKeyTokens& AKeyTokens, size_t ALines) {
  const TTokenRanks tokens(AKeyTokens.IDs);
  std::vector<std::vector<uint32_t>> ranks(AKeys.size());
  for (size_t k = 0; k < AKeys.size(); ++k) {
    const int32_t* keyIDs = AKeyTokens.IDs.data() + AKeyTokens.KeyStart[k];
    std::vector<uint32_t>& rank = ranks[k];
    if (AKeys[k].Direction == soMatch) {
      rank = SearchTermRanks(keyIDs, AKeyTokens.HitStart[k], ALines, tokens);
    } else {
      rank.resize(ALines);
      for (size_t i = 0; i < ALines; ++i) rank[i] = tokens.Of(keyIDs[i]);
    }
  }
  return ranks;
}

// Stable sorts of AOrder by the ranks of the keys from the last to the
// first, each by counting: lines with equal keys keep the order they had
// before. ATick(k) is told of each key sorted; false when it stops the sort.
template <class Tick>
bool SortByRanks(const std::vector<std::vector<uint32_t>>& ARanks, std::vector<uint32_t>& AOrder,
                 Tick&& ATick) {
  const size_t n = AOrder.size();
  std::vector<uint32_t> sorted(n);
  for (size_t k = ARanks.size(); k-- > 0;) {
    const std::vector<uint32_t>& rank = ARanks[k];
    const uint32_t top = n ? *std::max_element(rank.begin(), rank.end()) : 0;
    std::vector<uint32_t> at(size_t(top) + 2, 0);
    for (const uint32_t r : rank) ++at[size_t(r) + 1];
    for (size_t r = 1; r < at.size(); ++r) at[r] += at[r - 1];
    for (const uint32_t i : AOrder) sorted[at[rank[i]]++] = i;
    AOrder.swap(sorted);
    if (!ATick(k)) return false;
  }
  return true;
}

}  // namespace

bool TConcordance::SortList(const TWorkProgress& AProgress) {
  const size_t n = FHits.size();
  if (Sorts.empty()) {
    if (AProgress && !AProgress(1, 1)) return false;
    std::vector<uint32_t>().swap(FShown);
    return true;
  }
  const int64_t steps = int64_t(Sorts.size()) + 2;
  auto going = [&](int64_t ADone) { return !AProgress || AProgress(ADone, steps); };
  if (!going(0)) return false;

  // Tokens are ranked once by their upper-cased texts; a key of one token
  // takes that token's rank.
  const std::vector<std::pair<int32_t, int32_t>> ranges = FileRanges(FFileStarts.size());
  const TKeyTokens keyTokens = ReadKeyTokens(Sorts, n, [&](size_t AOrder) {
    const THit& h = HitOfOrder(AOrder);
    const int f = FileOf(h.First);
    const auto [start, stop] =
        f >= 0 && size_t(f) < ranges.size() ? ranges[size_t(f)] : std::pair{0, 0};
    return TLineSpan{h.First, h.Last, start, stop};
  });
  if (!going(1)) return false;
  const std::vector<std::vector<uint32_t>> ranks = KeyRanks(Sorts, keyTokens, n);
  if (!going(2)) return false;

  std::vector<uint32_t> order(FShown);
  if (order.size() != n) {
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
  }
  if (!SortByRanks(ranks, order, [&](size_t k) { return going(int64_t(Sorts.size() - k) + 2); }))
    return false;
  bool found = true;
  for (size_t i = 0; i < n && found; ++i) found = order[i] == i;
  if (found)
    std::vector<uint32_t>().swap(FShown);
  else
    FShown.swap(order);
  return true;
}

}  // namespace tessary
