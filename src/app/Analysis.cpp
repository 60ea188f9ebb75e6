#include "app/Analysis.h"

#include <QString>
#include <new>

#include "app/CollocListWindow.h"
#include "app/JobRunner.h"
#include "app/WindowCaptions.h"
#include "colloc/CollocationList.h"
#include "colloc/ExtensionTree.h"
#include "colloc/FullExtract.h"
#include "colloc/NGramCollection.h"
#include "index/TextIndex.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/Messages.h"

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

// An empty list window would leave the user guessing whether anything ran.
bool Found(const TCollocationList& AList, const std::u16string& APattern) {
  if (AList.Count() > 0) return true;
  ShowMessage(APattern.empty() ? std::u16string(u"No collocations were found.")
                               : u"No collocations of \"" + APattern + u"\" were found.");
  return false;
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

// Runs an extraction on a job's thread, with its crop, scores and the first
// sort of its list; the window is made afterwards, on the window thread.
template <class TExtract>
std::unique_ptr<TCollocationList> Extract(const std::u16string& ACaption, TExtract AExtract) {
  std::unique_ptr<TCollocationList> list;
  RunJob({ACaption, true}, [&](TJob& AJob) {
    list = AExtract();
    if (list) SortForShowing(*list, AJob);
  });
  return list;
}

// AWithN: the title says the length of the list's sequences, which all have
// it (n-grams, phrase frames, lexical bundles).
void ShowFullExtractList(std::unique_ptr<TCollocationList> AList, const std::u16string& ATitle,
                         bool AWithN) {
  if (!AList || !Found(*AList, u"")) return;
  const std::u16string title =
      AWithN ? SpanCaption(QString::fromStdU16String(ATitle), AList->Span()).toStdU16String()
             : ATitle;
  AnalysisHooks.ShowCollocList(std::move(AList), title, FullExtractSyntax(), eoPhrase, true);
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

// The busy flag is set only once the dialog has closed: the dialogs' own
// options (the constraints of the extract dialog) may change settings that
// rebuild the index, which is refused while anything is busy. The index is
// looked for again afterwards, since a failed rebuild unloads the corpus.

void ExtractCollocations(bool ABatch, TExtractSyntax ASyntax) {
  if (!AnalysisCommandAvailable(TAnalysisCommand::Extract) || !IndexReady()) return;
  std::unique_ptr<TExtractRecords> records = AnalysisHooks.ExecuteExtractDialog(ABatch, ASyntax);
  if (!records || records->Count() == 0 || !IndexReady()) return;
  TBusyScope guard(BusyExtracting);
  WithinMemory([&] {
    std::unique_ptr<TCollocationList> list =
        Extract(u"Extracting", [&] { return records->Search(); });
    if (list && Found(*list, ABatch ? u"" : records->PatternString()))
      AnalysisHooks.ShowCollocList(std::move(list), records->PatternString(), records->Syntax(),
                                   records->GetRecords(0).Order(), false);
  });
}

void RunNGrams() {
  if (!AnalysisCommandAvailable(TAnalysisCommand::NGrams) || !IndexReady()) return;
  if (!AnalysisHooks.ExecuteFullExtractOptions(true) || !IndexReady()) return;
  TBusyScope guard(BusyExtracting);
  WithinMemory([] {
    ShowFullExtractList(
        Extract(u"Extracting N-Grams", [] { return MakeNGramList(false, false, false); }),
        u"N-Grams", true);
  });
}

void RunPFrames() {
  if (!AnalysisCommandAvailable(TAnalysisCommand::PFrames) || !IndexReady()) return;
  bool innerOnly = false;
  if (!AnalysisHooks.ExecutePFrameOptions(innerOnly) || !IndexReady()) return;
  TBusyScope guard(BusyExtracting);
  WithinMemory([=] {
    ShowFullExtractList(
        Extract(u"Extracting phrase frames", [=] { return MakeNGramList(true, innerOnly, false); }),
        u"P-Frames", true);
  });
}

void RunLexicalBundles() {
  if (!AnalysisCommandAvailable(TAnalysisCommand::LexicalBundles) || !IndexReady()) return;
  if (!AnalysisHooks.ExecuteLexBundleOptions() || !IndexReady()) return;
  TBusyScope guard(BusyExtracting);
  WithinMemory([] {
    ShowFullExtractList(
        Extract(u"Extracting lexical bundles", [] { return MakeNGramList(false, false, true); }),
        u"Lexical Bundles", true);
  });
}

void RunFullExtract() {
  if (!AnalysisCommandAvailable(TAnalysisCommand::FullExtract) || !IndexReady()) return;
  if (!AnalysisHooks.ExecuteFullExtractOptions(false) || !IndexReady()) return;
  TBusyScope guard(BusyExtracting);
  WithinMemory([] {
    ShowFullExtractList(Extract(u"Extracting the full list", [] { return MakeFullExtractList(); }),
                        u"Full Extract", false);
  });
}

}  // namespace tessary
