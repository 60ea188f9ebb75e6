#include "app/CorpusCommands.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include "app/Analysis.h"
#include "app/CorpList.h"
#include "app/CorpusLoader.h"
#include "app/Main.h"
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
}

void InstallAnalysisCommands(TMainForm& AMainForm) {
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
