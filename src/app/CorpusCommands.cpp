#include "app/CorpusCommands.h"

#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStringList>
#include <memory>

#include "app/Analysis.h"
#include "app/CollocListWindow.h"
#include "app/ConcordanceWindow.h"
#include "app/CorpusLoader.h"
#include "app/CorpusTextWindow.h"
#include "app/JobRunner.h"
#include "app/MainWindow.h"
#include "app/OpenCorporaWindow.h"
#include "app/WindowCaptions.h"
#include "dialogs/AboutBox.h"
#include "dialogs/ConstrainOptionsDialog.h"
#include "dialogs/CountOptionsDialog.h"
#include "dialogs/ExtractDialog.h"
#include "dialogs/LanguageDialog.h"
#include "dialogs/LexicalBundleOptionsDialog.h"
#include "dialogs/NGramOptionsDialog.h"
#include "dialogs/PhraseFrameOptionsDialog.h"
#include "dialogs/PosTagDialog.h"
#include "dialogs/TagCharsDialog.h"
#include "settings/Config.h"
#include "settings/Messages.h"

namespace tessary {

namespace {

class TCorpusManager : public TCorpusOperations {
 public:
  void LoadCorpusFiles(const std::vector<std::string>& AFiles, bool AFromWorkspace) override {
    tessary::LoadCorpusFiles(AFiles, AFromWorkspace);
  }
  void UnloadCorpus() override {
    tessary::UnloadCorpus();
    // The index, the lists and the windows are gone: their memory goes back
    // to the system.
    ReleaseFreeMemory();
  }
  void ValidateWordCount() override { tessary::ValidateWordCount(); }
  void RebuildIndex() override { tessary::RebuildIndex(); }
};

TCorpusManager CorpusManager;

// Child windows are deleted at once rather than later from the event loop:
// what they read (streams, the index) is freed right after. Their big lists
// and lines are freed first on a job's thread, while the windows keep their
// pictures; input given meanwhile is dropped.
template <class TPred>
void DeleteChildren(TMainForm& AMainForm, TPred APred) {
  std::vector<QMdiSubWindow*> subs;
  for (QMdiSubWindow* sub : AMainForm.MdiArea()->subWindowList(QMdiArea::CreationOrder))
    if (APred(sub->widget())) subs.push_back(sub);
  if (subs.empty()) return;
  std::vector<TcollocListForm*> lists;
  std::vector<TfrmConcordance*> concordances;
  for (QMdiSubWindow* sub : subs) {
    if (auto* list = dynamic_cast<TcollocListForm*>(sub->widget())) lists.push_back(list);
    if (auto* conc = dynamic_cast<TfrmConcordance*>(sub->widget())) concordances.push_back(conc);
  }
  if (!lists.empty() || !concordances.empty()) {
    std::vector<QWidget*> frozen(subs.begin(), subs.end());
    RunJob({u"Closing the windows", false, false, frozen}, [&](TJob&) {
      for (TcollocListForm* list : lists) list->ReleaseList();
      for (TfrmConcordance* conc : concordances) conc->Core().ClearList();
    });
  }
  // Before anything paints them again.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) delete *it;
}

}  // namespace

void InstallCorpusCommands(TMainForm& AMainForm) {
  TMainForm* form = &AMainForm;
  AMainForm.SetCorpusOperations(&CorpusManager);
  CorpusHooks.ShowFullText = [form](const std::string& AFileName) {
    ShowFullText(form->MdiArea(), AFileName, false);
  };
  CorpusHooks.CloseFullText = [form](const std::string& AFileName) {
    while (TFullTextForm* text = FindFullTextForm(form->MdiArea(), AFileName))
      DeleteChildren(*form, [text](QWidget* w) { return w == text; });
  };
  CorpusHooks.CloseAllChildWindows = [form] {
    DeleteChildren(*form, [](QWidget*) { return true; });
  };
  CorpusHooks.CloseCollocLists = [form] {
    DeleteChildren(*form, [](QWidget* w) { return dynamic_cast<TcollocListForm*>(w) != nullptr; });
  };
  CorpusHooks.CloseConcordances = [form] {
    DeleteChildren(*form, [](QWidget* w) { return dynamic_cast<TfrmConcordance*>(w) != nullptr; });
  };
  CorpusHooks.DisplayCorpusInfo = [form] { form->DisplayCorpusInfo(); };
  CorpusHooks.ResultWindows = [form] { return form->ResultWindows(); };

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
  AMainForm.Wire(QStringLiteral("CMD_TagSettings"), [form] {
    if (EditTagSettings(form)) RebuildIndex();
  });
  // Another language reads the corpus differently: it is unloaded, even when
  // the same files are wanted again.
  AMainForm.Wire(QStringLiteral("FMF_Language"), [form] {
    if (SelectLanguage(form)) UnloadCorpus();
  });
  AMainForm.Wire(QStringLiteral("FMI_About"), [form] { ShowAboutBox(form); });
}

void InstallAnalysisCommands(TMainForm& AMainForm) {
  TMainForm* form = &AMainForm;
  // The P-Frame dialog's choice, which no setting keeps, for the caption.
  auto internalOnly = std::make_shared<bool>(false);
  AnalysisHooks.ShowCollocList = [form, internalOnly](std::unique_ptr<TCollocationList> AList,
                                                      const std::u16string& ATitle,
                                                      TExtractSyntax ASyntax, TExtractOrder AOrder,
                                                      bool AFullExtract) {
    const QString title = QString::fromStdU16String(ATitle);
    const QStringList options =
        AList ? ListOptions(title, AFullExtract, *AList, ASyntax, *internalOnly) : QStringList();
    const QString caption = CaptionWithOptions(form->MdiArea(), title, AFullExtract, options);
    TcollocListForm* list = ShowCollocList(std::move(AList), caption.toStdU16String(), ASyntax,
                                           AOrder, AFullExtract, form->MdiArea());
    if (list) NoteListOptions(list, title, AFullExtract, caption, options);
    // The new list is the one the list commands act on next.
    if (auto* sub = list ? qobject_cast<QMdiSubWindow*>(list->parentWidget()) : nullptr)
      form->MdiArea()->setActiveSubWindow(sub);
  };
  // A double click on list rows opens their concordance as a child window.
  OpenConcordance = [form](std::unique_ptr<TCollocationList> AList) {
    TfrmConcordance::CreateWithList(form, std::move(AList));
  };
  AnalysisHooks.ExecuteExtractDialog = [](bool ABatch, TExtractSyntax ASyntax) {
    return ExecuteExtractDialog(ABatch, ASyntax);
  };
  AnalysisHooks.ExecuteFullExtractOptions = [form](bool ANGrams) {
    return ExecuteFullExtractOptions(ANGrams, form);
  };
  AnalysisHooks.ExecutePFrameOptions = [form, internalOnly](bool& AInternalOnly) {
    TfrmPFrameOpt dialog(form);
    if (dialog.exec() != QDialog::Accepted) return false;
    AInternalOnly = dialog.InternalOnly();
    *internalOnly = AInternalOnly;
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

  // Commands on the active list window; with another window active they do
  // nothing.
  auto onList = [form](auto AAction) {
    return [form, AAction] {
      if (TcollocListForm* list = ActiveCollocList(*form)) AAction(*list);
    };
  };
  for (const char* name : {"FME_Save", "FMF_Save"})
    AMainForm.Wire(QString::fromLatin1(name), onList([](TcollocListForm& l) { l.SaveToFile(); }));
  for (const char* name : {"FME_Print", "FMF_Print"})
    AMainForm.Wire(QString::fromLatin1(name), onList([](TcollocListForm& l) { l.PrintCollocs(); }));
  AMainForm.Wire(QStringLiteral("FMO_Count"), [form] { EditCountOptions(form); });
  AMainForm.Wire(QStringLiteral("miCopy"), onList([](TcollocListForm& l) { l.CopyToClipboard(); }));
  AMainForm.Wire(QStringLiteral("FMD_Frequency"),
                 onList([](TcollocListForm& l) { l.SetDisplayFreq(!l.DisplayFreq()); }));
  const std::pair<const char*, TCollocScore> scores[] = {
      {"FMD_MutualInformation", scMutualInformation},
      {"FMD_TScore", scT_Score},
      {"FMD_LogLikehood", scLog_Likehood},
  };
  for (const auto& [name, item] : scores)
    AMainForm.Wire(QString::fromLatin1(name), onList([score = item](TcollocListForm& l) {
                     l.SetScoreType(l.ScoreType() == score ? scNone : score);
                   }));
  AMainForm.Wire(QStringLiteral("FMD_Font"), onList([form](TcollocListForm& l) {
                   if (l.ChangeFont()) UpdateAllListFonts(*form);
                 }));

  // The Sort menu: first key by second key, named as the main window names
  // its items.
  const std::pair<const char*, TCollocListSort> keys[] = {
      {"Freq", csFreq},   {"Score", csScore},           {"Alpha", csAlpha},
      {"Pos", csTermPos}, {"RevPos", csReverseTermPos}, {"POSTag", csPOSTag},
  };
  for (const auto& [first, firstKey] : keys) {
    const QString prefix = QStringLiteral("FMS_") + QString::fromLatin1(first) + '_';
    AMainForm.Wire(prefix + "None", onList([k = firstKey](TcollocListForm& l) {
                     THourglass hourglass;
                     l.Sort(k, csNone);
                   }));
    for (const auto& [second, secondKey] : keys) {
      if (secondKey == firstKey) continue;
      QString name = prefix + QString::fromLatin1(second);
      if (name == "FMS_POSTag_Freq") name = QStringLiteral("FMS_POSTah_Freq");
      if (!AMainForm.Action(name)) continue;  // Position is never paired with Reverse Position
      AMainForm.Wire(name, onList([k1 = firstKey, k2 = secondKey](TcollocListForm& l) {
                       THourglass hourglass;
                       l.Sort(k1, k2);
                     }));
    }
  }
}

TcollocListForm* ActiveCollocList(TMainForm& AMainForm) {
  // The current child stays current while a dialog or another top-level
  // window has the focus.
  QMdiSubWindow* active = AMainForm.MdiArea()->currentSubWindow();
  return active ? dynamic_cast<TcollocListForm*>(active->widget()) : nullptr;
}

void UpdateAllListFonts(TMainForm& AMainForm) {
  for (QMdiSubWindow* sub : AMainForm.MdiArea()->subWindowList(QMdiArea::CreationOrder))
    if (auto* list = dynamic_cast<TcollocListForm*>(sub->widget())) list->UpdateFont();
}

}  // namespace tessary
