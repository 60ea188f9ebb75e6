#include "colloc/PatternSearch.h"

#include <algorithm>
#include <array>
#include <utility>

#include "colloc/CollocationList.h"
#include "colloc/StopList.h"
#include "index/IntLists.h"
#include "index/TextIndex.h"
#include "platform/EError.h"
#include "settings/Config.h"
#include "settings/Languages.h"
#include "settings/Progress.h"

namespace tessary {

// ---- Terms, patterns and requests ----

TExtractTerm::TExtractTerm(std::u16string AWord, std::u16string ATag, bool AIsRegex)
    : FWordPattern(std::move(AWord)), FTagPattern(std::move(ATag)) {
  const bool ignoreCase = Config && Config->ignoreCase;
  // Compiled now, as typed, so that a bad expression is reported when the
  // pattern is accepted rather than in the middle of a search.
  if (AIsRegex) FRE = std::make_unique<TRegExpr>(FWordPattern, ignoreCase);
  if (!Config) return;
  const int meta = IndexOfMetaTag(Config->wMetaTags, FTagPattern);
  if (meta < 0) return;
  FMetaTagsList.emplace();
  for (const std::u16string& value : Config->wMetaTags[meta].Values)
    FMetaTagsList->push_back(ignoreCase ? LangLowerCase(value) : value);
}

TExtractTerm& TExtractRecord::GetTerms(int AIndex) const {
  if (AIndex < 0 || AIndex >= TermsCount())
    throw EError("TExtractRecord: Term index out of bounds (" + std::to_string(AIndex) + ").");
  return *FTerms[AIndex];
}

TExtractRecord& TExtractRecords::GetRecords(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EError("TExtractRecords: Record index out of bounds (" + std::to_string(AIndex) + ").");
  return *FRecords[AIndex];
}

// ---- Matching ----

namespace {

// Only tokens of these types make up a window.
TIndexTokenTypes WindowTypes() {
  return Config->Skip_Normal_Tags ? TIndexTokenTypes{ttWord}
                                  : TIndexTokenTypes{ttWord, ttTagStart, ttTag};
}

// The part-of-speech tag stands before its word.
bool TagStandsBefore() { return Config->WordTag == wtOutside && Config->wTagBefore; }

bool IsAnyRun(const std::u16string& APattern) {
  return APattern.size() == 1 && APattern[0] == Config->wild0orMore;
}

}  // namespace

int32_t FindPOSTagValue(int32_t APos, int32_t AFileInd, bool ATagBefore) {
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  if (AFileInd < 0 || AFileInd >= seq.FilesCount()) return -1;
  int32_t start = 0, stop = 0;
  seq.GetFileRange(AFileInd, start, stop);
  return FindPOSTagValueIn([&](int32_t p) { return seq.GetTokenID(p); }, APos, start, stop,
                           ATagBefore);
}

bool MatchTagPattern(int32_t ATagID, const std::u16string& APattern) {
  if (ATagID < 0) return IsAnyRun(APattern);
  return CorpusIndex->MatchPattern(CorpusIndex->GetItem(ATagID).Token(), APattern);
}

bool TExtractRecord::MatchWord(const TExtractTerm& ATerm, int32_t AWordID) const {
  const std::u16string& text = CorpusIndex->GetItem(AWordID).Token();
  if (FSyntax == esRegExp) return ATerm.RE() != nullptr && ATerm.RE()->MatchToken(text);
  return CorpusIndex->MatchPattern(text, ATerm.WordPattern());
}

bool TExtractRecord::MatchTag(const TExtractTerm& ATerm, int32_t ATagID) const {
  if (const std::vector<std::u16string>* values = ATerm.MetaTagsList()) {
    // A meta-tag without values lets every tag pass.
    return values->empty() || std::any_of(values->begin(), values->end(), [&](const auto& v) {
             return MatchTagPattern(ATagID, v);
           });
  }
  return MatchTagPattern(ATagID, ATerm.TagPattern());
}

bool TExtractRecord::MatchTerm(int32_t AWordID, int32_t ATagID, int ATermInd) const {
  const TExtractTerm& term = GetTerms(ATermInd);
  if (FMemo.empty()) {
    return MatchWord(term, AWordID) && (FSyntax != esWordTag || MatchTag(term, ATagID));
  }
  // A search asks about the same few tokens again and again.
  TMatchMemo& memo = FMemo[ATermInd];
  auto remembered = [](uint8_t& AAnswer, auto&& AFind) {
    if (AAnswer == 0) AAnswer = AFind() ? 2 : 1;
    return AAnswer == 2;
  };
  if (!remembered(memo.Words.at(AWordID), [&] { return MatchWord(term, AWordID); })) return false;
  return FSyntax != esWordTag ||
         remembered(memo.Tags.at(ATagID + 1), [&] { return MatchTag(term, ATagID); });
}

inline bool TExtractRecord::MatchTermAt(int32_t AWordID, int32_t ATagID, int ATermInd) const {
  if (!FMemo.empty()) {
    const std::vector<uint8_t>& words = FMemo[static_cast<size_t>(ATermInd)].Words;
    if (static_cast<uint32_t>(AWordID) < words.size()) {
      const uint8_t answer = words[static_cast<size_t>(AWordID)];
      if (answer == 1) return false;
      if (answer == 2 && FSyntax != esWordTag) return true;
    }
  }
  return MatchTerm(AWordID, ATagID, ATermInd);
}

bool TExtractRecord::Match(const int32_t* AWords, const int32_t* ATags, int AStartFrom,
                           int& ATermPos, int32_t* AMatchMask) const {
  return MatchWindow(AWords, ATags, Config->SpanRange, AStartFrom, ATermPos, AMatchMask);
}

bool TExtractRecord::MatchWindow(const int32_t* AWords, const int32_t* ATags, int ASpan,
                                 int AStartFrom, int& ATermPos, int32_t* AMatchMask) const {
  return MatchPlaces(
      [&](int i, int t) { return MatchTermAt(AWords[i], ATags ? ATags[i] : -1, t); }, ASpan,
      AStartFrom, ATermPos, AMatchMask);
}

// Inlined into its callers, so that the search's test of every window is no
// call.
template <class TMatches>
[[gnu::always_inline]] inline bool TExtractRecord::MatchPlaces(TMatches&& AMatches, int ASpan,
                                                               int AStartFrom, int& ATermPos,
                                                               int32_t* AMatchMask) const {
  const int span = ASpan;
  const int n = TermsCount();
  ATermPos = -1;
  if (AMatchMask) std::fill(AMatchMask, AMatchMask + span, 0);
  auto mark = [&](int i) {
    if (AMatchMask) AMatchMask[i] = 1;
  };
  switch (FOrder) {
    case eoPhrase:
      if (AStartFrom < 0 || AStartFrom + n > span) return false;
      for (int t = 0; t < n; ++t) {
        const int i = AStartFrom + t;
        if (!AMatches(i, t)) return false;
        mark(i);
      }
      ATermPos = AStartFrom;
      return true;
    case eoSeq: {
      int t = 0;
      for (int i = 0; i < span && t < n; ++i) {
        if (!AMatches(i, t)) continue;
        mark(i);
        if (t == 0) ATermPos = i;
        ++t;
      }
      return t == n;
    }
    case eoNonSeq: {
      // One flag per term; a pattern rarely has more than a span's terms.
      std::array<char, 64> fixed{};
      std::vector<char> many(n > 64 ? n : 0);
      char* found = n > 64 ? many.data() : fixed.data();
      int left = n;
      for (int i = 0; i < span; ++i) {
        for (int t = 0; t < n; ++t) {
          if (found[t] || !AMatches(i, t)) continue;
          mark(i);
          if (left == n) ATermPos = i;
          found[t] = 1;
          if (--left == 0) return true;
        }
      }
      return false;
    }
  }
  return false;
}

// ---- Search ----

namespace {

constexpr int kProgressStep = 512;
constexpr int64_t kProgressWork = 10000;

}  // namespace

void TExtractRecord::ChooseAnchor(int& AAnchor, int64_t& AFreq, bool& AByTag) const {
  const TIndexTokenTypes types = WindowTypes();
  const TIndexTokenTypes tagTypes{ttPOSTagValue};
  const bool regExp = FSyntax == esRegExp;
  AAnchor = -1;
  AFreq = 0;
  AByTag = false;
  for (int i = 0; i < TermsCount(); ++i) {
    const TExtractTerm& term = GetTerms(i);
    int64_t f = CorpusIndex->FreqOfPattern(term.WordPattern(), regExp, types);
    bool byTag = false;
    // A tag pattern of the any-run wildcard alone takes words without a tag
    // too, so the tag values cannot stand for its occurrences.
    if (FSyntax == esWordTag && (term.MetaTagsList() || !IsAnyRun(term.TagPattern()))) {
      int64_t g = 0;
      if (const std::vector<std::u16string>* values = term.MetaTagsList()) {
        for (const std::u16string& v : *values) g += CorpusIndex->FreqOfPattern(v, false, tagTypes);
      } else {
        g = CorpusIndex->FreqOfPattern(term.TagPattern(), false, tagTypes);
      }
      byTag = g < f;
      f = std::min(f, g);
    }
    if (AAnchor < 0 || f < AFreq) {
      AAnchor = i;
      AFreq = f;
      AByTag = byTag;
    }
  }
}

int64_t TExtractRecord::WindowBound(int ASpan) const {
  if (!CorpusIndex) throw EError("There is no corpus index.");
  const int n = TermsCount();
  if (n == 0 || n > ASpan) return 0;
  int anchor = -1;
  int64_t anchorFreq = 0;
  bool tagAnchor = false;
  ChooseAnchor(anchor, anchorFreq, tagAnchor);
  // Each anchor occurrence stands in at most ASpan windows.
  return anchorFreq < Config->Min_Word_Freq ? 0 : anchorFreq * ASpan;
}

bool TExtractRecord::Search(TCollocationList& AList) const {
  TSearchRun run;
  return Search(AList, run);
}

// One search of a pattern: the occurrences of its anchor term from ARun.From
// on, the window tokens around each, and the windows among them that match,
// given to the list as ARun says. The steps done for every anchor and every
// place are inline, most of them forced: as calls they would cost a search
// of a short span a tenth of its time.
class TExtractRecord::TWindowScan {
 public:
  TWindowScan(const TExtractRecord& ARecord, TCollocationList& AList, TSearchRun& ARun,
              TSearchCache& ACache);
  // False when the user cancelled.
  bool Run();

 private:
  void FindAnchorOccurrences();
  void ShowProgress();
  // Whether the user cancelled at anchor occurrence k; the progress window
  // is asked every now and then.
  bool Cancelled(int32_t k);
  // Whether the list went over its budget at anchor occurrence k; it then
  // leaves in ARun what a search needs to go on from there.
  bool StopOverBudget(int32_t k);
  // The corpus position of the next anchor occurrence's word, -1 when it has
  // none (a tag value without a word in its file).
  int32_t NextAnchorWord();
  // Puts the window tokens around the anchor at APos in their places; false
  // when too few stand before it for its first window.
  bool PutPlacesAround(int32_t APos);
  // Gives the list every window around the anchor that matches and was not
  // counted yet.
  void CountWindows();
  void GiveWindow(int AStart, int ATermPos);

  bool IsStopWord(int32_t AID) const {
    int32_t at = 0;
    return FStopWords && FStopWords->Find(static_cast<uint32_t>(AID), at);
  }
  uint16_t FlagsOf(int32_t AID);
  int32_t IdAt(int32_t APos);
  // The window token before / after APos in [AStart, AStop), -1 for none.
  int32_t PrevToken(int32_t APos, int32_t AStart) {
    for (int32_t q = APos - 1; q >= AStart; --q)
      if (FlagsOf(IdAt(q)) & kWindowType) return q;
    return int32_t{-1};
  }
  int32_t NextToken(int32_t APos, int32_t AStop) {
    for (int32_t q = APos + 1; q < AStop; ++q)
      if (FlagsOf(IdAt(q)) & kWindowType) return q;
    return int32_t{-1};
  }
  void Put(int AAt, int32_t APos);

  // Per token ID, asked once rather than at every place: whether the token
  // makes up windows and whether it is below the minimum frequency or a stop
  // word. Outside word/tag patterns the terms a token matches hang on its ID
  // alone; once kTermsKnown is set, bit kTermShift + t tells whether it
  // matches term t. One small array, as a search reads it at every place.
  static constexpr uint16_t kKnown = 1, kWindowType = 2, kBad = 4, kTermsKnown = 8;
  static constexpr int kTermShift = 4;
  // The blocks of token IDs around the anchors; see IdAt.
  static constexpr int32_t kMinBlock = 512, kMaxBlock = 8192;

  const TExtractRecord& FRecord;
  TCollocationList& FList;
  TSearchRun& FRun;
  TSearchCache& FCache;
  TSeqIndex& FSeq;
  const int FSpan;
  const int FTerms;
  const TIndexTokenTypes FTypes = WindowTypes();
  const bool FTagBefore = TagStandsBefore();
  const bool FWordTag;
  const bool FTermsById;
  // Window starts from FBack window tokens before the anchor up to FFirst.
  const int FBack;
  const int FFirst;

  std::unique_ptr<TDWordsList> FStopWords;
  int32_t FCount = 0;  // the anchor occurrences searched end here
  int32_t FFrom = 0;
  std::unique_ptr<TProgressForm> FProgress;
  std::vector<uint16_t>& FIdFlags;

  std::vector<int32_t> FBlock = std::vector<int32_t>(kMaxBlock);
  int32_t FBlockStart = 0, FBlockLen = 0, FBlockSize = kMinBlock;

  // Window starts already counted. A start that was tried and not counted
  // for one anchor occurrence is tried again for the next: there the anchor
  // stands at another place of the window, and a phrase may match.
  std::vector<int32_t> FCounted;
  // The window tokens around one anchor occurrence, side by side: the anchor
  // at place FBack, the tokens before it below, those after it above, so
  // that every window is a run of span places, [FLo, FHi) filled. Per place:
  // its corpus position, word, tag and the terms it matches (bit t: term t;
  // a pattern has at most span terms); bit i of FBadPlaces: place i holds a
  // token below the minimum frequency or a stop word.
  const int FPlaces;  // below 2 * span
  std::vector<int32_t> FTokenPos, FWords, FTags, FMask;
  std::vector<uint32_t> FTermsOf;
  uint64_t FBadPlaces = 0;
  const uint64_t FWindowPlaces;
  int FLo = 0, FHi = 0;
  int32_t FFile = -1, FFileStart = 0, FFileStop = 0;
};

TExtractRecord::TWindowScan::TWindowScan(const TExtractRecord& ARecord, TCollocationList& AList,
                                         TSearchRun& ARun, TSearchCache& ACache)
    : FRecord(ARecord),
      FList(AList),
      FRun(ARun),
      FCache(ACache),
      FSeq(CorpusIndex->SeqIndex()),
      FSpan(AList.Span()),
      FTerms(ARecord.TermsCount()),
      FWordTag(ARecord.FSyntax == esWordTag),
      FTermsById(!FWordTag && FTerms <= 16 - kTermShift),
      FBack(ARecord.FOrder == eoNonSeq ? FSpan - 1 : FSpan - FTerms + ACache.Anchor),
      FFirst(ARecord.FOrder == eoNonSeq ? 0 : ACache.Anchor),
      FIdFlags(ACache.IdFlags),
      FPlaces(FBack + FSpan - FFirst),
      FTokenPos(FPlaces),
      FWords(FPlaces),
      FTags(FPlaces, -1),
      FMask(FSpan),
      FTermsOf(FPlaces),
      FWindowPlaces((uint64_t{1} << FSpan) - 1) {
  static_assert(kMaxCollocSpan <= 32);
  if (Config->useStopList && CorpusStopList) FStopWords = CorpusStopList->GetStopWordIDS();
}

bool TExtractRecord::TWindowScan::Run() {
  FindAnchorOccurrences();
  TTokenOccurrences& positions = *FCache.Positions;
  FCount = FRun.Limit >= 0 ? std::min(positions.Count(), FRun.Limit) : positions.Count();
  FFrom = std::max(FRun.From, 0);
  positions.Seek(FFrom);
  ShowProgress();
  if (FIdFlags.empty()) FIdFlags.assign(static_cast<size_t>(CorpusIndex->Count()), 0);
  if (FFrom > 0) FCounted = FRun.Counted;
  for (int32_t k = FFrom; k < FCount; ++k) {
    if (Cancelled(k)) return false;
    if (StopOverBudget(k)) return true;
    const int32_t p = NextAnchorWord();
    if (p < 0 || !PutPlacesAround(p)) continue;
    CountWindows();
  }
  return true;
}

void TExtractRecord::TWindowScan::FindAnchorOccurrences() {
  if (FCache.Positions) return;
  const TExtractTerm& anchorTerm = FRecord.GetTerms(FCache.Anchor);
  const bool regExp = FRecord.FSyntax == esRegExp;
  const TIndexTokenTypes tagTypes{ttPOSTagValue};
  if (!FCache.AnchorByTag)
    FCache.Positions = CorpusIndex->FindOccurrences({anchorTerm.WordPattern()}, regExp, FTypes);
  else if (anchorTerm.MetaTagsList())
    FCache.Positions = CorpusIndex->FindOccurrences(*anchorTerm.MetaTagsList(), false, tagTypes);
  else
    FCache.Positions = CorpusIndex->FindOccurrences({anchorTerm.TagPattern()}, false, tagTypes);
}

void TExtractRecord::TWindowScan::ShowProgress() {
  if (!FRun.ShowProgress || int64_t{FCount} * FSpan <= kProgressWork) return;
  FProgress = CreateProgressForm(false);
  FProgress->SetCaption(u"Extracting");
  FProgress->SetProgressLabel(FRecord.FPatternString);
  FProgress->SetMinValue(0);
  FProgress->SetMaxValue(FCount - 1);
  FProgress->Show();
}

inline bool TExtractRecord::TWindowScan::Cancelled(int32_t k) {
  if (!FProgress || k % kProgressStep != 0) return false;
  FProgress->SetProgress(k);
  FProgress->Poll();
  if (FProgress->Tag() == 0) return false;
  FRun.CancelledAt = k;
  return true;
}

inline bool TExtractRecord::TWindowScan::StopOverBudget(int32_t k) {
  if (FRun.Budget == 0 || k % 256 != 0 || FList.MemoryBytes() <= FRun.Budget) return false;
  FRun.OverBudget = true;
  FRun.From = k;
  FRun.Counted = std::move(FCounted);
  return true;
}

inline uint16_t TExtractRecord::TWindowScan::FlagsOf(int32_t AID) {
  if (static_cast<uint32_t>(AID) >= FIdFlags.size()) CorpusIndex->GetItem(AID);  // raises
  uint16_t& f = FIdFlags[static_cast<size_t>(AID)];
  if (f == 0) {
    const TIndexToken& token = CorpusIndex->GetItem(AID);
    f = kKnown;
    if (FTypes.Contains(token.TokenType())) f |= kWindowType;
    if (token.Frequency() < Config->Min_Word_Freq || IsStopWord(AID)) f |= kBad;
  }
  return f;
}

// The token IDs around the anchors are read in sequential blocks: the anchors
// come in corpus order, so one block serves many of them. The blocks grow
// while they keep serving close anchors, so that a rare anchor reads little.
inline int32_t TExtractRecord::TWindowScan::IdAt(int32_t APos) {
  if (APos < FBlockStart || APos >= FBlockStart + FBlockLen) {
    const int32_t margin = FBlockSize / 32;
    if (APos >= FBlockStart + FBlockLen && APos < FBlockStart + FBlockLen + FBlockSize)
      FBlockSize = std::min(2 * FBlockSize, kMaxBlock);
    else if (APos >= FBlockStart + FBlockLen)
      FBlockSize = kMinBlock;
    // Stepping back reads the block that ends at APos, else the one that
    // starts a little before it.
    FBlockStart = std::max(0, APos < FBlockStart ? APos - (FBlockSize - margin) : APos - margin);
    FBlockLen = std::min(FBlockSize, FSeq.Count() - FBlockStart);
    FSeq.ReadTokenIDs(FBlockStart, FBlockLen, FBlock.data());
  }
  return FBlock[static_cast<size_t>(APos - FBlockStart)];
}

inline int32_t TExtractRecord::TWindowScan::NextAnchorWord() {
  int32_t p = FCache.Positions->Next();
  // A position that the posting lists and the sequence file disagree on
  // would count windows of another word.
  FCache.Positions->Check(p, IdAt(p));
  // Most anchors fall into the file of the one before.
  if (FFile < 0 || p < FFileStart || p >= FFileStop) {
    FFile = FSeq.GetFileIndex(p);
    FSeq.GetFileRange(FFile, FFileStart, FFileStop);
  }
  if (!FCache.AnchorByTag) return p;
  // From the tag value to its word.
  const int32_t step = FTagBefore ? 1 : -1;
  do {
    p += step;
  } while (p >= FFileStart && p < FFileStop && !(FlagsOf(IdAt(p)) & kWindowType));
  return p < FFileStart || p >= FFileStop ? -1 : p;
}

[[gnu::always_inline]] inline bool TExtractRecord::TWindowScan::PutPlacesAround(int32_t APos) {
  // The window tokens from FBack before the anchor to the end of the last
  // window, cut at the file's start and end: places [FLo, FHi).
  FLo = FBack;
  FBadPlaces = 0;
  for (int32_t q = APos; FLo > 0;) {
    q = PrevToken(q, FFileStart);
    if (q < 0) break;
    Put(--FLo, q);
  }
  if (FBack - FLo < FFirst) return false;
  Put(FBack, APos);
  FHi = FBack + 1;
  for (int32_t q = APos; FHi < FPlaces;) {
    q = NextToken(q, FFileStop);
    if (q < 0) break;
    Put(FHi++, q);
  }
  std::erase_if(FCounted, [&](int32_t s) { return s < FTokenPos[FLo]; });
  return true;
}

[[gnu::always_inline]] inline void TExtractRecord::TWindowScan::Put(int AAt, int32_t APos) {
  const int32_t id = IdAt(APos);
  const uint16_t flags = FlagsOf(id);
  const bool bad = (flags & kBad) != 0;
  const int32_t tag = FWordTag ? FindPOSTagValue(APos, FFile, FTagBefore) : -1;
  FTokenPos[AAt] = APos;
  FWords[AAt] = id;
  FTags[AAt] = tag;
  if (bad) FBadPlaces |= uint64_t{1} << AAt;
  // A window with a bad token is not matched at all.
  uint32_t terms = 0;
  if (!bad && FTermsById && (flags & kTermsKnown)) {
    terms = flags >> kTermShift;
  } else if (!bad) {
    for (int t = 0; t < FTerms; ++t)
      if (FRecord.MatchTermAt(id, tag, t)) terms |= 1u << t;
    if (FTermsById) {
      FIdFlags[static_cast<size_t>(id)] =
          static_cast<uint16_t>(flags | kTermsKnown | (terms << kTermShift));
    }
  }
  FTermsOf[AAt] = terms;
}

[[gnu::always_inline]] inline void TExtractRecord::TWindowScan::CountWindows() {
  const int before = FBack - FLo;
  for (int c = before; c >= FFirst; --c) {
    const int start = FBack - c;
    if (start + FSpan > FHi) break;  // the file ended
    if ((FBadPlaces >> start) & FWindowPlaces) continue;
    if (std::find(FCounted.begin(), FCounted.end(), FTokenPos[start]) != FCounted.end()) continue;
    int termPos = -1;
    const uint32_t* terms = &FTermsOf[start];
    if (!FRecord.MatchPlaces([terms](int i, int t) { return (terms[i] >> t) & 1u; }, FSpan,
                             c - FFirst, termPos, FMask.data()))
      continue;
    GiveWindow(start, termPos);
  }
}

inline void TExtractRecord::TWindowScan::GiveWindow(int AStart, int ATermPos) {
  const int32_t* windowWords = &FWords[AStart];
  const int32_t* windowTags = FWordTag ? &FTags[AStart] : nullptr;
  switch (FRun.Use) {
    case wuCount:
      FList.Add(windowWords, windowTags, ATermPos, FMask.data());
      break;
    case wuNoteKey:
      FList.NoteKey(windowWords, windowTags);
      break;
    case wuCountRepeated:
      FList.AddRepeated(windowWords, windowTags, ATermPos, FMask.data());
      break;
  }
  FCounted.push_back(FTokenPos[AStart]);
}

bool TExtractRecord::Search(TCollocationList& AList, TSearchRun& ARun) const {
  if (!CorpusIndex) throw EError("There is no corpus index.");
  ARun.OverBudget = false;
  ARun.CancelledAt = -1;
  const int n = TermsCount();
  if (n == 0 || n > AList.Span()) return true;
  // Answers of MatchTerm per term and token, for this search only: the index
  // and the settings stay as they are while it runs.
  struct TMemoScope {
    std::vector<TMatchMemo>& Memo;
    ~TMemoScope() { Memo.clear(); }
  } memoScope{FMemo};
  FMemo.assign(
      n, TMatchMemo{std::vector<uint8_t>(CorpusIndex->Count()),
                    std::vector<uint8_t>(FSyntax == esWordTag ? CorpusIndex->Count() + 1 : 0)});

  TSearchCache ownCache;
  TSearchCache& cache = ARun.Cache ? *ARun.Cache : ownCache;
  if (cache.Anchor < 0) ChooseAnchor(cache.Anchor, cache.AnchorFreq, cache.AnchorByTag);
  if (cache.AnchorFreq < Config->Min_Word_Freq) return true;
  // A list over its budget already stops before a progress window shows.
  if (ARun.Budget != 0 && AList.MemoryBytes() > ARun.Budget) {
    ARun.OverBudget = true;
    return true;
  }
  TWindowScan scan(*this, AList, ARun, cache);
  return scan.Run();
}

namespace {

// A search whose list grows past this is counting mostly windows that occur
// once, which the crop drops at the end.
constexpr uint64_t kSearchOnePassBudget = uint64_t{64} << 20;
uint64_t SearchOnePassBudget = kSearchOnePassBudget;

}  // namespace

void SetSearchOnePassBudget(uint64_t ABytes) {
  SearchOnePassBudget = ABytes ? ABytes : kSearchOnePassBudget;
}

std::unique_ptr<TCollocationList> TExtractRecords::Search() const {
  const int span = std::clamp(Config->SpanRange, 2, 12);
  const int minFreq = Config->Min_Word_Freq;
  auto list = std::make_unique<TCollocationList>(span);
  // What each pattern's search finds out once for all passes.
  std::vector<TExtractRecord::TSearchCache> caches(FRecords.size());
  TExtractRecord::TSearchRun run;
  if (minFreq > 1) run.Budget = SearchOnePassBudget;
  size_t switchAt = 0;
  bool cancelled = false;
  for (; switchAt < FRecords.size(); ++switchAt) {
    run.Cache = &caches[switchAt];
    if (!FRecords[switchAt]->Search(*list, run)) {
      cancelled = true;
      break;
    }
    if (run.OverBudget) break;
    caches[switchAt] = {};  // not read again
  }
  if (run.OverBudget) {
    // Past its budget the list is counting mostly windows that occur once.
    // It keeps what it counted and goes on in two passes over the windows
    // from the anchor where it stopped: the first notes every window in a
    // compact sketch, the second counts only those the sketch saw often
    // enough. The list is the one a count in one pass gives, in a fraction
    // of the memory and time that the windows counted once and cropped
    // would take.
    uint64_t windows = 0;
    for (size_t r = switchAt; r < FRecords.size(); ++r) {
      uint64_t bound = uint64_t(FRecords[r]->WindowBound(span));
      // Each anchor occurrence the one pass saw stands in up to span windows.
      if (r == switchAt) bound -= std::min(bound, uint64_t(run.From) * uint64_t(span));
      windows += bound;
    }
    list->PrecountKeys(windows);
    // Record r of the pass, from where the one pass stopped.
    auto fromSwitch = [&](size_t r, TExtractRecord::TSearchRun& APass) {
      APass.Cache = &caches[r];
      if (r == switchAt) {
        APass.From = run.From;
        APass.Counted = run.Counted;
      }
    };
    TExtractRecord::TSearchRun note;
    note.Use = TExtractRecord::wuNoteKey;
    size_t noted = switchAt;
    for (; noted < FRecords.size(); ++noted) {
      note.From = 0;
      fromSwitch(noted, note);
      if (!FRecords[noted]->Search(*list, note)) break;
    }
    list->CountRepeatedKeys(minFreq);
    // A cancel gives what was counted: the windows the first pass saw,
    // counted again without a progress window.
    cancelled = noted < FRecords.size();
    for (size_t r = switchAt; r < FRecords.size() && r <= noted; ++r) {
      TExtractRecord::TSearchRun count;
      count.Use = TExtractRecord::wuCountRepeated;
      count.ShowProgress = !cancelled;
      fromSwitch(r, count);
      if (r == noted) {
        if (!cancelled) break;
        count.Limit = note.CancelledAt;
      }
      if (!FRecords[r]->Search(*list, count)) {
        cancelled = true;
        break;
      }
      caches[r] = {};
    }
  }
  list->FreeHashTable();
  list->Crop(Config->Min_Word_Freq);
  list->CalcScore(Config->Last_Method_Selected);
  list->SetCancelled(cancelled);
  return list;
}

}  // namespace tessary
