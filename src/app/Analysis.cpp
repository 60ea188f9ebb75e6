#include "app/Analysis.h"

#include <new>

#include "colloc/collocList.h"
#include "colloc/collocTree.h"
#include "index/TextIndex.h"
#include "platform/Unicode.h"
#include "settings/ConcPrefs.h"
#include "settings/Msg.h"

namespace tessary {

TAnalysisHooks AnalysisHooks;

namespace {

// The extractions read CorpusIndex; a corpus without one has nothing to
// search, and saying so beats a list that silently stays empty.
bool IndexReady() {
  if (CorpusIndex) return true;
  MsgError(u"The text index is not open.");
  return false;
}

TExtractSyntax FullExtractSyntax() {
  return FullExtractSettings.UsePOSTags ? esWordTag : esWordPhrase;
}

// A list too large for the machine's memory ends the command with a message,
// and the program goes on.
template <class TWork>
void WithinMemory(TWork AWork) {
  try {
    AWork();
  } catch (const std::bad_alloc&) {
    MsgError(platform::Utf8ToUtf16(ENotEnoughMemory().what()));
  } catch (const ENotEnoughMemory& e) {
    MsgError(platform::Utf8ToUtf16(e.what()));
  }
}

void ShowFullExtractList(std::unique_ptr<TCollocationList> AList, const std::u16string& ATitle) {
  if (AList)
    AnalysisHooks.ShowCollocList(std::move(AList), ATitle, FullExtractSyntax(), eoPhrase, true);
}

}  // namespace

bool AnalysisCommandAvailable(TAnalysisCommand ACommand) {
  if (!AnalysisHooks.ShowCollocList) return false;
  switch (ACommand) {
    case TAnalysisCommand::Extract:
      return static_cast<bool>(AnalysisHooks.ExecuteExtractDialog);
    case TAnalysisCommand::NGrams:
    case TAnalysisCommand::FullExtract:
      return static_cast<bool>(AnalysisHooks.ExecuteFullExtractOptions);
    case TAnalysisCommand::PFrames:
      return static_cast<bool>(AnalysisHooks.ExecutePFrameOptions);
    case TAnalysisCommand::LexicalBundles:
      return static_cast<bool>(AnalysisHooks.ExecuteLexBundleOptions);
  }
  return false;
}

void ExtractCollocations(bool ABatch, TExtractSyntax ASyntax) {
  if (!AnalysisCommandAvailable(TAnalysisCommand::Extract) || !IndexReady()) return;
  TBusyScope guard(BusyExtracting);
  std::unique_ptr<TExtractRecords> records = AnalysisHooks.ExecuteExtractDialog(ABatch, ASyntax);
  if (!records || records->Count() == 0) return;
  WithinMemory([&] {
    std::unique_ptr<TCollocationList> list = records->Search();
    if (list)
      AnalysisHooks.ShowCollocList(std::move(list), records->PatternString(), records->Syntax(),
                                   records->GetRecords(0).Order(), false);
  });
}

void RunNGrams() {
  if (!AnalysisCommandAvailable(TAnalysisCommand::NGrams) || !IndexReady()) return;
  TBusyScope guard(BusyExtracting);
  if (!AnalysisHooks.ExecuteFullExtractOptions(true)) return;
  WithinMemory([] { ShowFullExtractList(MakeNGramList(false, false, false), u"N-Grams"); });
}

void RunPFrames() {
  if (!AnalysisCommandAvailable(TAnalysisCommand::PFrames) || !IndexReady()) return;
  TBusyScope guard(BusyExtracting);
  bool innerOnly = false;
  if (!AnalysisHooks.ExecutePFrameOptions(innerOnly)) return;
  WithinMemory([=] { ShowFullExtractList(MakeNGramList(true, innerOnly, false), u"P-Frames"); });
}

void RunLexicalBundles() {
  if (!AnalysisCommandAvailable(TAnalysisCommand::LexicalBundles) || !IndexReady()) return;
  TBusyScope guard(BusyExtracting);
  if (!AnalysisHooks.ExecuteLexBundleOptions()) return;
  WithinMemory(
      [] { ShowFullExtractList(MakeNGramList(false, false, true), u"Lexical Bundles"); });
}

void RunFullExtract() {
  if (!AnalysisCommandAvailable(TAnalysisCommand::FullExtract) || !IndexReady()) return;
  TBusyScope guard(BusyExtracting);
  if (!AnalysisHooks.ExecuteFullExtractOptions(false)) return;
  WithinMemory([] { ShowFullExtractList(MakeFullExtractList(), u"Full Extract"); });
}

}  // namespace tessary
