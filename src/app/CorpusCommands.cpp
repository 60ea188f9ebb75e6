#include "app/CorpusCommands.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include "app/Analysis.h"
#include "app/CorpList.h"
#include "app/CorpusLoader.h"
#include "app/Main.h"
#include "dialogs/ConstrainOptions.h"
#include "dialogs/FullExtractOpt.h"
#include "dialogs/WordTagsCfg.h"
#include "dialogs/collocExtractDialog.h"
#include "dialogs/uLexBundleOpt.h"
#include "dialogs/uPFrameOpt.h"
#include "settings/ConcPrefs.h"

namespace tessary {

namespace {

class TCorpusManager : public TCorpusOperations {
 public:
  void LoadCorpusFiles(const std::vector<std::string>& AFiles, bool AFromWorkspace) override {
    tessary::LoadCorpusFiles(AFiles, AFromWorkspace);
  }
  void UnloadCorpus() override { tessary::UnloadCorpus(); }
  void ValidateWordCount() override { tessary::ValidateWordCount(); }
  void RebuildIndex() override { tessary::RebuildIndex(); }
};

TCorpusManager CorpusManager;

// Child windows are deleted at once rather than later from the event loop:
// what they read (streams, the index) is freed right after.
template <class TPred>
void DeleteChildren(TMainForm& AMainForm, TPred APred) {
  const QList<QMdiSubWindow*> subs = AMainForm.MdiArea()->subWindowList(QMdiArea::CreationOrder);
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (APred((*it)->widget())) delete *it;
}

}  // namespace

void InstallCorpusCommands(TMainForm& AMainForm) {
  TMainForm* form = &AMainForm;
  AMainForm.SetCorpusOperations(&CorpusManager);
  CorpusHooks.CloseAllChildWindows = [form] {
    DeleteChildren(*form, [](QWidget*) { return true; });
  };
  CorpusHooks.CloseCollocLists = [form] {
    DeleteChildren(*form, [](QWidget* w) { return dynamic_cast<TListWindowState*>(w) != nullptr; });
  };
  CorpusHooks.DisplayCorpusInfo = [form] { form->DisplayCorpusInfo(); };
  CorpusHooks.RepaintMainWindow = [form] { form->repaint(); };

  if (!CorporaListDlg) new TCorporaListDlg(form);  // owned by the main window
  AMainForm.Wire(QStringLiteral("FMF_Open"), [form] { LoadCorpusCommand(form); });
  AMainForm.Wire(QStringLiteral("FMF_View"), [] { ViewCorpusFiles(); });

  // Settings that decide tokenization rebuild the index after they are stored.
  OnConstrainRebuildIndex = [] { RebuildIndex(); };
  AMainForm.Wire(QStringLiteral("FMO_Constraints"), [] { ExecuteConstrainOptions(); });
  // The tag dialog is made on first use; it must go before the application
  // object does.
  QObject::connect(form, &QObject::destroyed, [] { WordTagsCfgDialog.reset(); });
  AMainForm.Wire(QStringLiteral("CMD_WordTagSettings"), [] {
    if (ExecuteWordTagsDialog()) RebuildIndex();
  });
}

void InstallAnalysisCommands(TMainForm& AMainForm) {
  TMainForm* form = &AMainForm;
  AnalysisHooks.ExecuteExtractDialog = [](bool ABatch, TExtractSyntax ASyntax) {
    return ExecuteExtractDialog(ABatch, ASyntax);
  };
  AnalysisHooks.ExecuteFullExtractOptions = [form](bool ANGrams) {
    return ExecuteFullExtractOptions(ANGrams, form);
  };
  AnalysisHooks.ExecutePFrameOptions = [form](bool& AInternalOnly) {
    TfrmPFrameOpt dialog(form);
    if (dialog.exec() != QDialog::Accepted) return false;
    AInternalOnly = dialog.InternalOnly();
    return true;
  };
  AnalysisHooks.ExecuteLexBundleOptions = [form] {
    TfrmLexBundleOpt dialog(form);
    return dialog.exec() == QDialog::Accepted;
  };
  struct TItem {
    const char* Name;
    TAnalysisCommand Command;
    std::function<void()> Run;
  } items[] = {
      {"FME_WordPhrase", TAnalysisCommand::Extract,
       [] { ExtractCollocations(false, esWordPhrase); }},
      {"FME_RegEx", TAnalysisCommand::Extract, [] { ExtractCollocations(false, esRegExp); }},
      {"FME_WordTag", TAnalysisCommand::Extract, [] { ExtractCollocations(false, esWordTag); }},
      {"FME_Batch", TAnalysisCommand::Extract, [] { ExtractCollocations(true, esWordPhrase); }},
      {"FMF_Ngram", TAnalysisCommand::NGrams, [] { RunNGrams(); }},
      {"miPFrame", TAnalysisCommand::PFrames, [] { RunPFrames(); }},
      {"miLexicalBundles", TAnalysisCommand::LexicalBundles, [] { RunLexicalBundles(); }},
      {"FMF_Extract", TAnalysisCommand::FullExtract, [] { RunFullExtract(); }},
  };
  for (TItem& item : items)
    AMainForm.Wire(QString::fromLatin1(item.Name),
                   AnalysisCommandAvailable(item.Command) ? std::move(item.Run) : nullptr);
}

}  // namespace tessary
