#include "colloc/ListSort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include "colloc/CollocationTexts.h"
#include "colloc/ListMemory.h"
#include "colloc/Scores.h"
#include "index/TextIndex.h"
#include "platform/EError.h"
#include "platform/LargeMemory.h"
#include "platform/WorkerThreads.h"
#include "settings/Config.h"
#include "settings/Languages.h"

namespace tessary::colloclist {

namespace {

// The keys of a list of this many records take 128 MB, and their sort as
// much again.
constexpr size_t kCountingSortFrom = size_t{1} << 24;
size_t CountingSortFrom = kCountingSortFrom;

// Below this many items a sort runs on one thread.
constexpr size_t kSortOnWorkersFrom = size_t{1} << 16;

// Allocates as std::allocator does but leaves items made without a value
// uninitialised, for arrays that the workers write in full before they are
// read: made with their values on one thread, the arrays of a list of
// millions would be paged in and cleared there, in a long wait of its own.
template <class T>
struct TUninitialised : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitialised<U>;
  };
  TUninitialised() = default;
  template <class U>
  TUninitialised(const TUninitialised<U>&) {}
  template <class U, class... TArgs>
  void construct(U* AAt, TArgs&&... AArgs) {
    if constexpr (sizeof...(TArgs) == 0)
      ::new (static_cast<void*>(AAt)) U;
    else
      ::new (static_cast<void*>(AAt)) U(std::forward<TArgs>(AArgs)...);
  }
};
template <class T>
using TFresh = std::vector<T, TUninitialised<T>>;
// Ranks of the records, one per record.
using TRanks = TFresh<int64_t>;

// How many of the first AK items a stable merge of the sorted runs A (AM
// items) and B (AN items) takes from A: the first run's item goes first
// where two are equal.
template <class T, class TLess>
size_t MergeSplit(size_t AK, const T* A, size_t AM, const T* B, size_t AN, TLess& ALess) {
  size_t lo = AK > AN ? AK - AN : 0, hi = std::min(AK, AM);
  while (lo < hi) {
    const size_t i = lo + (hi - lo) / 2;
    // Too few from A while A's next item goes before B's last one taken.
    if (!ALess(B[AK - i - 1], A[i]))
      lo = i + 1;
    else
      hi = i;
  }
  return lo;
}

// Sorts AItems by ALess, a strict weak order whose equal items may come in
// any order (the callers rank by the keys they compare, or break every tie),
// on the cores the process may run on: pieces side by side, then merged in
// pairs, side by side, round after round. ATick, when given, runs on the
// calling thread now and then meanwhile.
template <class TItems, class TLess>
void SortOnWorkers(TItems& AItems, TLess ALess, const std::function<void()>& ATick) {
  using T = typename TItems::value_type;
  const size_t n = AItems.size();
  const int workers = n >= kSortOnWorkersFrom ? platform::CoresForWork() : 1;
  if (workers == 1 && !ATick) {
    std::sort(AItems.begin(), AItems.end(), ALess);
    return;
  }
  std::vector<size_t> bounds(static_cast<size_t>(workers) + 1);
  for (int w = 0; w <= workers; ++w) bounds[size_t(w)] = n * size_t(w) / size_t(workers);
  auto tick = [&] {
    if (ATick) ATick();
    return true;
  };
  platform::RunWorkers(
      workers,
      [&](int w, std::stop_token) {
        std::sort(AItems.begin() + std::ptrdiff_t(bounds[size_t(w)]),
                  AItems.begin() + std::ptrdiff_t(bounds[size_t(w) + 1]), ALess);
      },
      tick);
  if (workers == 1) return;
  ReserveMemory(n * sizeof(T));
  // The merges write here, uninitialised: every item is written before it
  // is read.
  std::unique_ptr<T[]> buffer(new T[n]);
  T* in = AItems.data();
  T* out = buffer.get();
  // Round by round, pairs of runs merge side by side, each pair in as many
  // parts as leave no core idle: a part begins where the merge would have
  // taken so many items, from the first run so many (MergeSplit).
  for (size_t width = 1; width < size_t(workers); width *= 2) {
    const int merges = static_cast<int>((size_t(workers) + 2 * width - 1) / (2 * width));
    const int parts = std::max(1, workers / merges);
    platform::RunWorkers(
        merges * parts,
        [&](int w, std::stop_token) {
          const size_t first = 2 * width * size_t(w / parts);
          const size_t q = size_t(w % parts);
          const size_t a = bounds[first];
          const size_t b = bounds[std::min(first + width, size_t(workers))];
          const size_t c = bounds[std::min(first + 2 * width, size_t(workers))];
          const size_t from = (c - a) * q / size_t(parts), to = (c - a) * (q + 1) / size_t(parts);
          const size_t i0 = MergeSplit(from, in + a, b - a, in + b, c - b, ALess);
          const size_t i1 = MergeSplit(to, in + a, b - a, in + b, c - b, ALess);
          std::merge(in + a + i0, in + a + i1, in + b + (from - i0), in + b + (to - i1),
                     out + a + from, ALess);
        },
        tick);
    std::swap(in, out);
  }
  // After an odd number of rounds the sorted items are in the buffer.
  if (in != AItems.data()) {
    platform::RunWorkers(
        workers,
        [&](int w, std::stop_token) {
          std::copy(in + bounds[size_t(w)], in + bounds[size_t(w) + 1],
                    AItems.data() + bounds[size_t(w)]);
        },
        tick);
  }
}

// Runs ATick, when given, once every 65,536 calls.
class TTicker {
 public:
  explicit TTicker(const std::function<void()>& ATick) : FTick(ATick) {}
  void operator()() {
    if (FTick && (++FCalls & 0xFFFF) == 0) FTick();
  }

 private:
  const std::function<void()>& FTick;
  uint32_t FCalls = 0;
};

// Ranks of texts in ordinal order (by UTF-16 code unit, a text that ends
// first sorts first); equal texts share a rank. The texts lie one after the
// other in AUnits, text i from AStarts[i] to AStarts[i + 1]. The first eight
// units of each text, packed into two numbers, decide most comparisons
// without reading the texts.
TRanks TextRanks(const std::u16string& AUnits, const std::vector<size_t>& AStarts,
                 const std::function<void()>& ATick) {
  const size_t n = AStarts.size() - 1;
  auto text = [&](uint32_t i) {
    return std::u16string_view(AUnits).substr(AStarts[i], AStarts[i + 1] - AStarts[i]);
  };
  struct TEntry {
    uint64_t High, Low;
    uint32_t Index;
    bool SamePrefix(const TEntry& B) const { return High == B.High && Low == B.Low; }
    bool PrefixBelow(const TEntry& B) const { return High != B.High ? High < B.High : Low < B.Low; }
  };
  std::vector<TEntry> entries(n);
  for (size_t i = 0; i < n; ++i) {
    const std::u16string_view t = text(static_cast<uint32_t>(i));
    // A missing unit counts as 0, below every unit but 0 itself: a shorter
    // text never packs above a longer one that it begins.
    auto unit = [&](size_t k) -> uint64_t { return k < t.size() ? uint16_t(t[k]) : 0u; };
    const uint64_t high = unit(0) << 48 | unit(1) << 32 | unit(2) << 16 | unit(3);
    const uint64_t low = unit(4) << 48 | unit(5) << 32 | unit(6) << 16 | unit(7);
    entries[i] = TEntry{high, low, static_cast<uint32_t>(i)};
  }
  SortOnWorkers(
      entries,
      [&](const TEntry& a, const TEntry& b) {
        if (!a.SamePrefix(b)) return a.PrefixBelow(b);
        const int c = text(a.Index).compare(text(b.Index));
        return c != 0 ? c < 0 : a.Index < b.Index;
      },
      ATick);
  TRanks rank(n);
  int64_t r = 0;
  for (size_t k = 0; k < n; ++k) {
    if (k > 0 && (!entries[k].SamePrefix(entries[k - 1]) ||
                  text(entries[k].Index) != text(entries[k - 1].Index)))
      ++r;
    rank[entries[k].Index] = r;
  }
  return rank;
}

// How csAlpha (ATagsOnly false) or csPOSTag orders the records, worked out
// from their words instead of their texts: each text is a list of parts
// (words, "*", tags) joined by single spaces. When no part holds a unit at or
// below the space, two such texts compare as their lists do, part by part, a
// list that ends first coming first: where one part is a proper prefix of the
// other, the space or end after it is below any unit the longer part has
// there. So each distinct part is ranked once, and records compare by the
// ranks of their parts in turn.
class TPartRanks {
 public:
  // False where that does not hold (a part with a unit at or below the
  // space, an ID without a text): the caller then compares the texts.
  bool Make(const std::vector<TCollocationRecord*>& ARecords, int ASpan, bool ATagsOnly,
            const std::function<void()>& ATick);
  // The most parts a record has.
  int MaxParts() const { return FMaxParts; }
  // Digits of 16 bits a part's rank takes.
  int DigitsPerPart() const { return FDigitsPerPart; }
  // The rank of part APart of ARecord; 0 past its last part, below every
  // part.
  uint32_t RankAt(const TCollocationRecord& ARecord, int APart) const {
    uint32_t rank = 0;
    ForParts(ARecord, [&](int AIndex, int64_t ACode) {
      if (AIndex != APart) return true;
      rank = FRank[static_cast<size_t>(ACode)];
      return false;
    });
    return rank;
  }

 private:
  // Calls APart(index, code) with the code of each part of ARecord in turn
  // while it answers true: 0 the empty text, 1 "*", 2 + ID the token's text,
  // 2 + ids + ID its text upper-cased (a tag after its word). False for an
  // ID that has no text.
  template <class TPart>
  bool ForParts(const TCollocationRecord& ARecord, TPart&& APart) const;

  int FSpan = 0;
  bool FTagsOnly = false;
  int64_t FIds = 0;
  int FMaxParts = 0;
  int FDigitsPerPart = 1;
  // By code; from 1 up in the order of the parts' texts.
  std::vector<uint32_t> FRank;
};

template <class TPart>
bool TPartRanks::ForParts(const TCollocationRecord& ARecord, TPart&& APart) const {
  const int32_t* words = ARecord.Words();
  const int32_t* tags = ARecord.Tags(FSpan);
  int index = 0;
  for (int i = 0; i < FSpan; ++i) {
    if (FTagsOnly) {
      if (!tags || tags[i] < 0) {
        if (!APart(index++, 0)) return true;
        continue;
      }
      if (tags[i] >= FIds) return false;
      if (!APart(index++, 2 + int64_t{tags[i]})) return true;
      continue;
    }
    const int32_t w = words[i];
    if (w == -1) break;
    if (w == -2) {
      if (!APart(index++, 1)) return true;
    } else if (w < 0 || w >= FIds) {
      return false;
    } else if (!APart(index++, 2 + int64_t{w})) {
      return true;
    }
    if (tags && tags[i] >= 0) {
      if (tags[i] >= FIds) return false;
      if (!APart(index++, 2 + FIds + int64_t{tags[i]})) return true;
    }
  }
  return true;
}

bool TPartRanks::Make(const std::vector<TCollocationRecord*>& ARecords, int ASpan, bool ATagsOnly,
                      const std::function<void()>& ATick) {
  FSpan = ASpan;
  FTagsOnly = ATagsOnly;
  FIds = CorpusIndex ? CorpusIndex->Count() : 0;
  const int64_t codes = 2 + 2 * FIds;
  if (ASpan <= 0) return false;
  // The parts the records use, read on every core.
  std::vector<std::atomic<uint8_t>> used(static_cast<size_t>(codes));
  std::atomic<bool> valid{true};
  std::atomic<int> maxParts{0};
  platform::ForEachRange(
      ARecords.size(), kSortOnWorkersFrom,
      [&](size_t AFrom, size_t ATo) {
        int most = 0;
        for (size_t i = AFrom; i < ATo && valid.load(std::memory_order_relaxed); ++i) {
          int parts = 0;
          if (!ForParts(*ARecords[i], [&](int, int64_t ACode) {
                used[static_cast<size_t>(ACode)].store(1, std::memory_order_relaxed);
                ++parts;
                return true;
              }))
            valid = false;
          most = std::max(most, parts);
        }
        int now = maxParts.load();
        while (most > now && !maxParts.compare_exchange_weak(now, most)) {
        }
      },
      ATick);
  if (!valid) return false;
  FMaxParts = maxParts;

  std::vector<std::u16string> texts(static_cast<size_t>(codes));
  std::vector<int64_t> byText;
  for (int64_t c = 0; c < codes; ++c) {
    if (!used[static_cast<size_t>(c)].load(std::memory_order_relaxed)) continue;
    std::u16string& t = texts[static_cast<size_t>(c)];
    if (c == 1)
      t.assign(1, u'*');
    else if (c >= 2 && c < 2 + FIds)
      t = TokenText(static_cast<int32_t>(c - 2));
    else if (c >= 2 + FIds)
      t = LangUpperCase(TokenText(static_cast<int32_t>(c - 2 - FIds)));
    for (const char16_t u : t)
      if (u <= u' ') return false;
    byText.push_back(c);
  }
  std::sort(byText.begin(), byText.end(), [&](int64_t a, int64_t b) {
    return texts[static_cast<size_t>(a)] < texts[static_cast<size_t>(b)];
  });
  // Rank 0 stands for the end of a list, below every part.
  FRank.assign(static_cast<size_t>(codes), 0);
  uint32_t top = 0;
  for (size_t k = 0; k < byText.size(); ++k) {
    if (k == 0 ||
        texts[static_cast<size_t>(byText[k])] != texts[static_cast<size_t>(byText[k - 1])])
      ++top;
    FRank[static_cast<size_t>(byText[k])] = top;
  }
  FDigitsPerPart = std::bit_width(top) > 16 ? 2 : 1;
  return true;
}

// The sort key of a score, ascending from the best; -0 and 0 alike, NaN last.
uint64_t ScoreKey(double AScore) {
  constexpr uint64_t kSign = uint64_t{1} << 63;
  const double x = AScore == 0 ? 0.0 : AScore;
  if (std::isnan(x)) return UINT64_MAX;
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  return ~(bits & kSign ? ~bits : bits | kSign);
}

// Whether every record has the same score, read on every core.
bool AllScoresEqual(const std::vector<TCollocationRecord*>& ARecords,
                    const std::function<void()>& ATick) {
  if (ARecords.empty()) return true;
  const uint64_t first = ScoreKey(ARecords.front()->Score);
  std::atomic<bool> equal{true};
  platform::ForEachRange(
      ARecords.size(), kSortOnWorkersFrom,
      [&](size_t AFrom, size_t ATo) {
        for (size_t i = AFrom; i < ATo && equal.load(std::memory_order_relaxed); ++i) {
          if (ScoreKey(ARecords[i]->Score) != first) equal.store(false, std::memory_order_relaxed);
        }
      },
      ATick);
  return equal.load();
}

// Descending frequency, then list place: the complement of the
// order-preserving unsigned image of the signed value, then the place.
uint64_t FreqKey(int32_t AFreq, size_t AIndex) {
  const uint32_t descending = ~(static_cast<uint32_t>(AFreq) ^ 0x80000000u);
  return (uint64_t{descending} << 32) | AIndex;
}

// Sorts by frequency alone, as every crop does: one key of frequency and
// list place per record sorts much faster than the general comparison, with
// the same order.
void RadixSortByFrequency(std::vector<TCollocationRecord*>& ARecords, TTicker& ATicker) {
  const size_t n = ARecords.size();
  ReserveMemory(n * sizeof(uint64_t));
  std::vector<uint64_t> keys(n);
  for (size_t i = 0; i < n; ++i) {
    ATicker();
    keys[i] = FreqKey(ARecords[i]->Freq, i);
  }
  // The keys are in the order of their places: a stable sort by the
  // frequency halves alone sorts them whole. It goes byte by byte from the
  // lowest (a radix sort), in time linear in the records, and skips the
  // bytes all keys share (the high ones, for frequencies below 65,536).
  {
    constexpr int kDigits = 4;
    std::vector<std::array<size_t, 256>> counts(kDigits);
    for (const uint64_t k : keys) {
      ATicker();
      for (int d = 0; d < kDigits; ++d) ++counts[d][(k >> (32 + 8 * d)) & 255];
    }
    std::vector<uint64_t> other;
    for (int d = 0; d < kDigits; ++d) {
      const int shift = 32 + 8 * d;
      std::array<size_t, 256>& place = counts[d];
      if (place[(keys[0] >> shift) & 255] == n) continue;
      if (other.empty()) {
        ReserveMemory(n * sizeof(uint64_t));
        other.resize(n);
      }
      size_t at = 0;
      for (size_t& c : place) at += std::exchange(c, at);
      for (const uint64_t k : keys) {
        ATicker();
        other[place[(k >> shift) & 255]++] = k;
      }
      keys.swap(other);
    }
  }
  // Each key makes way for its record: no second list of n records.
  static_assert(sizeof(uint64_t) >= sizeof(TCollocationRecord*));
  for (size_t i = 0; i < n; ++i)
    keys[i] = reinterpret_cast<uintptr_t>(ARecords[keys[i] & 0xFFFFFFFFu]);
  for (size_t i = 0; i < n; ++i) ARecords[i] = reinterpret_cast<TCollocationRecord*>(keys[i]);
}

// Whether no record has a higher frequency than the one before it, read on
// every core.
bool InFrequencyOrder(const std::vector<TCollocationRecord*>& ARecords,
                      const std::function<void()>& ATick) {
  std::atomic<bool> ordered{true};
  platform::ForEachRange(
      ARecords.size(), kSortOnWorkersFrom,
      [&](size_t AFrom, size_t ATo) {
        for (size_t i = std::max<size_t>(AFrom, 1); i < ATo; ++i) {
          if (ARecords[i]->Freq > ARecords[i - 1]->Freq) {
            ordered.store(false, std::memory_order_relaxed);
            return;
          }
          if ((i & 0xFFFF) == 0 && !ordered.load(std::memory_order_relaxed)) return;
        }
      },
      ATick);
  return ordered.load();
}

// Frequencies below this are counted in the counting sort; the few records
// of others (those of 65,536 and more, those below 0) are sorted by a key
// each.
constexpr int32_t kDirectFrequencies = 1 << 16;

// CountingSortByFrequency's order where one frequency ALargest holds at least
// half of the records (the minimum frequency, as a rule), in about the memory
// of its list of places (a bit a record more): the other records are copied
// aside on every core, ALargest's records move to their places within the
// list in one pass, and the others come back to theirs on every core.
// APlaces: each range's next place for each frequency, ALargest's records
// from ALargestAt on; AAside: where each range's records of the other
// frequencies below 65,536 go aside; AHigh, ALow: the keys of the others,
// sorted.
void SortAroundLargestFrequency(std::vector<TCollocationRecord*>& ARecords,
                                std::vector<std::vector<uint32_t>>& APlaces,
                                const std::vector<size_t>& AAside, int32_t ALargest,
                                size_t ALargestAt, const std::vector<uint64_t>& AHigh,
                                const std::vector<uint64_t>& ALow,
                                const std::function<void()>& ATick) {
  const size_t n = ARecords.size();
  auto record = [&](uint64_t AKey) { return ARecords[size_t(uint32_t(AKey))]; };
  std::vector<TCollocationRecord*> high(AHigh.size()), low(ALow.size());
  std::transform(AHigh.begin(), AHigh.end(), high.begin(), record);
  std::transform(ALow.begin(), ALow.end(), low.begin(), record);
  ReserveMemory(AAside.back() * sizeof(TCollocationRecord*) + n / 8);
  TFresh<TCollocationRecord*> others(AAside.back());
  std::vector<uint64_t> isLargest((n + 63) / 64, 0);
  platform::ForEachNumberedRange(
      n, kSortOnWorkersFrom,
      [&](int APart, size_t AFrom, size_t ATo) {
        size_t k = AAside[size_t(APart)];
        for (size_t i = AFrom; i < ATo; ++i) {
          TCollocationRecord* r = ARecords[i];
          const int32_t f = r->Freq;
          if (f == ALargest) {
            std::atomic_ref<uint64_t>(isLargest[i / 64])
                .fetch_or(uint64_t{1} << (i % 64), std::memory_order_relaxed);
          } else if (f >= 0 && f < kDirectFrequencies) {
            others[k++] = r;
          }
        }
      },
      ATick);
  // ALargest's records go to places ALargestAt on, in their order: those
  // whose place lies after them from the last of them back, the others from
  // the first on, so that none is overwritten before it moved (every other
  // record is aside). No tick from here on: the list is whole again only at
  // the end.
  auto inLargestAt = [&](size_t i) { return (isLargest[i / 64] >> (i % 64)) & 1; };
  size_t split = 0, before = 0;  // the first place whose record moves back
  while (split < n && (!inLargestAt(split) || ALargestAt + before >= split)) {
    before += inLargestAt(split);
    ++split;
  }
  for (size_t i = split, r = before; i < n; ++i)
    if (inLargestAt(i)) ARecords[ALargestAt + r++] = ARecords[i];
  for (size_t i = split, r = before; i-- > 0;)
    if (inLargestAt(i)) ARecords[ALargestAt + --r] = ARecords[i];
  platform::ForEachNumberedRange(n, kSortOnWorkersFrom, [&](int APart, size_t, size_t) {
    std::vector<uint32_t>& next = APlaces[size_t(APart)];
    for (size_t k = AAside[size_t(APart)]; k < AAside[size_t(APart) + 1]; ++k)
      ARecords[next[size_t(others[k]->Freq)]++] = others[k];
  });
  std::copy(high.begin(), high.end(), ARecords.begin());
  std::copy(low.begin(), low.end(), ARecords.end() - std::ptrdiff_t(low.size()));
}

// The same order as RadixSortByFrequency for a crop of a very large list,
// at the end of a count where memory is fullest: a stable counting sort by
// frequency needs one number of 4 bytes per record.
void CountingSortByFrequency(std::vector<TCollocationRecord*>& ARecords,
                             const std::function<void()>& ATick) {
  const size_t n = ARecords.size();
  // The records are read by ranges on every core (they lie all over memory):
  // each range counts its frequencies, then places its records after those
  // of the ranges before it with the same frequency.
  const int parts = platform::RangesFor(n, kSortOnWorkersFrom);
  std::vector<std::vector<uint32_t>> counts(static_cast<size_t>(parts),
                                            std::vector<uint32_t>(kDirectFrequencies, 0));
  std::vector<std::vector<uint64_t>> highs(static_cast<size_t>(parts)),
      lows(static_cast<size_t>(parts));
  platform::ForEachNumberedRange(
      n, kSortOnWorkersFrom,
      [&](int APart, size_t AFrom, size_t ATo) {
        std::vector<uint32_t>& count = counts[static_cast<size_t>(APart)];
        for (size_t i = AFrom; i < ATo; ++i) {
          const int32_t f = ARecords[i]->Freq;
          if (f >= kDirectFrequencies)
            highs[static_cast<size_t>(APart)].push_back(FreqKey(f, i));
          else if (f < 0)
            lows[static_cast<size_t>(APart)].push_back(FreqKey(f, i));
          else
            ++count[static_cast<size_t>(f)];
        }
      },
      ATick);
  std::vector<uint64_t> high, low;
  for (int p = 0; p < parts; ++p) {
    high.insert(high.end(), highs[size_t(p)].begin(), highs[size_t(p)].end());
    low.insert(low.end(), lows[size_t(p)].begin(), lows[size_t(p)].end());
  }
  std::sort(high.begin(), high.end());
  std::sort(low.begin(), low.end());
  // The frequency that most records have; when that is half of them or
  // more, where each range's records of the others go aside.
  std::vector<size_t> total(size_t{kDirectFrequencies}, 0);
  for (const std::vector<uint32_t>& count : counts)
    for (size_t f = 0; f < total.size(); ++f) total[f] += count[f];
  const int32_t largest =
      static_cast<int32_t>(std::max_element(total.begin(), total.end()) - total.begin());
  std::vector<size_t> aside;
  if (2 * total[size_t(largest)] >= n) {
    aside.assign(size_t(parts) + 1, 0);
    for (size_t p = 0; p < size_t(parts); ++p)
      aside[p + 1] = aside[p] + std::accumulate(counts[p].begin(), counts[p].end(), size_t{0}) -
                     counts[p][size_t(largest)];
  }
  // The counts turn into each range's next place for each frequency, after
  // the places of the records of 65,536 and more.
  size_t at = high.size(), largestAt = 0;
  for (int32_t f = kDirectFrequencies - 1; f >= 0; --f) {
    if (f == largest) largestAt = at;
    for (std::vector<uint32_t>& count : counts) {
      const uint32_t c = count[static_cast<size_t>(f)];
      count[static_cast<size_t>(f)] = static_cast<uint32_t>(at);
      at += c;
    }
  }
  if (!aside.empty()) {
    SortAroundLargestFrequency(ARecords, counts, aside, largest, largestAt, high, low, ATick);
    return;
  }
  // order[k]: the place now of the record that goes to place k.
  TFresh<uint32_t> order(n);  // every place is written below
  for (size_t k = 0; k < high.size(); ++k) order[k] = static_cast<uint32_t>(high[k]);
  for (const uint64_t k : low) order[at++] = static_cast<uint32_t>(k);
  platform::ForEachNumberedRange(
      n, kSortOnWorkersFrom,
      [&](int APart, size_t AFrom, size_t ATo) {
        std::vector<uint32_t>& next = counts[static_cast<size_t>(APart)];
        for (size_t i = AFrom; i < ATo; ++i) {
          const int32_t f = ARecords[i]->Freq;
          if (f >= 0 && f < kDirectFrequencies)
            order[next[static_cast<size_t>(f)]++] = static_cast<uint32_t>(i);
        }
      },
      ATick);
  // The records go to their places cycle by cycle, in the list itself; a
  // place done is marked by pointing at itself. No tick meanwhile: the
  // list is whole again only at the end.
  for (size_t k = 0; k < n; ++k) {
    if (order[k] == k) continue;
    TCollocationRecord* const first = ARecords[k];
    size_t j = k;
    while (order[j] != k) {
      const size_t from = order[j];
      ARecords[j] = ARecords[from];
      order[j] = static_cast<uint32_t>(j);
      j = from;
    }
    ARecords[j] = first;
    order[j] = static_cast<uint32_t>(j);
  }
}

// ---- Orders made by digits ----

// The order a sort makes, before the records move: entry k is the place, in
// the list as it stands, of the record that goes to place k. Four bytes a
// record, where a copy of the list takes eight.
using TOrder = TFresh<uint32_t>;

// A sort goes by digits of 16 bits, from the least significant of the
// second key to the most significant of the first.
constexpr unsigned kDigitBits = 16;
constexpr size_t kDigitValues = size_t{1} << kDigitBits;

// How far ahead a walk over places in some order fetches what it will read:
// the records of a list in another order lie all over memory, and the
// fetches of many overlap where one read after another would wait for each.
constexpr size_t kFetchAhead = 16;

// The passes of a sort by digits. Each pass first takes every record's digit
// in list order, reading the records one after the other (2 bytes a record),
// then counts and places the order's entries by those digits.
class TDigitPasses {
 public:
  TDigitPasses(const std::vector<TCollocationRecord*>& ARecords, const std::function<void()>& ATick)
      : FRecords(ARecords), FTick(ATick) {
    const size_t n = ARecords.size();
    ReserveMemory(n * (2 * sizeof(uint32_t) + sizeof(uint16_t)));
    FOrder.resize(n);
    FBuffer.resize(n);
    FDigits.resize(n);
    platform::ForEachRange(n, kSortOnWorkersFrom, [&](size_t AFrom, size_t ATo) {
      std::iota(FOrder.begin() + std::ptrdiff_t(AFrom), FOrder.begin() + std::ptrdiff_t(ATo),
                static_cast<uint32_t>(AFrom));
    });
  }
  // Sorts the order stably by ADigit(record, place) (below kDigitValues), by
  // counting: each range of the order counts its digits, then puts its
  // places after those of the ranges before it with the same digit, on
  // every core. Answers false, and leaves the order as it was, when every
  // record has the same digit.
  template <class TDigit>
  bool Pass(const TDigit& ADigit);
  // Sorts the order stably by the AWidth digits of ANumber(record, place),
  // an unsigned number; answers whether anything moved.
  template <class TNumber>
  bool ByNumber(int AWidth, const TNumber& ANumber) {
    bool moved = false;
    for (int d = 0; d < AWidth; ++d) {
      const unsigned shift = kDigitBits * unsigned(d);
      moved |= Pass([&](const TCollocationRecord& ARecord, uint32_t APlace) {
        return uint32_t(ANumber(ARecord, APlace) >> shift) & (kDigitValues - 1);
      });
    }
    return moved;
  }
  TOrder& Order() { return FOrder; }
  // The room of the passes goes; the order stays.
  void EndPasses() {
    FBuffer = TOrder();
    FDigits = TFresh<uint16_t>();
  }

 private:
  const std::vector<TCollocationRecord*>& FRecords;
  const std::function<void()>& FTick;
  TOrder FOrder, FBuffer;
  TFresh<uint16_t> FDigits;  // by list place
};

template <class TDigit>
bool TDigitPasses::Pass(const TDigit& ADigit) {
  const size_t n = FOrder.size();
  platform::ForEachRange(
      n, kSortOnWorkersFrom,
      [&](size_t AFrom, size_t ATo) {
        for (size_t p = AFrom; p < ATo; ++p) {
          if (p + kFetchAhead < ATo) __builtin_prefetch(FRecords[p + kFetchAhead]);
          FDigits[p] = static_cast<uint16_t>(ADigit(*FRecords[p], static_cast<uint32_t>(p)));
        }
      },
      FTick);
  const int ranges = platform::RangesFor(n, kSortOnWorkersFrom);
  std::vector<uint32_t> counts(size_t(ranges) * kDigitValues, 0);
  platform::ForEachNumberedRange(
      n, kSortOnWorkersFrom,
      [&](int ARange, size_t AFrom, size_t ATo) {
        uint32_t* count = counts.data() + size_t(ARange) * kDigitValues;
        for (size_t i = AFrom; i < ATo; ++i) {
          if (i + kFetchAhead < ATo) __builtin_prefetch(&FDigits[FOrder[i + kFetchAhead]]);
          ++count[FDigits[FOrder[i]]];
        }
      },
      FTick);
  for (size_t d = 0; d < kDigitValues; ++d) {
    size_t total = 0;
    for (int r = 0; r < ranges; ++r) total += counts[size_t(r) * kDigitValues + d];
    if (total == n) return false;
    if (total != 0) break;
  }
  // The counts become each range's next place for each digit.
  uint32_t at = 0;
  for (size_t d = 0; d < kDigitValues; ++d) {
    for (int r = 0; r < ranges; ++r) {
      uint32_t& c = counts[size_t(r) * kDigitValues + d];
      at += std::exchange(c, at);
    }
  }
  platform::ForEachNumberedRange(
      n, kSortOnWorkersFrom,
      [&](int ARange, size_t AFrom, size_t ATo) {
        uint32_t* next = counts.data() + size_t(ARange) * kDigitValues;
        for (size_t i = AFrom; i < ATo; ++i) {
          if (i + kFetchAhead < ATo) __builtin_prefetch(&FDigits[FOrder[i + kFetchAhead]]);
          const uint32_t place = FOrder[i];
          FBuffer[next[FDigits[place]]++] = place;
        }
      },
      FTick);
  FOrder.swap(FBuffer);
  return true;
}

// After a sort by ScoreKey: scores that lie within the tolerance of their
// neighbour tie, so that records whose scores differ by at most 1e-8 go on
// to the next key (NaN ties only with NaN). Within each run of tied scores
// that are not all equal (the sort by their exact values moved them),
// the records go back to the order they had before: by ABefore(place).
// Each range of the order mends the runs that begin in it, on every core.
template <class TBefore>
void MendTiedScores(const std::vector<TCollocationRecord*>& ARecords, TOrder& AOrder,
                    const TBefore& ABefore, const std::function<void()>& ATick) {
  const size_t n = AOrder.size();
  auto key = [&](size_t k) { return ScoreKey(ARecords[AOrder[k]]->Score); };
  // Fetches what key(k) reads a little later: the record's place in the
  // list first, then, once that is there, the record.
  auto fetch = [&](size_t k) {
    if (k + 2 * kFetchAhead < n) __builtin_prefetch(&ARecords[AOrder[k + 2 * kFetchAhead]]);
    if (k + kFetchAhead < n) __builtin_prefetch(ARecords[AOrder[k + kFetchAhead]]);
  };
  // The score back from its key.
  auto score = [](uint64_t AKey) {
    constexpr uint64_t kSign = uint64_t{1} << 63;
    const uint64_t ascending = ~AKey;
    return std::bit_cast<double>(ascending & kSign ? ascending & ~kSign : ~ascending);
  };
  auto tied = [&](uint64_t a, uint64_t b) {
    if (a == b) return true;
    if (a == UINT64_MAX || b == UINT64_MAX) return false;  // NaN against a number
    return score(a) - score(b) <= kScoreTolerance;
  };
  auto startsRun = [&](size_t k) { return k == 0 || !tied(key(k - 1), key(k)); };
  // Where the first run that begins in each range begins (a run that began
  // in the range before is that range's), then each range's runs, which end
  // where the next range's first run begins.
  const int ranges = platform::RangesFor(n, kSortOnWorkersFrom);
  std::vector<size_t> firstRun(size_t(ranges) + 1, n);
  platform::ForEachNumberedRange(
      n, kSortOnWorkersFrom,
      [&](int ARange, size_t AFrom, size_t) {
        size_t k = AFrom;
        while (k < n && !startsRun(k)) ++k;
        firstRun[size_t(ARange)] = k;
      },
      ATick);
  for (size_t r = size_t(ranges); r-- > 0;) firstRun[r] = std::min(firstRun[r], firstRun[r + 1]);
  platform::ForEachNumberedRange(
      n, kSortOnWorkersFrom,
      [&](int ARange, size_t, size_t) {
        const size_t end = firstRun[size_t(ARange) + 1];
        for (size_t k = firstRun[size_t(ARange)]; k < end;) {
          const size_t start = k;
          uint64_t before = key(k);
          bool mixed = false;
          for (++k; k < end; ++k) {
            fetch(k);
            const uint64_t now = key(k);
            if (!tied(before, now)) break;
            mixed |= now != before;
            before = now;
          }
          if (mixed) {
            std::sort(AOrder.begin() + std::ptrdiff_t(start), AOrder.begin() + std::ptrdiff_t(k),
                      [&](uint32_t a, uint32_t b) { return ABefore(a) < ABefore(b); });
          }
        }
      },
      ATick);
}

// The key of a frequency, most frequent first: the complement of the
// order-preserving unsigned image of the signed value.
uint32_t FreqNumber(int32_t AFreq) { return ~(static_cast<uint32_t>(AFreq) ^ 0x80000000u); }

// Sorts the order of APasses stably by the key AKind of the records
// (ARanks: the ranks of the texts, for a text key whose parts could not be
// ranked; APartRanks: those of the parts otherwise). A key of scores leaves
// the records of tied scores in the order ABefore(place) tells. Answers
// whether anything moved.
template <class TBefore>
bool SortByKey(TCollocListSort AKind, const std::vector<TCollocationRecord*>& ARecords,
               const TPartRanks& APartRanks, const TRanks& ARanks, TDigitPasses& APasses,
               const TBefore& ABefore, const std::function<void()>& ATick) {
  using R = const TCollocationRecord&;
  switch (AKind) {
    case csFreq:
      return APasses.ByNumber(2, [](R r, uint32_t) { return FreqNumber(r.Freq); });
    case csTermPos:
      return APasses.ByNumber(1, [](R r, uint32_t) { return uint32_t(r.TermStart + 128); });
    case csReverseTermPos:
      return APasses.ByNumber(1, [](R r, uint32_t) { return uint32_t(127 - r.TermStart); });
    case csScore: {
      const bool moved = APasses.ByNumber(4, [](R r, uint32_t) { return ScoreKey(r.Score); });
      if (moved) MendTiedScores(ARecords, APasses.Order(), ABefore, ATick);
      return moved;
    }
    case csAlpha:
    case csPOSTag: {
      if (!ARanks.empty())
        return APasses.ByNumber(2, [&](R, uint32_t p) { return uint64_t(ARanks[p]); });
      bool moved = false;
      for (int part = APartRanks.MaxParts() - 1; part >= 0; --part) {
        moved |= APasses.ByNumber(APartRanks.DigitsPerPart(),
                                  [&](R r, uint32_t) { return APartRanks.RankAt(r, part); });
      }
      return moved;
    }
    default:
      return false;
  }
}

// The ranks of the row texts (ATagsOnly false) or the tags texts of the
// records, for lists whose parts TPartRanks cannot rank.
TRanks RowTextRanks(const std::vector<TCollocationRecord*>& ARecords, int ASpan,
                    bool ATagsOnly, TTicker& ATicker, const std::function<void()>& ATick) {
  const size_t n = ARecords.size();
  // The texts one after the other in one buffer rather than one string
  // each: a list of millions of records sorts without millions of
  // allocations.
  std::u16string units;
  std::vector<size_t> starts;
  starts.reserve(n + 1);
  units.reserve(n * 16);
  // Texts of the tokens read once per ID rather than once per record.
  TTokenTexts tokens;
  auto appendToken = [&tokens](int32_t AID, bool AUpper, std::u16string& AOut) {
    tokens.Append(AID, AUpper, AOut);
  };
  for (const TCollocationRecord* r : ARecords) {
    ATicker();
    starts.push_back(units.size());
    if (ATagsOnly)
      AppendTagsText(*r, ASpan, appendToken, units);
    else
      AppendRowText(*r, ASpan, appendToken, units);
  }
  starts.push_back(units.size());
  return TextRanks(units, starts, ATick);
}

bool IsTextKey(TCollocListSort AKind) { return AKind == csAlpha || AKind == csPOSTag; }

}  // namespace

void SetCountingSortFrom(size_t ARecords) {
  CountingSortFrom = ARecords ? ARecords : kCountingSortFrom;
}

void SortByKeys(std::vector<TCollocationRecord*>& ARecords, int ASpan, TCollocListSort AFirstSort,
                TCollocListSort ASecondSort, const std::function<void()>& ATick) {
  // One count of calls for the loops of the steps below that run on the
  // calling thread.
  TTicker tick(ATick);
  const size_t n = ARecords.size();
  if (n < 2) return;
  if (AFirstSort == csNone) throw EError("csNone is not allowed in CompareCollocReccords");
  if (n > UINT32_MAX) throw EError("TCollocationList: Too many records to sort.");
  for (const TCollocListSort key : {AFirstSort, ASecondSort}) {
    if (key < csNone || key > csPOSTag)
      throw EError("TCollocationList: Invalid sort key " + std::to_string(key) + ".");
  }
  TCollocListSort first = AFirstSort, second = ASecondSort;
  // A key of scores on which every record ties (a list scored by none) leaves
  // the order to the other key, and records that tie on both keep theirs.
  if ((first == csScore || second == csScore) && AllScoresEqual(ARecords, ATick)) {
    if (second == csScore) second = csNone;
    if (first == csScore) first = std::exchange(second, csNone);
  }
  if (first == csNone) return;
  if (first == csFreq && second == csNone) {
    // By their bytes the keys sort faster on one core than by pieces on
    // several (measured); very large lists take the counting sort, which
    // needs the least memory.
    // A stable sort leaves a list in that order as it is (a crop sorted it).
    if (InFrequencyOrder(ARecords, ATick)) return;
    if (n >= CountingSortFrom)
      CountingSortByFrequency(ARecords, tick);
    else
      RadixSortByFrequency(ARecords, tick);
    return;
  }
  // The texts' keys first: the ranks of their parts, or, where parts cannot
  // be ranked, of the whole texts.
  TPartRanks parts[2];
  TRanks texts[2];
  const TCollocListSort keys[2] = {first, second};
  for (int k = 0; k < 2; ++k) {
    if (!IsTextKey(keys[k])) continue;
    if (k == 1 && keys[1] == keys[0]) continue;
    if (!parts[k].Make(ARecords, ASpan, keys[k] == csPOSTag, ATick))
      texts[k] = RowTextRanks(ARecords, ASpan, keys[k] == csPOSTag, tick, ATick);
  }
  // The order is made in passes over digits, from the second key's least
  // significant to the first key's most; each pass keeps the order of the
  // one before where its digits tie. The list stays as it is until the
  // order is whole: a stop on the way (ATick raising) leaves it untouched.
  TDigitPasses passes(ARecords, ATick);
  auto listPlace = [](uint32_t APlace) { return APlace; };
  bool moved = false;
  // A list in the second key's order already (a crop sorted it by frequency)
  // needs no passes for it.
  if (second != csNone && second != first &&
      !(second == csFreq && InFrequencyOrder(ARecords, ATick))) {
    moved = SortByKey(second, ARecords, parts[1], texts[1], passes, listPlace, ATick);
  }
  if (first == csScore && moved) {
    // Records of tied scores go back to the order of the second key: their
    // places in it.
    ReserveMemory(n * sizeof(uint32_t));
    TOrder before(n);
    const TOrder& order = passes.Order();
    platform::ForEachRange(n, kSortOnWorkersFrom, [&](size_t AFrom, size_t ATo) {
      for (size_t k = AFrom; k < ATo; ++k) before[order[k]] = static_cast<uint32_t>(k);
    });
    SortByKey(
        first, ARecords, parts[0], texts[0], passes,
        [&before](uint32_t APlace) { return before[APlace]; }, ATick);
  } else {
    moved |= SortByKey(first, ARecords, parts[0], texts[0], passes, listPlace, ATick);
    if (!moved) return;
  }
  passes.EndPasses();
  const TOrder& order = passes.Order();
  // The records in their new order, in a list of their own that takes the
  // old one's place at once.
  ReserveMemory(n * sizeof(TCollocationRecord*));
  std::vector<TCollocationRecord*> sorted;
  sorted.reserve(n);
  platform::AdviseHugePages(sorted.data(), n * sizeof(TCollocationRecord*));
  sorted.resize(n);
  platform::ForEachRange(n, kSortOnWorkersFrom, [&](size_t AFrom, size_t ATo) {
    for (size_t k = AFrom; k < ATo; ++k) {
      if (k + kFetchAhead < ATo) __builtin_prefetch(&ARecords[order[k + kFetchAhead]]);
      sorted[k] = ARecords[order[k]];
    }
  });
  ARecords.swap(sorted);
}

}  // namespace tessary::colloclist
