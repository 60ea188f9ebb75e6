// Steps of the collocation analysis: pattern search, n-grams, phrase frames,
// lexical bundles and full extract. Each runs the operation the program's
// command runs, with the settings the options give, and dumps its list.
#include <malloc.h>

#include <atomic>
#include <memory>

#include "BenchCore.h"
#include "colloc/CollocationList.h"
#include "colloc/ExtensionTree.h"
#include "colloc/FullExtract.h"
#include "colloc/NGramCollection.h"
#include "colloc/PatternSearch.h"
#include "index/TextIndex.h"
#include "platform/EError.h"
#include "platform/Unicode.h"
#include "query/PatternParser.h"
#include "settings/Config.h"

namespace tessary::bench {

namespace {

TCollocScore ScoreOf(const std::string& AName) {
  if (AName == "tscore") return scT_Score;
  if (AName == "mi") return scMutualInformation;
  if (AName == "cost") return scCost_Criterion;
  return scLog_Likehood;
}

std::u16string TokenText(int32_t AID) {
  if (AID == -2) return u"*";
  return CorpusIndex->GetItem(AID).Token();
}

}  // namespace

// Writes the list to the step's dump file, when one is asked for.
void DumpList(const TBenchContext& C, const TCollocationList& AList, TStepResult& R) {
  if (C.DumpFile.empty()) return;
  TDumpWriter out(C.DumpFile);
  TDumpRow row;
  for (int i = 0; i < AList.Count(); ++i) {
    row.Words.clear();
    row.Tags.clear();
    const bool tags = AList.TagsExists(i);
    for (int col = 0; col < AList.Span(); ++col) {
      const int32_t word = AList.GetWord(col, i);
      if (word == -1) break;  // a shorter sequence ends here
      row.Words.push_back(TokenText(word));
      if (tags) {
        const int32_t tag = AList.GetTag(col, i);
        row.Tags.push_back(tag == -1 ? std::u16string() : TokenText(tag));
      }
    }
    row.Frequency = AList.GetFrequency(i);
    row.Files = AList.GetFoundInFiles(i);
    row.Score = AList.GetScore(i);
    out.Write(row);
  }
  out.Close();
  R.Files.emplace_back("dump", FileSize(C.DumpFile));
}

uint64_t ListHash(const TCollocationList& AList) {
  // FNV-1a over the fields of every row in order.
  uint64_t h = 14695981039346656037ull;
  auto add = [&h](const void* AData, size_t ASize) {
    const auto* p = static_cast<const uint8_t*>(AData);
    for (size_t i = 0; i < ASize; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  for (int i = 0; i < AList.Count(); ++i) {
    const TCollocationRecord& r = AList.Record(i);
    const int32_t* tags = r.Tags(AList.Span());
    add(r.Words(), sizeof(int32_t) * size_t(AList.Span()));
    if (tags) add(tags, sizeof(int32_t) * size_t(AList.Span()));
    const int64_t fields[2] = {r.Freq, r.FoundInFiles};
    add(fields, sizeof fields);
    add(&r.Score, sizeof r.Score);
  }
  return h;
}

namespace {

void ListResult(const TBenchContext& C, const TCollocationList& AList, TStepResult& R) {
  R.Items = AList.Count();
  R.ResultHash = ListHash(AList);
  DumpList(C, AList, R);
}

// The first sort of a list the program shows (ShowCollocList), which the user
// waits for as much as for the extraction. The program's sort is given a
// call that tells its job it is alive, which takes the sort's ticking path.
void FirstSort(TCollocationList& AList) {
  std::atomic<int64_t> ticks{0};
  AList.Sort(csScore, csFreq, [&ticks] { ticks.fetch_add(1, std::memory_order_relaxed); });
}

// ---- pattern search ----

enum TTermKind { tkRare, tkFrequent, tkWildcard, tkRegexp };

struct TSearchStep {
  TTermKind Kind;
  TExtractOrder Order;
  int Span;
};

// Names in the step names (and words for --list), in enum order.
constexpr const char* kKindNames[] = {"rare", "frequent", "wildcard", "regexp"};
struct TOrderNames {
  const char* Name;
  const char* Words;
};
constexpr TOrderNames kOrderNames[] = {
    {"phrase", "as a phrase"}, {"any-order", "in any order"}, {"in-order", "in this order"}};
static_assert(eoPhrase == 0 && eoNonSeq == 1 && eoSeq == 2);

// The pattern of a step: the term, then any word, in the step's order ("x *",
// "x + *", "x > *"; ".*" in place of "*" for an expression).
std::u16string PatternOf(const TBenchContext& C, const TSearchStep& S) {
  const std::string& term = S.Kind == tkRare       ? C.Rare
                            : S.Kind == tkFrequent ? C.Frequent
                            : S.Kind == tkWildcard ? C.Wildcard
                                                   : C.Regexp;
  std::u16string pattern = platform::Utf8ToUtf16(term);
  pattern += u' ';
  if (S.Order != eoPhrase) {
    pattern += S.Order == eoNonSeq ? Config->tagUnorderedChar : Config->tagSubsequentChar;
    pattern += u' ';
  }
  if (S.Kind == tkRegexp)
    pattern += u".*";
  else
    pattern += Config->wild0orMore;
  return pattern;
}

TStepResult RunSearch(TBenchContext& C, const TSearchStep& S) {
  TStepResult r;
  Config->SpanRange = S.Span;
  Config->Last_Method_Selected = ScoreOf(C.Options.Score);
  const std::u16string pattern = PatternOf(C, S);
  TPatternParse parse =
      ParsePatternText(S.Kind == tkRegexp ? esRegExp : esWordPhrase, false, pattern, {});
  if (!parse.Records) throw EError("Bad pattern: " + platform::Utf16ToUtf8(parse.Error));
  TMeasure m;
  std::unique_ptr<TCollocationList> list = parse.Records->Search();
  FirstSort(*list);
  m.Finish(r);
  ListResult(C, *list, r);
  r.Note = platform::Utf16ToUtf8(u"\"" + pattern + u"\"");
  return r;
}

// ---- n-grams, phrase frames, lexical bundles ----

TStepResult RunNGrams(TBenchContext& C, int AN, bool APFrames, bool ABundles) {
  TStepResult r;
  FullExtractSettings.Max_Span = AN;
  FullExtractSettings.UsePOSTags = C.Options.Tags;
  Config->Last_Method_Selected = ScoreOf(C.Options.Score);
  Config->WidespreadThresold = C.Options.BundleFiles;
  Config->LexBundleUseMI = false;
  TMeasure m;
  std::unique_ptr<TCollocationList> list = MakeNGramList(APFrames, false, ABundles);
  FirstSort(*list);
  m.Finish(r);
  r.Tokens = C.CorpusTokens;
  ListResult(C, *list, r);
  return r;
}

// Phrase frames of 7 words at a minimum frequency of 1, scored by mutual
// information as the program scores by default: on the zipf corpus of 10
// million tokens some 70 million rows, the list kept as its window keeps it.
// Besides the time and the peak of making and sorting it, the resident size
// with the list at rest, once the heap gave back what the work freed.
TStepResult RunListMemory(TBenchContext& C) {
  constexpr int kSpan = 7;
  TStepResult r;
  FullExtractSettings.Max_Span = kSpan;
  FullExtractSettings.UsePOSTags = C.Options.Tags;
  Config->Last_Method_Selected = scMutualInformation;
  Config->LexBundleUseMI = false;
  const int minFreq = Config->Min_Word_Freq;
  Config->Min_Word_Freq = 1;
  TMeasure m;
  std::unique_ptr<TCollocationList> list;
  try {
    list = MakeNGramList(true, false, false);
    FirstSort(*list);
  } catch (...) {
    Config->Min_Word_Freq = minFreq;
    throw;
  }
  m.Finish(r);
  Config->Min_Word_Freq = minFreq;
  r.Tokens = C.CorpusTokens;
  ::malloc_trim(0);
  r.RestBytes = TMemoryPeak::CurrentBytes();
  r.RowFieldBytes = int64_t(sizeof(TCollocationRecord)) +
                    int64_t(sizeof(int32_t)) * kSpan * (C.Options.Tags ? 2 : 1);
  ListResult(C, *list, r);
  r.Note = "minimum frequency 1, mutual information";
  return r;
}

TStepResult RunFullExtract(TBenchContext& C, int AMaxSpan) {
  TStepResult r;
  FullExtractSettings.Min_Span = 2;
  FullExtractSettings.Max_Span = AMaxSpan;
  FullExtractSettings.UsePOSTags = C.Options.Tags;
  TMeasure m;
  std::unique_ptr<TCollocationList> list = MakeFullExtractList();
  if (!list) throw EError("Full extract gave no list.");
  FirstSort(*list);
  m.Finish(r);
  r.Tokens = C.CorpusTokens;
  ListResult(C, *list, r);
  return r;
}

}  // namespace

void AddCollocSteps(const TBenchOptions& O) {
  const std::vector<int> searchSpans = O.Span ? std::vector<int>{O.Span} : std::vector<int>{2, 5};
  for (TTermKind kind : {tkRare, tkFrequent, tkWildcard, tkRegexp})
    for (TExtractOrder order : {eoPhrase, eoNonSeq, eoSeq})
      for (int span : searchSpans) {
        const TSearchStep s{kind, order, span};
        AddStep({std::string("search-") + kKindNames[kind] + "-" + kOrderNames[order].Name + "-s" +
                     std::to_string(span),
                 std::string("pattern search, span ") + std::to_string(span) + ": the " +
                     kKindNames[kind] + " term and any word, " + kOrderNames[order].Words,
                 true, [s](TBenchContext& C) { return RunSearch(C, s); }});
      }
  const std::vector<int> ns = O.Span ? std::vector<int>{O.Span} : std::vector<int>{2, 3, 5};
  for (int n : ns)
    AddStep({"ngrams-" + std::to_string(n), "scored n-grams of " + std::to_string(n) + " words",
             true, [n](TBenchContext& C) { return RunNGrams(C, n, false, false); }});
  const int frame = O.Span ? O.Span : 4;
  AddStep({"frames-" + std::to_string(frame),
           "phrase frames of " + std::to_string(frame) + " words, any slot", true,
           [frame](TBenchContext& C) { return RunNGrams(C, frame, true, false); }});
  AddStep({"bundles-" + std::to_string(frame),
           "lexical bundles of " + std::to_string(frame) + " words in --bundle-files files", true,
           [frame](TBenchContext& C) { return RunNGrams(C, frame, false, true); }});
  AddStep({"memory-frames-7",
           "phrase frames of 7 words at minimum frequency 1, scored by mutual information: "
           "the list's bytes a row at rest and the peak against its memory at rest",
           true, RunListMemory, /*OnlyWhenNamed=*/true});
  const int maxSpan = O.Span ? O.Span : 6;
  AddStep({"extract-" + std::to_string(maxSpan),
           "full extract from pairs to " + std::to_string(maxSpan) + " words", true,
           [maxSpan](TBenchContext& C) { return RunFullExtract(C, maxSpan); }});
}

}  // namespace tessary::bench
