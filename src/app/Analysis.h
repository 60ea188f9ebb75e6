// The commands that make collocation lists: the pattern search of the Extract
// menu and the n-grams, phrase frames, lexical bundles and full extract of the
// Full Extract menu. Each opens its option dialog, runs the extraction under
// BusyExtracting and hands the new list to a new list window.
//
// The dialogs and the list window are reached through AnalysisHooks, which the
// main window fills. A command whose dialog hook is empty is not available
// (AnalysisCommandAvailable) and does nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "colloc/PatternSearch.h"

namespace tessary {

class TCollocationList;

struct TAnalysisHooks {
  // The extract dialog; nullptr when cancelled or not parsed.
  std::function<std::unique_ptr<TExtractRecords>(bool ABatch, TExtractSyntax ASyntax)>
      ExecuteExtractDialog;
  // The n-gram options (ANGrams) or the full-extract options; true on OK.
  std::function<bool(bool ANGrams)> ExecuteFullExtractOptions;
  // The phrase-frame options; true on OK, AInternalOnly then holds the state
  // of the dialog's inner-slots-only check box.
  std::function<bool(bool& AInternalOnly)> ExecutePFrameOptions;
  // The lexical-bundle options; true on OK.
  std::function<bool()> ExecuteLexBundleOptions;
  // A new list window that owns AList from then on.
  std::function<void(std::unique_ptr<TCollocationList> AList, const std::u16string& ATitle,
                     TExtractSyntax ASyntax, TExtractOrder AOrder, bool AFullExtract)>
      ShowCollocList;
};

extern TAnalysisHooks AnalysisHooks;

enum class TAnalysisCommand { Extract, NGrams, PFrames, LexicalBundles, FullExtract };

// Whether the dialog and the list window a command needs are there.
bool AnalysisCommandAvailable(TAnalysisCommand ACommand);

// The Extract menu: Word / Phrase, Regular Expression and Word / Tag in single
// mode, Batch with ABatch.
void ExtractCollocations(bool ABatch, TExtractSyntax ASyntax);
// The Full Extract menu.
void RunNGrams();
void RunPFrames();
void RunLexicalBundles();
void RunFullExtract();

}  // namespace tessary
