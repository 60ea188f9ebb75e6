// The corpus index: the text index (token table, posting lists, part-of-speech
// pair counts, token pattern search) over its two files, the page file
// ("PIND"), which keeps posting lists and tables as chains of extents, and the
// sequence file ("SIND"), which keeps one entry per token occurrence in corpus
// order. docs/formats.md describes both formats byte by byte.
//
// Every file read is checked against the file: a damaged or foreign file
// raises an EError naming the file, it never crashes or hangs the program.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "index/IndexChecksums.h"
#include "index/IntLists.h"
#include "index/SequenceFile.h"
#include "index/TokenMatch.h"
#include "platform/EError.h"
#include "platform/File.h"
#include "platform/Stream.h"

namespace tessary {

// ---- text index -------------------------------------------------------------

// Token types. The tokenizer produces words, tag starts, tags and
// part-of-speech tag values; the type is stored with the token.
enum TIndexTokenType : uint8_t {
  ttNone = 0,
  ttWord = 1,
  ttTagStart = 2,
  ttTag = 3,
  ttPOSTag = 4,
  ttPOSTagValue = 5,
};
inline constexpr uint8_t kLastTokenType = ttPOSTagValue;

// A set of token types in one byte (type n is bit n); a type above 7 is in no
// set.
class TIndexTokenTypes {
 public:
  constexpr TIndexTokenTypes() = default;
  constexpr TIndexTokenTypes(std::initializer_list<TIndexTokenType> ATypes) {
    for (TIndexTokenType t : ATypes) Include(t);
  }
  static constexpr TIndexTokenTypes FromBits(uint8_t ABits) {
    TIndexTokenTypes set;
    set.FBits = ABits;
    return set;
  }
  constexpr bool Contains(int AType) const {
    return AType >= 0 && AType < 8 && ((FBits >> AType) & 1) != 0;
  }
  constexpr void Include(int AType) {
    if (AType >= 0 && AType < 8) FBits = static_cast<uint8_t>(FBits | (1u << AType));
  }
  constexpr uint8_t Bits() const { return FBits; }
  constexpr bool operator==(const TIndexTokenTypes&) const = default;

 private:
  uint8_t FBits = 0;
};

// Progress of a long index operation: first (true, top value), then (false,
// value reached). May be empty.
using TTextIndexProgressCalback = std::function<void(bool ASetup, int32_t AProgress)>;

// One distinct token (text and type) with its posting list: the positions
// where it occurs, ascending. One or two positions are kept in the token
// itself; more go to a chain of posting extents in the page file, with the
// newest positions in a buffer until it fills or the token is flushed.
class TIndexToken {
 public:
  TIndexToken(TPageIndex* APageIndex, int32_t ATokenID, std::u16string_view AToken,
              TIndexTokenType ATokenType);
  // An empty token, filled by ReadFromStream.
  TIndexToken(TPageIndex* APageIndex, int32_t ATokenID);
  TIndexToken(const TIndexToken&) = delete;
  TIndexToken& operator=(const TIndexToken&) = delete;

  // One record of the token table.
  void WriteToStream(platform::Stream& AStream) const;
  void ReadFromStream(platform::Stream& AStream);

  void AddPosition(int32_t APosIndex) {
    if (FFrequency < 2) {
      (FFrequency == 0 ? FFirstPage : FLastPage) = APosIndex;
      ++FFrequency;
      return;
    }
    if (!FBuffer || FBufferIndex == FBufferSize) MakeRoom();
    FBuffer[FBufferIndex++] = static_cast<uint32_t>(APosIndex);
    ++FFrequency;
  }
  // Writes the buffer to the page file.
  void Flush();
  // Fetches the place of the next position, for an AddPosition soon.
  void Prefetch() const {
    __builtin_prefetch(&FFrequency, 1);
    if (FBuffer) __builtin_prefetch(FBuffer.get() + FBufferIndex, 1);
  }
  // All positions, ascending, in a new list flagged sorted. Positions still in
  // the buffer are included.
  std::unique_ptr<TDWordsList> MakePosList() const;
  void AppendToPosList(TDWordsList& AList) const;
  // Removes the positions APosIndex1 to APosIndex2 and moves every later
  // position down by their number, as the sequence file moves its entries.
  void DeleteRange(int32_t APosIndex1, int32_t APosIndex2);

  const std::u16string& Token() const { return FToken; }
  void SetToken(std::u16string_view AToken) { FToken = AToken; }
  TIndexTokenType TokenType() const { return FTokenType; }
  int32_t TokenID() const { return FTokenID; }
  int32_t Frequency() const { return FFrequency; }

  // The stored posting-list head: positions for a frequency of 1 or 2, the
  // first and last extent of the chain from 3 on.
  int32_t FirstPage() const { return FFirstPage; }
  int32_t LastPage() const { return FLastPage; }
  // Slots of the buffer (0, 6 or 62) and slots in use.
  int32_t BufferSize() const { return FBufferSize; }
  int32_t BufferIndex() const { return FBufferIndex; }

 private:
  static constexpr int32_t kSmallBuffer = TPageIndex::kSmallData / 4;  // 6
  static constexpr int32_t kLargeBuffer = TPageIndex::kLargeData / 4;  // 62

  void MakeRoom();
  void LoadLastExtent();
  void WriteBuffer();
  void AllocBuffer(int32_t ASize);
  int32_t PreviousExtent(int32_t APage) const;
  // Positions of the chain that are not in the buffer.
  int32_t ChainPositions() const { return FFrequency - FBufferIndex; }

  std::u16string FToken;
  TIndexTokenType FTokenType = ttNone;
  int32_t FTokenID;
  int32_t FFrequency = 0;
  std::unique_ptr<uint32_t[]> FBuffer;
  int32_t FBufferSize = 0;
  int32_t FBufferIndex = 0;
  int32_t FFirstPage = 0;
  int32_t FLastPage = 0;
  // The buffer began as a copy of the chain's partly filled last extent and
  // takes that extent's place when written.
  bool FReplaceLast = false;
  TPageIndex* FPageIndex;
};

namespace textindex {

// The tokens of one bucket of the token hash, ordered by text (UTF-16 code
// units) and, for equal texts, by type. The bucket does not own its tokens.
// Beside each token it keeps the full hash of its text, so that a lookup
// compares texts only where the hashes agree.
class THashBucket {
 public:
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  TIndexToken* GetItem(int32_t AIndex) const { return FList.at(static_cast<size_t>(AIndex)).Token; }
  // Inserts at that place.
  void Insert(TIndexToken* AIndexToken, int32_t AInd);
  // Binary search by text, then type: the token or null; AIndex is where it
  // is or belongs.
  TIndexToken* FindItem(std::u16string_view AToken, TIndexTokenType ATokenType,
                        int32_t& AIndex) const;
  void Prefetch() const {
    if (!FList.empty()) __builtin_prefetch(FList.data());
  }
  // The token or null, found by its text's full hash.
  TIndexToken* Lookup(uint32_t AHash, std::u16string_view AToken,
                      TIndexTokenType ATokenType) const {
    for (const TEntry& e : FList) {
      if (e.Hash == AHash && e.Type == ATokenType && e.Token->Token() == AToken) {
        return e.Token;
      }
    }
    return nullptr;
  }

 private:
  struct TEntry {
    uint32_t Hash;
    TIndexTokenType Type;
    TIndexToken* Token;
  };
  std::vector<TEntry> FList;
};

}  // namespace textindex

class TTokenOccurrences;

// The corpus index: the table of distinct tokens with its 65,536-bucket hash,
// the posting lists, the sequence file of all positions, the page file, and
// the counts of part-of-speech pairs (a word beside a tag value).
//
// Changes reach the files only through Flush, which owners run as an explicit
// step and whose failure they report. The destructor writes nothing and never
// throws, so discarding an index costs no writing; files of an index changed
// after its last Flush are left inconsistent, and opening them again is
// refused as damaged.
class TTextIndex {
 public:
  static constexpr int32_t kBuckets = 65536;
  // A pair's count, kept beside its key as an integer.
  using TPOSPairsList = TWordsList<int64_t, int32_t>;

  // fmCreate creates both files; fmOpenReadWrite reopens them, reading the
  // token table (reporting to AProgressCallback) and, when APOSMarked, the
  // stored pair table.
  //
  // An index is finished by its Flush: until then, and from its first change
  // after opening until the next Flush, the page file's header names no token
  // table, so files left by a run that stopped half-way are refused on opening
  // as not finished.
  //
  // With ACheck (opening only), every byte read from either file is checked
  // against the sums of the saved index first.
  TTextIndex(const std::string& APageIndex, const std::string& ASeqIndex, bool APOSMarked,
             bool APOSTagBefore, uint16_t AMode,
             const TTextIndexProgressCalback& AProgressCallback = nullptr,
             std::shared_ptr<TIndexCheck> ACheck = nullptr);
  // A new index in two new empty files that the caller created (temporary
  // files, used on the descriptor they were made with).
  TTextIndex(platform::File&& APageFile, platform::File&& ASeqFile, bool APOSMarked,
             bool APOSTagBefore);
  ~TTextIndex();
  TTextIndex(const TTextIndex&) = delete;
  TTextIndex& operator=(const TTextIndex&) = delete;

  // Token by ID; an ID outside 0 to Count - 1 raises the list's index error.
  TIndexToken& GetItem(int32_t AIndex) const;
  // Appends one position of the token (created when new); answers its ID.
  int32_t AddToken(std::u16string_view AToken, TIndexTokenType ATokenType, int32_t AFileInd,
                   int64_t AFilePos, int32_t ALineNo) {
    return AddHashedToken(AToken, ATokenType, HashOf(AToken), AFileInd, AFilePos, ALineNo);
  }
  // AddToken of a token whose HashOf is known.
  int32_t AddHashedToken(std::u16string_view AToken, TIndexTokenType ATokenType, uint32_t AHash,
                         int32_t AFileInd, int64_t AFilePos, int32_t ALineNo) {
    TIndexToken& token = InternHashedToken(AToken, ATokenType, AHash);
    AddPositionOf(token, AFileInd, AFilePos, ALineNo);
    return token.TokenID();
  }
  // The token of this text and type (whose HashOf is AHash), made with the
  // next ID when the index has none yet, as AddHashedToken makes it at its
  // first occurrence; it has no position of its own until AddPositionOf.
  TIndexToken& InternHashedToken(std::u16string_view AToken, TIndexTokenType ATokenType,
                                 uint32_t AHash) {
    if (!FModified) BeginChange();
    textindex::THashBucket& bucket = FHashTable[AHash & 0xFFFF];
    TIndexToken* token = bucket.Lookup(AHash, AToken, ATokenType);
    return token ? *token : *NewToken(bucket, AToken, ATokenType);
  }
  // Appends a position of AToken, a token of this index, as AddHashedToken
  // appends it.
  void AddPositionOf(TIndexToken& AToken, int32_t AFileInd, int64_t AFilePos, int32_t ALineNo) {
    if (!FModified) BeginChange();
    const int32_t position = FSeqIndex->Count();
    FSeqIndex->AddEntry(AToken.TokenID(), AFileInd, static_cast<uint32_t>(AFilePos), ALineNo);
    AToken.AddPosition(position);
    if (FPOSMarked && FPOSPairsCollected) TrackPOSPair(AFileInd, AToken);
  }
  // For an InternHashedToken a few tokens ahead: fetches the memory it will
  // read in two steps, the second when the first has had time to arrive: the
  // bucket, then the bucket's entries.
  void PrefetchBucket(uint32_t AHash) const { __builtin_prefetch(&FHashTable[AHash & 0xFFFF]); }
  void PrefetchEntries(uint32_t AHash) const { FHashTable[AHash & 0xFFFF].Prefetch(); }
  // Appends the positions of AEntries, whose TokenID each is a place in
  // ATokens, tokens of this index, as AddPositionOf appends them one by one;
  // each TokenID becomes the ID of its token.
  void AddEntriesOf(TSeqIndex::TEntry* AEntries, int32_t ACount, TIndexToken* const* ATokens,
                    int32_t AFileInd);
  // AddEntriesOf without the sequence file, which takes the entries from
  // AEntries afterwards: AddEntries for them, or ReserveEntries.
  void AddPostingsOf(TSeqIndex::TEntry* AEntries, int32_t ACount, TIndexToken* const* ATokens,
                     int32_t AFileInd);
  // Appends a position of an existing token (line 0, no pair counting).
  void AddTokenID(int32_t ATokenID, int32_t AFileInd, int64_t AFilePos);
  // Registers corpus file AFileInd (and any before it) in the sequence file,
  // so that a file without tokens keeps its index. The tokenizer calls it at
  // the start of every file.
  void AddFile(int32_t AFileInd);
  // Writes everything pending: posting buffers, the token table, the pair
  // table, the sequence file and the page file's header.
  void Flush();

  // Running words and word types of the given types (tokens that occur).
  void CountWordsTypes(TIndexTokenTypes AIncludedTypes, int32_t& AWords, int32_t& ATypes) const;
  TIndexToken* FindToken(std::u16string_view AToken, TIndexTokenType ATokenType) const;
  // Summed frequency of the tokens with this text and a type in the set.
  int32_t FrequencyOfToken(std::u16string_view AToken, TIndexTokenTypes ATokenTypes) const;
  // The nearest earlier / later position of the same file whose token has a
  // type in the set, else -1.
  int32_t PrevTokenInd(int32_t ATokenInd, TIndexTokenTypes ATokenType) const;
  int32_t NextTokenInd(int32_t ATokenInd, TIndexTokenTypes ATokenType) const;

  // The token table's stream form.
  void ReadFromStream(platform::Stream& AStream,
                      const TTextIndexProgressCalback& AProgressCallback = nullptr);
  void WriteToStream(platform::Stream& AStream) const;

  void AddPOSPair(int32_t AWord, int32_t ATag);
  // The pair's count; the frequency of AWord when ATag < 0 or the pairs are
  // not collected.
  int32_t POSPairFrequency(int32_t AWord, int32_t ATag) const;
  void POSPairsReadFromStream(platform::Stream& AStream);
  void POSPairsWriteToStream(platform::Stream& AStream) const;
  // Rebuilds the pair table from the sequence file.
  void CollectPOSPairs(const TTextIndexProgressCalback& AProgressCallback = nullptr);
  void FreePOSPairsTable();
  // Removes one corpus file: its positions leave every posting list and the
  // sequence file, later positions move down.
  void DeleteFile(int32_t AFileIndex);

  // ---- token pattern search ----
  // Whether the whole word matches the whole wildcard pattern; a null pattern
  // matches every word.
  bool MatchPattern(std::u16string_view AWord, const char16_t* APattern);
  bool MatchPattern(std::u16string_view AWord, std::u16string_view APattern);
  // Summed frequency of the tokens whose type is in the set and that match
  // the wildcard pattern or regular expression.
  int32_t FreqOfPattern(std::u16string_view APattern, bool AIsRegexp, TIndexTokenTypes ATokenTypes);
  // The positions of all matching tokens, ascending.
  std::unique_ptr<TDWordsList> SearchPattern(std::u16string_view APattern, bool AIsRegexp,
                                             TIndexTokenTypes ATokenTypes);
  // The positions of the tokens matching any of the patterns, ascending; a
  // token matching two patterns gives its positions twice.
  std::unique_ptr<TDWordsList> SearchPatterns(const std::vector<std::u16string>& APatterns,
                                              bool AIsRegexp, TIndexTokenTypes ATokenTypes);
  // The occurrences of the tokens matching any of the patterns, each
  // position once, for a search that walks them in corpus order and reads
  // the token at each one.
  std::unique_ptr<TTokenOccurrences> FindOccurrences(const std::vector<std::u16string>& APatterns,
                                                     bool AIsRegexp, TIndexTokenTypes ATokenTypes);

  // Whoever uses a position from a posting list reads the token there anyway
  // and holds it to the posting list: unless AFoundID, the token the
  // sequence file holds at APosition, is ATokenID, whose posting list names
  // the position, the index is damaged.
  void CheckPosting(int32_t ATokenID, int32_t APosition, int32_t AFoundID) const {
    if (AFoundID != ATokenID) RaisePostingMismatch(ATokenID, APosition);
  }
  // The error of that damage: it names both files, the token and the
  // position.
  [[noreturn]] void RaisePostingMismatch(int32_t ATokenID, int32_t APosition) const;

  int32_t Count() const { return static_cast<int32_t>(FOriginalList.size()); }
  TSeqIndex& SeqIndex() const { return *FSeqIndex; }
  TPageIndex& PageIndex() const { return *FPageIndex; }
  // The check of the files against their sums; null when they have none.
  TIndexCheck* Check() const { return FCheck.get(); }

  // The index's own pattern characters. Where the settings object exists,
  // its wildcards (those it sets) and its equal characters take their place
  // in every search, since the user typed the patterns with them.
  bool UseEqualChars() const { return FPatternChars.UseEqualChars; }
  void SetUseEqualChars(bool AValue) { FPatternChars.UseEqualChars = AValue; }
  const TCharSetArray& EqualCharSets() const { return FPatternChars.EqualCharSets; }
  void SetEqualCharSets(const TCharSetArray& AValue) { FPatternChars.EqualCharSets = AValue; }
  char16_t Wild0orMore() const { return FPatternChars.Wild0orMore; }
  void SetWild0orMore(char16_t AValue) { FPatternChars.Wild0orMore = AValue; }
  char16_t Wild0or1() const { return FPatternChars.Wild0or1; }
  void SetWild0or1(char16_t AValue) { FPatternChars.Wild0or1 = AValue; }
  char16_t WildExactly1() const { return FPatternChars.WildExactly1; }
  void SetWildExactly1(char16_t AValue) { FPatternChars.WildExactly1 = AValue; }

  bool POSMarked() const { return FPOSMarked; }
  void SetPOSMarked(bool AValue) { FPOSMarked = AValue; }
  bool POSTagBefore() const { return FPOSTagBefore; }
  void SetPOSTagBefore(bool AValue) { FPOSTagBefore = AValue; }
  bool POSPairsCollected() const { return FPOSPairsCollected; }
  void SetPOSPairsCollected(bool AValue) { FPOSPairsCollected = AValue; }
  bool Modified() const { return FModified; }

  // The text's bucket: h := 5381, h := h * 33 + unit, low 16 bits.
  static uint32_t HashOf(std::u16string_view AToken) {
    uint32_t h = 5381;
    for (char16_t c : AToken) h = h * 33 + c;
    return h;
  }
  static uint32_t BucketOf(std::u16string_view AToken) { return HashOf(AToken) & 0xFFFF; }

 private:
  void BeginChange();
  TIndexToken* NewToken(textindex::THashBucket& ABucket, std::u16string_view AToken,
                        TIndexTokenType ATokenType);
  void TrackPOSPair(int32_t AFileInd, const TIndexToken& AToken);
  void Init(bool ACreated, const TTextIndexProgressCalback& AProgressCallback);
  void CheckFinished() const;
  void ReadStoredTables(const TTextIndexProgressCalback& AProgressCallback);
  void CheckPostingLists() const;
  // The pattern characters in force for a search.
  const TPatternChars& SearchChars();
  std::vector<TIndexToken*> FilterTokens(std::u16string_view APattern, bool AIsRegexp,
                                         TIndexTokenTypes ATokenTypes);
  std::unique_ptr<TDWordsList> CollectPositions(
      const std::vector<std::vector<TIndexToken*>>& AMatches);
  [[noreturn]] void RaiseDamaged(const std::string& AWhat) const;

  // The buckets hold no memory until their first token.
  std::vector<textindex::THashBucket> FHashTable;
  std::vector<std::unique_ptr<TIndexToken>> FOriginalList;
  bool FPOSMarked;
  bool FPOSTagBefore;
  bool FPOSPairsCollected;
  std::vector<std::unique_ptr<TPOSPairsList>> FPOSPairsHashTable;
  int32_t FPOSLastFileInd = -1;
  int32_t FPOSLastWID = -1;
  int32_t FPOSLastTID = -1;
  std::shared_ptr<TIndexCheck> FCheck;
  std::unique_ptr<TPageIndex> FPageIndex;
  std::unique_ptr<TSeqIndex> FSeqIndex;
  bool FModified = false;
  TPatternChars FPatternChars;
  // The characters of the last search and the last wildcard pattern matched
  // one word at a time, kept so that repeated calls cost no set-up.
  TPatternChars FSearchChars;
  std::u16string FSearchEqualChars;
  TCharSetArray FConfigSets;
  TPatternChars FCachedChars;
  std::u16string FCachedPattern;
  std::unique_ptr<TWildcardPattern> FCachedMatcher;
};

// The occurrences of a set of tokens in corpus order, taken from their
// posting lists, for a search that walks them and reads the token at each
// one anyway: Check holds that token to the posting lists, so that a damaged
// index is refused instead of giving results that the sequence file
// contradicts.
//
// The order is kept in whichever takes less memory, a bitmap over the span
// of the positions or a sorted copy of them; a single token's posting list is
// its own order. A position that two tokens list is damage and is refused
// when the occurrences are gathered.
class TTokenOccurrences {
 public:
  // ATokens: each token once.
  TTokenOccurrences(TTextIndex& AIndex, const std::vector<const TIndexToken*>& ATokens);
  TTokenOccurrences(const TTokenOccurrences&) = delete;
  TTokenOccurrences& operator=(const TTokenOccurrences&) = delete;

  int32_t Count() const { return FPostings.Count(); }
  // The walk goes on from occurrence AIndex (0 to Count()).
  void Seek(int32_t AIndex);
  // The position of the next occurrence: Count() - AIndex of them after
  // Seek(AIndex), ascending.
  int32_t Next() {
    if (FOrder) return static_cast<int32_t>(FOrder[FAt++]);
    while (FWordBits == 0) FWordBits = FBits[static_cast<size_t>(++FWord)];
    const int bit = std::countr_zero(FWordBits);
    FWordBits &= FWordBits - 1;
    return static_cast<int32_t>(FBase + static_cast<uint32_t>(FWord) * 64 + bit);
  }
  // AFoundID is the token the sequence file holds at APosition, an
  // occurrence of the walk: raises the index's damage error unless that
  // token's posting list holds the position. Each token keeps a cursor in its
  // posting list, so a walk in corpus order finds every position at once.
  void Check(int32_t APosition, int32_t AFoundID) {
    // One token: each position is one of its own.
    if (FRunOf.empty()) return FIndex.CheckPosting(FSingleID, APosition, AFoundID);
    if (static_cast<uint32_t>(AFoundID) < FRunOf.size()) {
      const int32_t run = FRunOf[static_cast<size_t>(AFoundID)];
      if (run >= 0) {
        int32_t& at = FCursor[static_cast<size_t>(run)];
        if (at < FRunStart[static_cast<size_t>(run) + 1] &&
            FPostings.PData()[at] == static_cast<uint32_t>(APosition)) {
          ++at;
          return;
        }
      }
    }
    CheckSlowly(APosition, AFoundID);
  }

 private:
  void CheckSlowly(int32_t APosition, int32_t AFoundID);
  // Where the position lies in the posting list of run ARun, else -1.
  int32_t FindInRun(int32_t ARun, uint32_t APosition) const;
  [[noreturn]] void RaiseListedTwice(uint32_t APosition) const;

  TTextIndex& FIndex;
  // The posting lists one after the other; run r is [FRunStart[r],
  // FRunStart[r + 1]) and belongs to token FRunToken[r].
  TDWordsList FPostings;
  std::vector<int32_t> FRunStart;
  std::vector<int32_t> FRunToken;
  // Several runs: the run of each token ID (-1: none) and where each run's
  // walk has got to. One run: its token's ID.
  std::vector<int32_t> FRunOf;
  std::vector<int32_t> FCursor;
  int32_t FSingleID = -1;
  // The order: a sorted array (FOrder, FAt), or bit i of FBits set for
  // position FBase + i (FWord, FWordBits: the word being walked and its bits
  // still to come).
  std::vector<uint32_t> FSorted;
  const uint32_t* FOrder = nullptr;
  int32_t FAt = 0;
  std::vector<uint64_t> FBits;
  uint32_t FBase = 0;
  int64_t FWord = 0;
  uint64_t FWordBits = 0;
};

// The corpus index of the program; empty when no corpus is indexed.
extern std::unique_ptr<TTextIndex> CorpusIndex;

}  // namespace tessary
