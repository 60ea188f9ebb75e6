// The collocation list: the result of every extraction. While an extraction
// runs it counts sequences of token IDs through a 65,536-bucket table; then the
// table is dropped and the list is cropped, filtered, scored and sorted.
//
// A record holds Span word IDs (-1 ends a shorter sequence, -2 is the slot of a
// phrase frame) and, when it carries tags, Span tag IDs (-1 = no tag). Lists of
// millions of records are normal, so a record is the fixed fields followed by
// its ID arrays in one arena of the list, and the match mask is a bit set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/EError.h"
#include "settings/Types.h"

namespace tessary {

// Raised by the list's accessors for an index outside 0..Count-1.
class ECollocListError : public EError {
 public:
  using EError::EError;
};

// A score that divides by zero (a word frequency of 0, an empty corpus).
class EZeroDivide : public EError {
 public:
  EZeroDivide() : EError("Floating point division by zero") {}
};

// The most negative finite double: the log-likelihood of a pair for which it
// does not exist (shown "N/A").
inline constexpr double kMissingLogLikelihood = -1.7976931348623157e308;

// Longest sequence a list can hold (the extractions use 2..12).
inline constexpr int kMaxCollocSpan = 32;

struct TCollocationRecord {
  double Score = 0;
  void* Obj = nullptr;  // free for the caller, not owned
  int32_t Freq = 0;
  int32_t TermStart = 0;
  int32_t FoundInFiles = 0;
  // The record was counted in the file being scanned when this equals the
  // list's file generation (see TCollocationList::ResetFoundThisFile).
  uint32_t FoundGeneration = 0;
  uint32_t MatchMask = 0;  // bit i set: window place i matched a pattern term
  bool HasTags = false;

  // The ID arrays follow the record in the same block of memory.
  int32_t* Words() { return reinterpret_cast<int32_t*>(this + 1); }
  const int32_t* Words() const { return reinterpret_cast<const int32_t*>(this + 1); }
  // Span entries after the words; nullptr for a record without tags.
  int32_t* Tags(int span) { return HasTags ? Words() + span : nullptr; }
  const int32_t* Tags(int span) const { return HasTags ? Words() + span : nullptr; }
};
static_assert(alignof(TCollocationRecord) >= alignof(int32_t));
static_assert(sizeof(TCollocationRecord) % alignof(int32_t) == 0);
static_assert(std::is_trivially_copyable_v<TCollocationRecord>);

using PCollocationRecord = TCollocationRecord*;

namespace colloclist {

// One bucket of the counting table: a small open-addressing table of the
// records whose keys fall into the bucket, found by a second, strong hash of
// the key (KeyHash), so that counting costs a constant number of look-ups
// however many keys share the bucket.
class THashBucket {
 public:
  // The record with this key, nullptr when there is none. A key with tags
  // finds only a record with tags, a key without them only one without.
  TCollocationRecord* Find(const int32_t* AWords, const int32_t* ATags, int ASpan,
                           uint32_t AKeyHash) const;
  void Insert(TCollocationRecord* ARecord, uint32_t AKeyHash);
  void Remove(const TCollocationRecord* ARecord, uint32_t AKeyHash);

 private:
  void Grow();

  std::unique_ptr<uint32_t[]> FHashes;            // key hash of each slot
  std::unique_ptr<TCollocationRecord*[]> FSlots;  // nullptr: empty; not owned
  uint32_t FMask = 0;                             // capacity - 1
  uint32_t FCount = 0;
};

// The list's records, allocated in large blocks: a record carries no
// allocation overhead of its own. Space of removed records is given back by
// copying the survivors to a new arena (TCollocationList::Compact).
class TRecordArena {
 public:
  void* Allocate(size_t ABytes);
  size_t Bytes() const { return FBytes; }

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  std::vector<std::unique_ptr<std::byte[]>> FBlocks;
  size_t FUsed = kBlockSize;  // bytes used in the last block
  size_t FBytes = 0;          // bytes handed out
};

}  // namespace colloclist

// The bucket of a key: the sum of the words (and tags) modulo 65,536, taken in
// unsigned arithmetic. Sequences of the same IDs in another order share it.
uint32_t CollocHash(const int32_t* AWords, const int32_t* ATags, int ASpan);
// The hash that finds a key inside its bucket.
uint32_t KeyHash(const int32_t* AWords, const int32_t* ATags, int ASpan);

class TCollocationList {
 public:
  static constexpr int kHashSize = 65536;

  // An empty counting list with its table; ScoreType scNone.
  explicit TCollocationList(int ASpan);
  // An empty list without a table, filled with AddItem.
  static std::unique_ptr<TCollocationList> CreateScore(int ASpan, TCollocScore AScore);
  ~TCollocationList();
  TCollocationList(const TCollocationList&) = delete;
  TCollocationList& operator=(const TCollocationList&) = delete;

  int Span() const { return FSpan; }
  int Count() const { return static_cast<int>(FCollocations.size()); }
  TCollocListSort FirstSort() const { return FFirstSort; }
  TCollocListSort SecondSort() const { return FSecondSort; }
  TCollocScore ScoreType() const { return FScoreType; }
  bool HasHashTable() const { return FHashTable != nullptr; }

  void AllocHashTable();
  void FreeHashTable();

  // Counts one occurrence. AWords has Span entries; ATags and MatchMask are
  // nullptr or Span entries. Needs the table.
  void Add(const int32_t* AWords, const int32_t* ATags, int ATermStart, const int32_t* MatchMask);
  // Appends a record without counting; needs no table.
  void AddItem(const int32_t* AWords, const int32_t* ATags, int AFreq, double AScore);
  // The Obj of the record with this key, nullptr when there is none.
  void* FindObject(const int32_t* AWords, const int32_t* ATags) const;
  // Adds 1 to the record's Freq and answers it; -1 when there is no record.
  int IncFreq(const int32_t* AWords, const int32_t* ATags);

  // Starts a new file for the file spread: afterwards no record counts as
  // found in this file. Costs nothing per record.
  void ResetFoundThisFile();

  std::u16string GetCollocation(int AInd) const;
  // The tag texts of a record, one blank between entries (sort key of csPOSTag).
  std::u16string CollocationTagsText(int AInd) const;
  int GetFrequency(int AInd) const { return Rec(AInd).Freq; }
  void SetFrequency(int AInd, int AFreq) { Rec(AInd).Freq = AFreq; }
  double GetScore(int AInd) const { return Rec(AInd).Score; }
  int GetWord(int ACol, int ARow) const;
  int GetTag(int ACol, int ARow) const;
  int GetMatchMask(int ACol, int ARow) const;
  int GetTermStart(int AInd) const { return Rec(AInd).TermStart; }
  void* GetObject(int AInd) const { return Rec(AInd).Obj; }
  void SetObject(int AInd, void* AObj) { Rec(AInd).Obj = AObj; }
  bool GetFoundThisFile(int AInd) const;
  void SetFoundThisFile(int AInd, bool Value);
  int GetFoundInFiles(int AInd) const { return Rec(AInd).FoundInFiles; }
  void SetFoundInFiles(int AInd, int Value) { Rec(AInd).FoundInFiles = Value; }
  bool TagsExists(int Index) const;
  const TCollocationRecord& Record(int AInd) const { return Rec(AInd); }

  // Sorts by the first key and, where it ties, by the second (csNone: none).
  void Sort(TCollocListSort AFirstSort, TCollocListSort ASecondSort);
  // Sorts by frequency and drops the records below AMinFreq.
  void Crop(int AMinFreq);
  // Drops the records below AMinFreq and, with AUseScore, those whose score is
  // below AMinScore by more than 1e-8. Keeps the order and the table.
  void Filter(int AMinFreq, double AMinScore, bool AUseScore);
  // Drops every record for which ADrop answers true, in one pass that keeps
  // the order of the others; the table, when present, stays consistent.
  void DeleteIf(const std::function<bool(const TCollocationRecord&)>& ADrop);
  void Delete(int Index);

  // Scores every record (T-score and log-likelihood for pairs only).
  void CalcScore(TCollocScore AScoreType);

 private:
  TCollocationList(int ASpan, bool AWithTable, TCollocScore AScore);
  TCollocationRecord& Rec(int AInd) const;
  TCollocationRecord* NewRecord(const int32_t* AWords, const int32_t* ATags);
  colloclist::THashBucket* BucketOf(const int32_t* AWords, const int32_t* ATags) const;
  void InsertIntoTable(TCollocationRecord* ARecord);
  void RemoveFromTable(const TCollocationRecord* ARecord);
  // Counts the space of a removed record and copies the records to a new
  // arena once more than half of the old one is unused.
  void Discard(const TCollocationRecord* ARecord);
  void Compact();
  std::u16string CollocationText(const TCollocationRecord& R) const;
  std::u16string TagsText(const TCollocationRecord& R) const;

  void CalcTScore(TCollocationRecord& R) const;
  void CalcMI(TCollocationRecord& R) const;
  void CalcCostCriterion(TCollocationRecord& R) const;
  void CalcLogLikelihood(TCollocationRecord& R) const;

  int FSpan;
  // Owns the records.
  std::unique_ptr<colloclist::TRecordArena> FArena = std::make_unique<colloclist::TRecordArena>();
  size_t FDiscardedBytes = 0;
  std::vector<TCollocationRecord*> FCollocations;
  std::unique_ptr<colloclist::THashBucket[]> FHashTable;
  TCollocListSort FFirstSort = csNone;
  TCollocListSort FSecondSort = csNone;
  TCollocScore FScoreType = scNone;
  uint32_t FGeneration = 1;
};

// ---- Association scores of counts (O observed, f word frequencies, N corpus
// size). They raise EZeroDivide where a divisor is 0. ----

// (O - f1 * f2 / N) / sqrt(O).
double TScoreOf(double O, double f1, double f2, double N);
// log2(O * N^(k-1) / (f_1 * ... * f_k)), computed from left to right.
double MutualInformationOf(double O, const double* f, int k, double N);
// k * ln(x) + (n - k) * ln(1 - x).
double LogL(double p, double n, double k);
// Dunning's log-likelihood ratio of a pair; kMissingLogLikelihood unless the
// three ratios f2/N, O/f1 and (f2-O)/(N-f1) all lie in (0, 1).
double LogLikelihoodOf(int64_t O, int64_t f1, int64_t f2, int64_t N);

// Mutual information of one sequence of ASpan positions, frequencies from the
// corpus index; positions whose word is -1 or -2 are left out.
double MutualInformation(const int32_t* AWords, const int32_t* ATags, int AFreq, int ASpan);

}  // namespace tessary
