// Steps of the collocation analysis: pattern search, n-grams, phrase frames,
// lexical bundles and full extract. Each runs the operation the program's
// command runs, with the settings the options give, and dumps its list.
#include <memory>

#include "BenchCore.h"
#include "colloc/collocList.h"
#include "colloc/collocTree.h"
#include "index/TextIndex.h"
#include "platform/EError.h"
#include "platform/Unicode.h"
#include "settings/ConcPrefs.h"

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

void ListResult(const TBenchContext& C, const TCollocationList& AList, TStepResult& R) {
  R.Items = AList.Count();
  DumpList(C, AList, R);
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
  m.Finish(r);
  r.Tokens = C.CorpusTokens;
  ListResult(C, *list, r);
  return r;
}

TStepResult RunFullExtract(TBenchContext& C, int AMaxSpan) {
  TStepResult r;
  FullExtractSettings.Min_Span = 2;
  FullExtractSettings.Max_Span = AMaxSpan;
  FullExtractSettings.UsePOSTags = C.Options.Tags;
  TMeasure m;
  std::unique_ptr<TCollocationList> list = MakeFullExtractList();
  m.Finish(r);
  r.Tokens = C.CorpusTokens;
  if (!list) throw EError("Full extract gave no list.");
  ListResult(C, *list, r);
  return r;
}

}  // namespace

void AddCollocSteps(const TBenchOptions& O) {
  const std::vector<int> ns = O.Span ? std::vector<int>{O.Span} : std::vector<int>{2, 3, 5};
  for (int n : ns)
    AddStep({"ngrams-" + std::to_string(n), true, true,
             [n](TBenchContext& C) { return RunNGrams(C, n, false, false); }});
  const int frame = O.Span ? O.Span : 4;
  AddStep({"frames-" + std::to_string(frame), true, true,
           [frame](TBenchContext& C) { return RunNGrams(C, frame, true, false); }});
  AddStep({"bundles-" + std::to_string(frame), true, true,
           [frame](TBenchContext& C) { return RunNGrams(C, frame, false, true); }});
  const int maxSpan = O.Span ? O.Span : 6;
  AddStep({"extract-" + std::to_string(maxSpan), true, true,
           [maxSpan](TBenchContext& C) { return RunFullExtract(C, maxSpan); }});
}

}  // namespace tessary::bench
