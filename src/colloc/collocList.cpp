/*
 * Holds counted word sequences of a fixed span, each record a block with its word IDs and optional
 * tag IDs stored after it, owned by FCollocations in list order. An optional table of kHashSize
 * buckets, each a vector of raw pointers kept sorted by key, lets Add, FindObject and IncFreq find
 * a sequence without scanning the list. Every removal takes a record out of its bucket before
 * freeing it. Sort, Crop and Filter reorder or thin the owning vector, and the scores and texts
 * read through whatever TCollocIndex is installed.
 */
#include "colloc/collocList.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include "settings/Languages.h"
#include "settings/ConcPrefs.h"

namespace tessary {

namespace {

// Scores closer than this count as equal when sorting and filtering.
constexpr double kScoreTolerance = 1e-8;

// Bytes of one record: the struct plus ASpan word IDs, and as many tag IDs again with tags; span 3
// with tags adds 24 bytes.
size_t RecordBytes(int ASpan, bool AWithTags) {
  return sizeof(TCollocationRecord) + sizeof(int32_t) * ASpan * (AWithTags ? 2 : 1);
}

// Answers every question with the error that there is no index to ask.
class TNoIndex final : public TCollocIndex {
 public:
  // Each method ends in Raise, which never returns, so none of them needs a return statement.
  std::u16string TokenText(int32_t) const override { Raise(); }
  int32_t TokenFrequency(int32_t) const override { Raise(); }
  int32_t POSPairFrequency(int32_t, int32_t) const override { Raise(); }
  int32_t FindTokenID(const std::u16string&, int) const override { Raise(); }

 private:
  [[noreturn]] static void Raise() { throw EError("There is no corpus index."); }
};

const TNoIndex kNoIndex;
// Not owned here; whatever SetCollocIndex installed must outlive its use, and null falls back to
// kNoIndex.
const TCollocIndex* InstalledIndex = nullptr;

// f of one position: the word's own frequency, or that of the word with its
// tag in a tagged record.
int32_t WordFrequency(int32_t AWord, int32_t ATag) {
  return ATag < 0 ? CollocIndex().TokenFrequency(AWord)
                  : CollocIndex().POSPairFrequency(AWord, ATag);
}

[[noreturn]] void RaiseIndexError(int AIndex) {
  throw ECollocListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

}  // namespace

// Never null for callers: without an installed index every query raises the no-index error.
const TCollocIndex& CollocIndex() { return InstalledIndex ? *InstalledIndex : kNoIndex; }

void SetCollocIndex(const TCollocIndex* AIndex) { InstalledIndex = AIndex; }

// ---- Keys and buckets ----

int64_t CompareIdArrays(const int32_t* A, const int32_t* B, int ASpan) {
  // The difference of the first unequal IDs, widened to 64 bits so that subtracting two far-apart
  // 32-bit IDs cannot overflow; 0 when all ASpan positions agree.
  for (int i = 0; i < ASpan; ++i) {
    if (A[i] != B[i]) return int64_t{A[i]} - int64_t{B[i]};
  }
  return 0;
}

uint32_t CollocHash(const int32_t* AWords, const int32_t* ATags, int ASpan) {
  // The sum wraps like 32-bit integers; its magnitude is taken without the
  // overflow that abs() of the smallest integer would be.
  uint32_t sum = 0;
  for (int i = 0; i < ASpan; ++i) {
    sum += static_cast<uint32_t>(AWords[i]);
    if (ATags) sum += static_cast<uint32_t>(ATags[i]);
  }
  // Example: words 3 and -5 sum to 0xFFFFFFFE, whose high bit is set, so the magnitude is 2 and
  // the bucket is 2 % kHashSize.
  const uint32_t magnitude = (sum & 0x80000000u) ? 0u - sum : sum;
  return magnitude % TCollocationList::kHashSize;
}

namespace colloclist {

// Records come from raw operator new plus placement new in NewRecord, so they are destroyed and
// their bytes freed by hand rather than with delete.
void TRecordFree::operator()(TCollocationRecord* ARecord) const {
  ARecord->~TCollocationRecord();
  ::operator delete(ARecord);
}

namespace {

// Record against key: words first; tags only when both carry them.
int64_t CompareKey(const TCollocationRecord& R, const int32_t* AWords, const int32_t* ATags,
                   int ASpan) {
  const int64_t c = CompareIdArrays(R.Words(), AWords, ASpan);
  // A record without tags matches a tagged key, and the reverse, as soon as the words agree.
  if (c != 0 || !ATags || !R.HasTags) return c;
  return CompareIdArrays(R.Tags(ASpan), ATags, ASpan);
}

}  // namespace

// Binary search over the bucket's sorted records: on a match AInd is the matching record's
// position, else the place where the key would be inserted. Example: keys A, C searched for B: mid
// 0 is less, so lo becomes 1; mid 1 is greater, so hi becomes 0; AInd is 1, just before C.
bool THashBucket::Find(const int32_t* AWords, const int32_t* ATags, int ASpan, int& AInd) const {
  int lo = 0;
  int hi = static_cast<int>(FList.size()) - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int64_t c = CompareKey(*FList[mid], AWords, ATags, ASpan);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Setting lo to mid while hi is already below it ends the loop at once, on the first equal
        // record met.
        lo = mid;
      }
    }
  }
  AInd = lo;
  return found;
}

}  // namespace colloclist

using colloclist::THashBucket;
using colloclist::TRecordPtr;

// ---- Construction ----

TCollocationList::TCollocationList(int ASpan, bool AWithTable, TCollocScore AScore)
    : FSpan(ASpan), FScoreType(AScore) {
  if (ASpan < 1 || ASpan > kMaxCollocSpan) {
    throw ECollocListError("TCollocationList: Invalid span " + std::to_string(ASpan) + ".");
  }
  // Without the table the list can only take AddItem records; Add, FindObject and IncFreq raise
  // until AllocHashTable is called.
  if (AWithTable) AllocHashTable();
}

TCollocationList::TCollocationList(int ASpan) : TCollocationList(ASpan, true, scNone) {}

std::unique_ptr<TCollocationList> TCollocationList::CreateScore(int ASpan, TCollocScore AScore) {
  return std::unique_ptr<TCollocationList>(new TCollocationList(ASpan, false, AScore));
}

TCollocationList::~TCollocationList() = default;

void TCollocationList::AllocHashTable() {
  if (FHashTable) return;
  FHashTable = std::make_unique<THashBucket[]>(kHashSize);
  // A list filled by AddItem gets a table that knows its records.
  for (const auto& r : FCollocations) InsertIntoTable(r.get());
}

void TCollocationList::InsertIntoTable(TCollocationRecord* ARecord) {
  THashBucket* b = BucketOf(ARecord->Words(), ARecord->Tags(FSpan));
  int ind = 0;
  // Only the insertion point is used here; if an equal key is already present, the new record goes
  // next to it.
  b->Find(ARecord->Words(), ARecord->Tags(FSpan), FSpan, ind);
  b->FList.insert(b->FList.begin() + ind, ARecord);
}

void TCollocationList::FreeHashTable() { FHashTable.reset(); }

TRecordPtr TCollocationList::NewRecord(bool AWithTags) const {
  void* mem = ::operator new(RecordBytes(FSpan, AWithTags));
  // Placement new builds the header in the raw block; the ID arrays that follow it, FSpan or 2 *
  // FSpan values, are zero-filled below.
  TRecordPtr r(new (mem) TCollocationRecord);
  r->HasTags = AWithTags;
  std::fill_n(r->Words(), FSpan * (AWithTags ? 2 : 1), 0);
  return r;
}

THashBucket* TCollocationList::BucketOf(const int32_t* AWords, const int32_t* ATags) const {
  // Every lookup by key goes through here, so all of them raise on a list created without a table.
  if (!FHashTable) throw ECollocListError("TCollocationList: The list has no counting table.");
  return &FHashTable[CollocHash(AWords, ATags, FSpan)];
}

// ---- Filling ----

void TCollocationList::Add(const int32_t* AWords, const int32_t* ATags, int ATermStart,
                           const int32_t* MatchMask) {
  THashBucket* b = BucketOf(AWords, ATags);
  int ind = 0;
  // A repeated sequence is only counted: Freq always rises, but FoundInFiles only the first time
  // in the current file, which shows as a stamp different from FGeneration.
  if (b->Find(AWords, ATags, FSpan, ind)) {
    TCollocationRecord& r = *b->FList[ind];
    ++r.Freq;
    if (r.FoundGeneration != FGeneration) {
      r.FoundGeneration = FGeneration;
      ++r.FoundInFiles;
    }
    return;
  }
  TRecordPtr r = NewRecord(ATags != nullptr);
  std::copy_n(AWords, FSpan, r->Words());
  if (ATags) std::copy_n(ATags, FSpan, r->Tags(FSpan));
  // Bit i of MatchMask records that position i matched; mask values 0, 1, 1 give the bits 0b110.
  if (MatchMask) {
    for (int i = 0; i < FSpan; ++i) {
      if (MatchMask[i] != 0) r->MatchMask |= 1u << i;
    }
  }
  r->Freq = 1;
  r->TermStart = ATermStart;
  r->FoundGeneration = FGeneration;
  r->FoundInFiles = 1;
  TCollocationRecord* added = r.get();
  // The vector owns the record before the bucket refers to it. If push_back throws, r still frees
  // it; if the bucket insert throws, pop_back frees it, so no record is left owned but unfindable.
  FCollocations.push_back(std::move(r));
  try {
    b->FList.insert(b->FList.begin() + ind, added);
  } catch (...) {
    FCollocations.pop_back();
    throw;
  }
}

void TCollocationList::AddItem(const int32_t* AWords, const int32_t* ATags, int AFreq,
                               double AScore) {
  TRecordPtr r = NewRecord(ATags != nullptr);
  std::copy_n(AWords, FSpan, r->Words());
  if (ATags) std::copy_n(ATags, FSpan, r->Tags(FSpan));
  r->Freq = AFreq;
  r->Score = AScore;
  TCollocationRecord* added = r.get();
  FCollocations.push_back(std::move(r));
  // Unlike Add, this does not look for an existing equal key, so AddItem can put duplicates in
  // both the list and the bucket.
  if (FHashTable) {
    // Every record stays findable while there is a table.
    try {
      InsertIntoTable(added);
    } catch (...) {
      FCollocations.pop_back();
      throw;
    }
  }
}

void* TCollocationList::FindObject(const int32_t* AWords, const int32_t* ATags) const {
  const THashBucket* b = BucketOf(AWords, ATags);
  int ind = 0;
  return b->Find(AWords, ATags, FSpan, ind) ? b->FList[ind]->Obj : nullptr;
}

int TCollocationList::IncFreq(const int32_t* AWords, const int32_t* ATags) {
  const THashBucket* b = BucketOf(AWords, ATags);
  int ind = 0;
  if (!b->Find(AWords, ATags, FSpan, ind)) return -1;
  // Answers the new frequency, or -1 when the key is absent; FoundInFiles is left as it is.
  return ++b->FList[ind]->Freq;
}

void TCollocationList::ResetFoundThisFile() {
  // Advancing the stamp marks every record as not found in the new file without touching them.
  // Zero is skipped on wrap-around because SetFoundThisFile writes 0 for false, which must never
  // equal the current stamp.
  if (++FGeneration == 0) {
    // After 2^32 files the numbers would come round again: clear them once.
    for (auto& r : FCollocations) r->FoundGeneration = 0;
    FGeneration = 1;
  }
}

// ---- Accessors ----

TCollocationRecord& TCollocationList::Rec(int AInd) const {
  if (AInd < 0 || AInd >= Count()) RaiseIndexError(AInd);
  return *FCollocations[AInd];
}

int TCollocationList::GetWord(int ACol, int ARow) const {
  const TCollocationRecord& r = Rec(ARow);
  if (ACol < 0 || ACol >= FSpan) RaiseIndexError(ACol);
  return r.Words()[ACol];
}

int TCollocationList::GetTag(int ACol, int ARow) const {
  const TCollocationRecord& r = Rec(ARow);
  // A record without tags raises just as an out-of-range column does.
  if (ACol < 0 || ACol >= FSpan || !r.HasTags) RaiseIndexError(ACol);
  return r.Tags(FSpan)[ACol];
}

int TCollocationList::GetMatchMask(int ACol, int ARow) const {
  const TCollocationRecord& r = Rec(ARow);
  if (ACol < 0 || ACol >= FSpan) RaiseIndexError(ACol);
  return (r.MatchMask >> ACol) & 1u;
}

bool TCollocationList::GetFoundThisFile(int AInd) const {
  return Rec(AInd).FoundGeneration == FGeneration;
}

void TCollocationList::SetFoundThisFile(int AInd, bool Value) {
  Rec(AInd).FoundGeneration = Value ? FGeneration : 0;
}

bool TCollocationList::TagsExists(int Index) const {
  // Unlike Rec, an index out of range answers false instead of raising.
  return Index >= 0 && Index < Count() && FCollocations[Index]->HasTags;
}

// ---- Texts ----

std::u16string TCollocationList::CollocationText(const TCollocationRecord& R) const {
  std::u16string s;
  const int32_t* tags = R.Tags(FSpan);
  for (int i = 0; i < FSpan; ++i) {
    const int32_t w = R.Words()[i];
    // -1 ends the text and -2 shows as an asterisk, and a tag follows its word in upper case;
    // words take, -2, -1 give "take *".
    if (w == -1) break;
    if (i > 0) s += u' ';
    if (w == -2) {
      s += u'*';
    } else {
      s += CollocIndex().TokenText(w);
    }
    if (tags && tags[i] >= 0) {
      s += u' ';
      s += LangUpperCase(CollocIndex().TokenText(tags[i]));
    }
  }
  return s;
}

std::u16string TCollocationList::TagsText(const TCollocationRecord& R) const {
  std::u16string s;
  const int32_t* tags = R.Tags(FSpan);
  // Positions without a tag still get their separator, so the text keeps one slot per position:
  // tags NN and JJ at places 0 and 2 of three give "NN  JJ", with two spaces.
  for (int i = 0; i < FSpan; ++i) {
    if (i > 0) s += u' ';
    if (tags && tags[i] >= 0) s += CollocIndex().TokenText(tags[i]);
  }
  return s;
}

std::u16string TCollocationList::GetCollocation(int AInd) const {
  return CollocationText(Rec(AInd));
}

std::u16string TCollocationList::CollocationTagsText(int AInd) const { return TagsText(Rec(AInd)); }

// ---- Sorting ----

namespace {

// The values one sort key compares, computed once per record so that the
// comparison is a strict weak order whatever the key: std::sort must never
// see the score tolerance directly, because "equal within 1e-8" is not
// transitive.
struct TSortKey {
  TCollocListSort Kind = csNone;
  // Smaller values sort first, so keys that put the highest first are stored negated.
  std::vector<int64_t> Num;          // ascending order of these values
  std::vector<std::u16string> Text;  // csAlpha, csPOSTag: ordinal order
};

// Ranks of the scores, highest first. Scores that lie within the tolerance of
// their neighbour in that order share a rank, so that records whose scores
// differ by at most 1e-8 tie and go on to the second key. NaN ranks last.
std::vector<int64_t> ScoreRanks(const std::vector<double>& AScores) {
  const size_t n = AScores.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const double x = AScores[a], y = AScores[b];
    // NaN goes after every number and two NaNs compare equal, so the comparator stays a strict
    // weak order.
    if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
    return x > y;
  });
  std::vector<int64_t> rank(n);
  int64_t r = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      const double prev = AScores[order[i - 1]], cur = AScores[order[i]];
      // Each score is compared only with its predecessor. Scores 5.000000005, 5.0 and 4.0 differ
      // by 5e-9 and then 1, giving ranks 0, 0 and 1. A long run of close scores can therefore
      // share one rank even when its ends differ by more than 1e-8.
      const bool same = (std::isnan(prev) && std::isnan(cur)) ||
                        (!std::isnan(prev) && !std::isnan(cur) && prev - cur <= kScoreTolerance);
      if (!same) ++r;
    }
    rank[order[i]] = r;
  }
  return rank;
}

// A negative result puts record a first.
int CompareCollocReccords(const TSortKey& AKey, size_t a, size_t b) {
  if (AKey.Kind == csAlpha || AKey.Kind == csPOSTag) {
    const int c = AKey.Text[a].compare(AKey.Text[b]);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const int64_t x = AKey.Num[a], y = AKey.Num[b];
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

void TCollocationList::Sort(TCollocListSort AFirstSort, TCollocListSort ASecondSort) {
  FFirstSort = AFirstSort;
  FSecondSort = ASecondSort;
  const size_t n = FCollocations.size();
  // With fewer than two records nothing is checked, so a csNone first key raises only on longer
  // lists; the keys are stored either way.
  if (n < 2) return;
  if (AFirstSort == csNone) throw EError("csNone is not allowed in CompareCollocReccords");

  auto makeKey = [&](TCollocListSort AKind) {
    TSortKey k;
    k.Kind = AKind;
    switch (AKind) {
      case csNone:
        break;
      case csAlpha:
      case csPOSTag:
        k.Text.reserve(n);
        for (const auto& r : FCollocations) {
          k.Text.push_back(AKind == csAlpha ? CollocationText(*r) : TagsText(*r));
        }
        break;
      case csScore: {
        std::vector<double> scores(n);
        for (size_t i = 0; i < n; ++i) scores[i] = FCollocations[i]->Score;
        k.Num = ScoreRanks(scores);
        break;
      }
      case csFreq:
      case csTermPos:
      case csReverseTermPos:
        k.Num.resize(n);
        for (size_t i = 0; i < n; ++i) {
          const TCollocationRecord& r = *FCollocations[i];
          // Frequency and reverse position are negated so that the ascending comparison puts the
          // highest first.
          k.Num[i] = AKind == csFreq      ? -int64_t{r.Freq}
                     : AKind == csTermPos ? int64_t{r.TermStart}
                                          : -int64_t{r.TermStart};
        }
        break;
      default:
        throw EError("TCollocationList: Invalid sort key " + std::to_string(AKind) + ".");
    }
    return k;
  };
  const TSortKey first = makeKey(AFirstSort);
  const TSortKey second = makeKey(ASecondSort);

  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  // Stable, so that records equal under both keys keep their list order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int c = CompareCollocReccords(first, a, b);
    if (c == 0 && second.Kind != csNone) c = CompareCollocReccords(second, a, b);
    return c < 0;
  });
  std::vector<TRecordPtr> sorted;
  sorted.reserve(n);
  // Only the owning pointers move; the records stay at their addresses, so the buckets' raw
  // pointers stay valid and need no update.
  for (size_t i : order) sorted.push_back(std::move(FCollocations[i]));
  FCollocations = std::move(sorted);
}

// ---- Removing records ----

void TCollocationList::RemoveFromBucket(const TCollocationRecord* ARecord) {
  THashBucket* b = BucketOf(ARecord->Words(), ARecord->Tags(FSpan));
  auto& list = b->FList;
  // The bucket is ordered by words: look among the records with these words.
  auto it = std::lower_bound(list.begin(), list.end(), ARecord,
                             [&](const TCollocationRecord* x, const TCollocationRecord* key) {
                               // Buckets are ordered by words first, so every record with these
                               // words lies at or after the lower bound. The exact record is then
                               // found by address, since records that differ only in their tags,
                               // or have none, share the words.
                               return CompareIdArrays(x->Words(), key->Words(), FSpan) < 0;
                             });
  for (; it != list.end(); ++it) {
    if (*it == ARecord) {
      list.erase(it);
      // Swapping with an empty vector releases the capacity of an emptied bucket.
      if (list.empty()) std::vector<TCollocationRecord*>().swap(list);
      return;
    }
  }
}

// Compacts in place and keeps the remaining records in their order. A dropped record leaves its
// bucket before it is freed, so no bucket points at freed memory.
void TCollocationList::DeleteIf(const std::function<bool(const TCollocationRecord&)>& ADrop) {
  size_t kept = 0;
  for (size_t i = 0; i < FCollocations.size(); ++i) {
    if (ADrop(*FCollocations[i])) {
      if (FHashTable) RemoveFromBucket(FCollocations[i].get());
      FCollocations[i].reset();
    } else {
      if (kept != i) FCollocations[kept] = std::move(FCollocations[i]);
      ++kept;
    }
  }
  FCollocations.resize(kept);
}

void TCollocationList::Delete(int Index) {
  TCollocationRecord& r = Rec(Index);
  if (FHashTable) RemoveFromBucket(&r);
  FCollocations.erase(FCollocations.begin() + Index);
}

void TCollocationList::Crop(int AMinFreq) {
  // Cropping leaves the list sorted by descending frequency; frequencies 5, 3, 1 with AMinFreq 2
  // keep the first two.
  Sort(csFreq, csNone);
  size_t n = FCollocations.size();
  while (n > 0 && FCollocations[n - 1]->Freq < AMinFreq) --n;
  if (FHashTable) {
    for (size_t i = n; i < FCollocations.size(); ++i) RemoveFromBucket(FCollocations[i].get());
  }
  FCollocations.resize(n);
}

void TCollocationList::Filter(int AMinFreq, double AMinScore, bool AUseScore) {
  DeleteIf([&](const TCollocationRecord& r) {
    // The score is compared with the tolerance, so with AMinScore 2.0 a score of 1.999999995
    // stays.
    return r.Freq < AMinFreq || (AUseScore && AMinScore - r.Score > kScoreTolerance);
  });
}

// ---- Scores ----

double TScoreOf(double O, double f1, double f2, double N) {
  if (N == 0 || O == 0) throw EZeroDivide();
  // Example: O 10, f1 100, f2 200, N 10000 give an expected count of 2, so the score is (10 - 2) /
  // sqrt(10), about 2.53.
  return (O - f1 * f2 / N) / std::sqrt(O);
}

double MutualInformationOf(double O, const double* f, int k, double N) {
  double c;
  if (k == 0) {
    if (N == 0) throw EZeroDivide();
    c = O / N;
  } else {
    if (f[0] == 0) throw EZeroDivide();
    c = O / f[0];
    for (int i = 1; i < k; ++i) {
      if (f[i] == 0) throw EZeroDivide();
      // Example: O 10, frequencies 100 and 200, N 10000: 10 / 100 = 0.1, then / 200 = 0.0005, then
      // times 10000 = 5, and log2 gives about 2.32.
      c = c / f[i] * N;
    }
  }
  // log2(0) is where the platform's arithmetic stopped with the same error.
  if (c == 0) throw EZeroDivide();
  return std::log2(c);
}

double LogL(double p, double n, double k) { return k * std::log(p) + (n - k) * std::log(1 - p); }

double LogLikelihoodOf(int64_t O, int64_t f1, int64_t f2, int64_t N) {
  // N equal to f1 would make the second proportion divide by zero, so that case counts as missing
  // like the others.
  if (N == 0 || f1 == 0 || N - f1 == 0) return kMissingLogLikelihood;
  const double p = double(f2) / double(N);
  const double p1 = double(O) / double(f1);
  const double p2 = double(f2 - O) / double(N - f1);
  auto inside = [](double x) { return x > 0 && x < 1; };
  // A proportion of exactly 0 or 1 would take the logarithm of 0, so such pairs count as missing
  // rather than infinite.
  if (!inside(p) || !inside(p1) || !inside(p2)) return kMissingLogLikelihood;
  const double n1 = double(f1), n2 = double(N - f1);
  const double k1 = double(O), k2 = double(f2 - O);
  const double ll = -2 * (LogL(p, n1, k1) + LogL(p, n2, k2) - LogL(p1, n1, k1) - LogL(p2, n2, k2));
  return std::isfinite(ll) ? ll : kMissingLogLikelihood;
}

double MutualInformation(const int32_t* AWords, const int32_t* ATags, int AFreq, int ASpan) {
  double f[kMaxCollocSpan];
  int k = 0;
  for (int i = 0; i < ASpan && i < kMaxCollocSpan; ++i) {
    // Negative IDs (-1, -2) are gaps and add no frequency, so k counts only the real words.
    if (AWords[i] < 0) continue;
    f[k++] = WordFrequency(AWords[i], ATags ? ATags[i] : -1);
  }
  return MutualInformationOf(AFreq, f, k, double(WordCount));
}

void TCollocationList::CalcTScore(TCollocationRecord& R) const {
  const int32_t* tags = R.Tags(FSpan);
  const double f1 = WordFrequency(R.Words()[0], tags ? tags[0] : -1);
  const double f2 = WordFrequency(R.Words()[1], tags ? tags[1] : -1);
  R.Score = TScoreOf(R.Freq, f1, f2, double(WordCount));
}

void TCollocationList::CalcMI(TCollocationRecord& R) const {
  R.Score = MutualInformation(R.Words(), R.Tags(FSpan), R.Freq, FSpan);
}

// The cost criterion is given to the records when the collocation tree adds
// them; there is nothing to compute here.
void TCollocationList::CalcCostCriterion(TCollocationRecord&) const {}

void TCollocationList::CalcLogLikelihood(TCollocationRecord& R) const {
  try {
    const int32_t* tags = R.Tags(FSpan);
    const int64_t f1 = WordFrequency(R.Words()[0], tags ? tags[0] : -1);
    const int64_t f2 = WordFrequency(R.Words()[1], tags ? tags[1] : -1);
    R.Score = LogLikelihoodOf(R.Freq, f1, f2, double(WordCount));
  } catch (const std::exception&) {
    // The score of this record does not exist; the others are unaffected.
    R.Score = kMissingLogLikelihood;
  }
}

void TCollocationList::CalcScore(TCollocScore AScoreType) {
  FScoreType = AScoreType;
  // Span 2 takes any score, and other spans take only mutual information; any other request
  // becomes scNone, which leaves the scores untouched. Example: span 3 asking for T-score stores
  // scNone and computes nothing.
  if (FSpan > 2 && AScoreType != scMutualInformation) FScoreType = scNone;
  if (FSpan < 2 && FScoreType != scMutualInformation) FScoreType = scNone;
  void (TCollocationList::*calc)(TCollocationRecord&) const = nullptr;
  switch (FScoreType) {
    case scT_Score:
      calc = &TCollocationList::CalcTScore;
      break;
    case scMutualInformation:
      calc = &TCollocationList::CalcMI;
      break;
    case scCost_Criterion:
      calc = &TCollocationList::CalcCostCriterion;
      break;
    case scLog_Likehood:
      calc = &TCollocationList::CalcLogLikelihood;
      break;
    default:
      return;
  }
  // Records are scored in list order. A T-score or mutual-information failure propagates and
  // leaves the later records with their earlier scores.
  for (auto& r : FCollocations) (this->*calc)(*r);
}

}  // namespace tessary
