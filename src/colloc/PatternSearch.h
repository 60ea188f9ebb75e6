// Pattern search: every window of Config->SpanRange consecutive tokens of one
// corpus file that holds a pattern's terms in the pattern's order is counted in
// a collocation list, the matched places marked.
//
// A pattern (TExtractRecord) is a list of terms (TExtractTerm) and an order; a
// request (TExtractRecords) is the patterns of one run of the extract dialog.
// The pattern parser builds them; the search reads the global CorpusIndex.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/RegExpr.h"
#include "index/TextIndex.h"

namespace tessary {

class TCollocationList;

// How the terms of a pattern are written. Stored in the settings file as
// 0..2, so the values are fixed.
enum TExtractSyntax : uint8_t {
  esWordPhrase = 0,  // words with wildcards
  esRegExp = 1,      // regular expressions
  esWordTag = 2,     // word and part-of-speech tag patterns
};

// Where the terms of a pattern may stand in a window.
enum TExtractOrder : uint8_t {
  eoPhrase = 0,  // as consecutive tokens
  eoNonSeq = 1,  // in any order within the span
  eoSeq = 2,     // in the given order within the span, gaps allowed
};

// One term of a pattern: a word pattern (wildcards, or a regular expression)
// and, for word/tag patterns, a tag pattern or the name of a meta-tag.
class TExtractTerm {
 public:
  // A regular-expression term (AIsRegex) is compiled here, as typed, caseless
  // when Config->ignoreCase is set; a bad expression raises ERegExprError with
  // PCRE2's message and offset. When ATag names a meta-tag of Config (names
  // compared ignoring case) the term keeps a copy of its values, lower-cased
  // for the current language when Config->ignoreCase is set.
  TExtractTerm(std::u16string AWord, std::u16string ATag, bool AIsRegex);
  TExtractTerm(const TExtractTerm&) = delete;
  TExtractTerm& operator=(const TExtractTerm&) = delete;

  const std::u16string& WordPattern() const { return FWordPattern; }
  const std::u16string& TagPattern() const { return FTagPattern; }
  // The compiled expression of a regular-expression term, else nullptr.
  TRegExpr* RE() const { return FRE.get(); }
  // The meta-tag's values when the tag pattern names one, else nullptr.
  const std::vector<std::u16string>* MetaTagsList() const {
    return FMetaTagsList ? &*FMetaTagsList : nullptr;
  }

 private:
  std::u16string FWordPattern;
  std::u16string FTagPattern;
  std::unique_ptr<TRegExpr> FRE;
  std::optional<std::vector<std::u16string>> FMetaTagsList;
};

// One pattern: its terms, their order and the line it was parsed from.
class TExtractRecord {
 public:
  TExtractRecord() = default;
  TExtractRecord(const TExtractRecord&) = delete;
  TExtractRecord& operator=(const TExtractRecord&) = delete;

  TExtractSyntax Syntax() const { return FSyntax; }
  void SetSyntax(TExtractSyntax Value) { FSyntax = Value; }
  TExtractOrder Order() const { return FOrder; }
  void SetOrder(TExtractOrder Value) { FOrder = Value; }
  const std::u16string& PatternString() const { return FPatternString; }
  void SetPatternString(std::u16string Value) { FPatternString = std::move(Value); }

  int TermsCount() const { return static_cast<int>(FTerms.size()); }
  // Raises EError for an index outside 0..TermsCount-1.
  TExtractTerm& GetTerms(int AIndex) const;
  void AddTerm(std::unique_ptr<TExtractTerm> ATerm) { FTerms.push_back(std::move(ATerm)); }
  void Clear() { FTerms.clear(); }

  // Whether the token AWordID (with the tag value ATagID, -1 for none)
  // matches term ATermInd.
  bool MatchTerm(int32_t AWordID, int32_t ATagID, int ATermInd) const;
  // Whether the window AWords/ATags (Config->SpanRange entries; ATags may be
  // nullptr outside word/tag patterns) matches the pattern. ATermPos is the
  // window place of the first term found, -1 without a match; AMatchMask
  // (nullptr or SpanRange entries) gets 1 at every matched place. AStartFrom,
  // the place of the first term, is used by phrases only.
  bool Match(const int32_t* AWords, const int32_t* ATags, int AStartFrom, int& ATermPos,
             int32_t* AMatchMask) const;
  // Counts the pattern's windows into AList; false when the user cancelled.
  bool Search(TCollocationList& AList) const;
  // How a search gives its windows to the list: counted (Add), noted in the
  // list's sketch of keys (NoteKey), or counted when the sketch saw them
  // often enough (AddRepeated); see TCollocationList::PrecountKeys.
  enum TWindowUse { wuCount, wuNoteKey, wuCountRepeated };
  // What a search finds out about the corpus once for the passes of a
  // request over the same pattern: the term it starts from and that term's
  // occurrences, and per token ID what the search asked about it.
  struct TSearchCache {
    int Anchor = -1;  // -1: not chosen yet
    int64_t AnchorFreq = 0;
    bool AnchorByTag = false;  // the occurrences are those of the term's tag
    std::unique_ptr<TTokenOccurrences> Positions;  // nullptr: not found yet
    std::vector<uint16_t> IdFlags;
  };
  struct TSearchRun {
    TWindowUse Use = wuCount;
    // wuCount: the search stops once the list takes more memory than this
    // and sets OverBudget; 0: no limit.
    uint64_t Budget = 0;
    bool OverBudget = false;
    // The anchor occurrences from From on; Counted holds the window starts
    // that the occurrences before From counted, as a search that stopped
    // over its budget at From leaves them (it sets From and Counted so).
    int32_t From = 0;
    std::vector<int32_t> Counted;
    // Only the anchor occurrences before Limit (-1: all).
    int32_t Limit = -1;
    bool ShowProgress = true;
    // When given, the first search fills it and the others read it.
    TSearchCache* Cache = nullptr;
    // The anchor occurrence at which the user cancelled; -1 for none.
    int32_t CancelledAt = -1;
  };
  // Search as ARun says; false when the user cancelled. A search that goes
  // on where another stopped gives the windows that one would have given.
  bool Search(TCollocationList& AList, TSearchRun& ARun) const;
  // At least as many as the windows Search gives a list of span ASpan.
  int64_t WindowBound(int ASpan) const;

 private:
  // One run of Search over the anchor's occurrences, its state shared by its
  // steps.
  class TWindowScan;

  // The term whose occurrences the search starts from: the first of the
  // rarest, counted by its tag when that is rarer.
  void ChooseAnchor(int& AAnchor, int64_t& AFreq, bool& AByTag) const;
  bool MatchWindow(const int32_t* AWords, const int32_t* ATags, int ASpan, int AStartFrom,
                   int& ATermPos, int32_t* AMatchMask) const;
  // MatchWindow with AMatches(place, term) telling whether the window's
  // token at that place matches that term.
  template <class TMatches>
  bool MatchPlaces(TMatches&& AMatches, int ASpan, int AStartFrom, int& ATermPos,
                   int32_t* AMatchMask) const;
  // MatchTerm for a valid ATermInd, answered from the memo without a call
  // when it can be.
  bool MatchTermAt(int32_t AWordID, int32_t ATagID, int ATermInd) const;
  bool MatchWord(const TExtractTerm& ATerm, int32_t AWordID) const;
  bool MatchTag(const TExtractTerm& ATerm, int32_t ATagID) const;

  // Per token ID (tags: ID + 1, so that "no tag" has a place): 0 not asked
  // yet, 1 no, 2 yes. Filled only while Search runs.
  struct TMatchMemo {
    std::vector<uint8_t> Words;
    std::vector<uint8_t> Tags;
  };
  mutable std::vector<TMatchMemo> FMemo;

  TExtractSyntax FSyntax = esWordPhrase;
  TExtractOrder FOrder = eoPhrase;
  std::vector<std::unique_ptr<TExtractTerm>> FTerms;
  std::u16string FPatternString;
};

// The patterns of one request.
class TExtractRecords {
 public:
  TExtractRecords() = default;
  TExtractRecords(const TExtractRecords&) = delete;
  TExtractRecords& operator=(const TExtractRecords&) = delete;

  TExtractSyntax Syntax() const { return FSyntax; }
  void SetSyntax(TExtractSyntax Value) { FSyntax = Value; }
  // The request's text, which the caller shows as the list's title.
  const std::u16string& PatternString() const { return FPatternString; }
  void SetPatternString(std::u16string Value) { FPatternString = std::move(Value); }

  int Count() const { return static_cast<int>(FRecords.size()); }
  // Raises EError for an index outside 0..Count-1.
  TExtractRecord& GetRecords(int AIndex) const;
  void AddRecord(std::unique_ptr<TExtractRecord> ARecord) {
    FRecords.push_back(std::move(ARecord));
  }
  void Clear() { FRecords.clear(); }

  // Runs every pattern into one new list, then crops it to the minimum word
  // frequency and scores it. A cancel skips the remaining patterns; what was
  // counted is kept. The caller owns the list.
  std::unique_ptr<TCollocationList> Search() const;

 private:
  std::vector<std::unique_ptr<TExtractRecord>> FRecords;
  TExtractSyntax FSyntax = esWordPhrase;
  std::u16string FPatternString;
};

// The token ID of the part-of-speech tag value that belongs to the token at
// APos of file AFileInd: the nearest tag value before it (ATagBefore) or after
// it, stepping over ttPOSTag tokens; -1 when another token, the file's end or
// the corpus' end comes first.
int32_t FindPOSTagValue(int32_t APos, int32_t AFileInd, bool ATagBefore);
// The same walk over a file's positions [AStart, AStop) whose token IDs come
// from AIDAt(position), for callers that hold the token IDs in memory.
template <class TIDAt>
int32_t FindPOSTagValueIn(TIDAt&& AIDAt, int32_t APos, int32_t AStart, int32_t AStop,
                          bool ATagBefore) {
  const int32_t step = ATagBefore ? -1 : 1;
  for (int32_t p = APos + step; p >= AStart && p < AStop; p += step) {
    const int32_t id = AIDAt(p);
    const TIndexTokenType type = CorpusIndex->GetItem(id).TokenType();
    if (type == ttPOSTagValue) return id;
    if (type != ttPOSTag) return -1;
  }
  return -1;
}
// TExtractRecords::Search above a minimum frequency of 1 counts in one pass
// while its list takes at most this much memory; past it, it goes on in two
// passes. ABytes 0 sets the usual budget again.
void SetSearchOnePassBudget(uint64_t ABytes);
// Whether the tag value ATagID matches the wildcard pattern APattern. A token
// without a tag (ATagID < 0) matches only the zero-or-more wildcard alone.
bool MatchTagPattern(int32_t ATagID, const std::u16string& APattern);

}  // namespace tessary
