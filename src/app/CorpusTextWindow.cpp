/*
 * Shows one loaded corpus file as lines in a strings view and prints it. Open wraps the file's
 * shared stream in a buffered reader and a line list. The list counts lines on a worker thread and
 * posts queued calls back to the window, which refreshes the view until the first screen is full
 * and once more when counting ends. The view gets each line's text from TextWindowFormatItem.
 * Printing reads the stream in chunks on a job's thread. BusyPrinting and FPrinting block a second
 * print and keep the window open meanwhile. The free functions find, show and close these windows
 * in an MDI area by their "Tag" property.
 */
#include "app/CorpusTextWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QFontDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPalette>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/CorpusLoader.h"
#include "app/JobRunner.h"
#include "app/MainWindow.h"
#include "app/QtPrintPage.h"
#include "app/StringsView.h"
#include "app/WindowCaptions.h"
#include "platform/EError.h"
#include "platform/Unicode.h"
#include "settings/FileHelpers.h"
#include "settings/Messages.h"
#include "settings/Progress.h"
#include "textio/BufferedReader.h"
#include "textio/FileLineList.h"
#include "textio/SharedFileStream.h"
#include "ui/QtFont.h"

namespace tessary {

// Empty by default; TMT_PrintClick then prints on a TQtPrintPage for Printer().
TFullTextForm::TPrintPageFactory TFullTextForm::PrintPageFactory;

namespace {

// Keeps only the last path component, so "/data/set/b.txt" gives "b.txt".
std::u16string FileNamePart(const std::string& AFileName) {
  return platform::Utf8ToUtf16(std::filesystem::path(AFileName).filename().string());
}

// Place of AFileName in the corpus lists, or -1 when it is not loaded.
int CorpusFileIndex(const std::string& AFileName) {
  auto it = std::find(CorpusFiles.begin(), CorpusFiles.end(), AFileName);
  if (it == CorpusFiles.end()) return -1;
  const size_t i = static_cast<size_t>(it - CorpusFiles.begin());
  // A name counts as loaded only when FileStreams has a non-null stream at the same position; a
  // name past the end of FileStreams also gives -1.
  if (i >= FileStreams.size() || !FileStreams[i]) return -1;
  return static_cast<int>(i);
}

QMdiSubWindow* SubWindowOf(QWidget* AForm) {
  // The parent of a form added with QMdiArea::addSubWindow is its sub-window; a null form, or one
  // outside an MDI area, gives nullptr.
  return AForm ? qobject_cast<QMdiSubWindow*>(AForm->parentWidget()) : nullptr;
}

// The action belongs to AOwner through Qt parenting, and it gets a status tip only when a hint is
// given.
QAction* MakeAction(QWidget* AOwner, const char* AName, const QString& ACaption,
                    const QString& AHint) {
  auto* action = new QAction(ACaption, AOwner);
  action->setObjectName(QLatin1String(AName));
  if (!AHint.isEmpty()) action->setStatusTip(AHint);
  return action;
}

}  // namespace

TFullTextForm::TFullTextForm(QWidget* AParent) : QWidget(AParent) {
  setObjectName(QStringLiteral("FullTextForm"));
  // FindFullTextForm and CloseChildrenByTag recognise these windows by comparing this property
  // with kTag.
  setProperty("Tag", kTag);
  setWindowTitle(tr("Corpus Text"));
  resize(424, 230);

  TextWindow = new TStringsView(this);
  TextWindow->setObjectName(QStringLiteral("TextWindow"));
  TextWindow->SetWordWrap(false);
  // Only the index and the text are filled in; the format array and label info are left as the
  // view passed them.
  TextWindow->SetOnFormatItem([this](int AIndex, std::u16string& AText, TSVFormatArray&,
                                     TSVLabelInfo&) { TextWindowFormatItem(AIndex, AText); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(TextWindow);
  // Giving focus to the form passes it on to the view.
  setFocusProxy(TextWindow);

  TM_CorpusText = new QMenu(tr("Corpus &Text"), this);
  TM_CorpusText->setObjectName(QStringLiteral("TM_CorpusText"));
  // The main window puts it into its menu bar, after File, while this window
  // is the active one.
  TM_CorpusText->setProperty("MenuGroup", 1);
  TMT_ChangeFont = MakeAction(this, "TMT_ChangeFont", tr("Change &Font..."),
                              tr("Change font in full text window"));
  TMT_Wrap = MakeAction(this, "TMT_Wrap", tr("Word W&rap"),
                        tr("Control wrapping of lines longer than the display window"));
  TMT_Wrap->setCheckable(true);
  TMT_Suppress = new QMenu(tr("&Suppress"), this);
  TMT_Suppress->setObjectName(QStringLiteral("TMT_Suppress"));
  TMT_Suppress->menuAction()->setStatusTip(tr("Show/Hide selected items"));
  TMT_SuppressTags = MakeAction(this, "TMT_SuppressTags", tr("&Tags"), QString());
  TMT_SuppressPartOfspeech =
      MakeAction(this, "TMT_SuppressPartOfspeech", tr("&Part of Speech"), QString());
  TMT_SuppressWords = MakeAction(this, "TMT_SuppressWords", tr("&Words"), QString());
  for (QAction* a : {TMT_SuppressTags, TMT_SuppressPartOfspeech, TMT_SuppressWords}) {
    a->setCheckable(true);
    TMT_Suppress->addAction(a);
    // All three actions share one handler, which is told which of them was clicked.
    connect(a, &QAction::triggered, this, [this, a] { TMT_SuppressClick(a); });
  }
  N1 = MakeAction(this, "N1", QString(), QString());
  N1->setSeparator(true);
  TMT_Print = MakeAction(this, "TMT_Print", tr("&Print"),
                         tr("Print the full text window to the currently selected printer"));
  TMT_CloseAll =
      MakeAction(this, "TMT_CloseAll", tr("&Hide All"), tr("Close all corpus text windows"));
  TM_CorpusText->addAction(TMT_ChangeFont);
  TM_CorpusText->addAction(TMT_Wrap);
  TM_CorpusText->addMenu(TMT_Suppress);
  TM_CorpusText->addAction(N1);
  TM_CorpusText->addAction(TMT_Print);
  TM_CorpusText->addAction(TMT_CloseAll);

  connect(TMT_ChangeFont, &QAction::triggered, this, &TFullTextForm::TMT_ChangeFontClick);
  connect(TMT_Wrap, &QAction::triggered, this, &TFullTextForm::TMT_WrapClick);
  connect(TMT_CloseAll, &QAction::triggered, this, &TFullTextForm::TMT_CloseAllClick);
  connect(TMT_Print, &QAction::triggered, this, [this] {
    // A menu command has no caller to pass the error to: show it here.
    try {
      TMT_PrintClick();
    } catch (const std::exception& e) {
      MsgError(platform::Utf8ToUtf16(e.what()));
    }
  });

  // The same font is applied again after each font-dialog change.
  ApplyCorpusFont();
}

TFullTextForm::~TFullTextForm() {
  // The view is detached before the line list goes, so that it is never left holding a destroyed
  // list.
  TextWindow->SetItems(nullptr);
  // Stops the count and waits for it; no notification is posted after this.
  FStrings.reset();
  // The reader goes after the line list, which was built with a reference to it.
  FBufStream.reset();
}

void TFullTextForm::ApplyCorpusFont() {
  TextWindow->setFont(ToQFont(CorpusFont));
  // A negative colour leaves the palette alone. Otherwise red is in the low byte, then green, then
  // blue, so 0x0000FF gives red 255 and green and blue 0.
  if (CorpusFont.Color >= 0) {
    QPalette pal = TextWindow->palette();
    const int32_t c = CorpusFont.Color;
    pal.setColor(QPalette::Text, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    TextWindow->setPalette(pal);
  }
}

std::string TFullTextForm::ChosenFileName() const { return CorpusSourceName(fileName); }

void TFullTextForm::Open(const std::string& fname) {
  // A converted copy is named after the file the user chose: the copy is
  // deleted when the program ends.
  const std::string chosen = CorpusSourceName(fname);
  const std::u16string name16 = platform::Utf8ToUtf16(chosen);
  // A URL shows in full; a file shows only its file name.
  setWindowTitle(QString::fromStdU16String(u"Corpus Text - " +
                                           (IsUrl(name16) ? name16 : FileNamePart(chosen))));
  fileName = fname;
  FPreviousLast = -1;
  FCompleted = false;
  // The old view link, line list and reader are dropped in this order before anything else, so
  // opening again starts clean even when the new file turns out not to be loaded.
  TextWindow->SetItems(nullptr);
  FStrings.reset();
  FBufStream.reset();
  IsFileOpen = false;
  const int index = CorpusFileIndex(fname);
  // The file is not loaded: the window stays empty and IsFileOpen stays false.
  if (index < 0) return;
  try {
    TSynchroStream& stream = *FileStreams[static_cast<size_t>(index)];
    FBufStream = std::make_unique<TBufStream>(stream);
    ApplyTagSettings(*FBufStream);
    // The line list calls these on its worker thread: they only post to this
    // window, at most one count notification at a time. Invoked by name, so
    // that the posted call is made inside Qt and its worker thread writes
    // nothing that the window thread reads.
    auto changed = [this](TFileStrings*) {
      // exchange returns the previous value: when a notification is already queued, this change is
      // covered by it. CountChangedPosted clears the flag.
      if (FChangePending.exchange(true)) return;
      QMetaObject::invokeMethod(this, "CountChangedPosted", Qt::QueuedConnection);
    };
    auto completed = [this](TFileStrings*) {
      QMetaObject::invokeMethod(this, "StringsCountCompleted", Qt::QueuedConnection);
    };
    // Both callbacks run on the list's worker thread, so they do nothing but queue calls to this
    // window.
    FStrings = std::make_unique<TFileStrings>(stream, *FBufStream, changed, completed);
    TextWindow->SetItems(FStrings.get());
    IsFileOpen = true;
  } catch (const std::exception&) {
    // The window stays, empty, with the file's caption.
    TextWindow->SetItems(nullptr);
    FStrings.reset();
    FBufStream.reset();
  }
}

void TFullTextForm::TextWindowFormatItem(int AIndex, std::u16string& AText) {
  // Without a line list every line reads as empty.
  AText = FStrings ? FStrings->Get(AIndex) : std::u16string();
}

// New lines show until the first screen is full; after that the view is left
// alone until the count completes.
void TFullTextForm::CountChangedPosted() {
  // The flag is cleared before handling, so a change during the handling queues a fresh
  // notification.
  FChangePending = false;
  StringsCountChanged();
}

void TFullTextForm::StringsCountChanged() {
  if (!FStrings) return;
  const TStringsViewCore& core = TextWindow->Core();
  // Example: TopIndex 0, LastIndex 9 and CharHeight 16 give 160 pixels; with a client height of
  // 200 the screen still has room, so the view refreshes. At LastIndex 14 (240 pixels) it is left
  // alone. The first notification after Open always refreshes.
  if (FPreviousLast == -1 ||
      (core.LastIndex() - core.TopIndex() + 1) * core.CharHeight() < core.ClientHeight()) {
    TextWindow->ItemsUpdated();
  }
  // Once this is no longer -1, only the room test decides.
  FPreviousLast = core.LastIndex();
}

void TFullTextForm::StringsCountCompleted() {
  if (!FStrings) return;
  // A last refresh shows the full count; FCompleted is what UpdatePrintEnabled waits for.
  TextWindow->ItemsUpdated();
  FCompleted = true;
}

void TFullTextForm::TMT_ChangeFontClick() {
  QFontDialog dialog(ToQFont(CorpusFont), this);
  dialog.setObjectName(QStringLiteral("FontDialog"));
  dialog.setOption(QFontDialog::ScalableFonts);
  if (dialog.exec() != QDialog::Accepted) return;
  CorpusFont = FromQFont(dialog.selectedFont(), CorpusFont);
  ApplyCorpusFont();
}

void TFullTextForm::TMT_WrapClick() {
  // The action has turned its check mark over already.
  TextWindow->SetWordWrap(TMT_Wrap->isChecked());
}

void TFullTextForm::TMT_SuppressClick(QAction* AClicked) {
  // Any action other than the first two is taken as Words.
  TCheckItem* clicked = AClicked == TMT_SuppressTags           ? &FTagsItem
                        : AClicked == TMT_SuppressPartOfspeech ? &FPartOfSpeechItem
                                                               : &FWordsItem;
  // With no line list ToggleSuppressItem is not called and changed is false; the check marks below
  // are then reset from the unchanged items, undoing the click.
  const bool changed = FStrings && ToggleSuppressItem(FStrings->SupressOptions, FTagsItem,
                                                      FPartOfSpeechItem, FWordsItem, *clicked);
  // The actions turned their own check mark; the items say what holds.
  TMT_SuppressTags->setChecked(FTagsItem.Checked);
  TMT_SuppressPartOfspeech->setChecked(FPartOfSpeechItem.Checked);
  TMT_SuppressWords->setChecked(FWordsItem.Checked);
  // Redraws only when the suppress options actually changed.
  if (changed) TextWindow->ReDraw();
}

void TFullTextForm::TMT_CloseAllClick() {
  QMdiSubWindow* sub = SubWindowOf(this);
  if (sub && sub->mdiArea()) {
    // Closes every corpus-text window in the area, this one too; a window outside an area closes
    // only itself.
    CloseChildrenByTag(sub->mdiArea(), kTag);
  } else {
    close();
  }
}

void TFullTextForm::UpdatePrintEnabled() { TMT_Print->setEnabled(FCompleted && !IsBusy()); }

void TFullTextForm::ReapplyTagSettings() {
  if (FBufStream) ApplyTagSettings(*FBufStream);
  // Redraws even when no reader exists.
  TextWindow->ReDraw();
}

void TFullTextForm::closeEvent(QCloseEvent* AEvent) {
  // While a print runs, the close is refused, so the form's line list and view stay alive for the
  // job.
  if (FPrinting) {
    AEvent->ignore();
    return;
  }
  QWidget::closeEvent(AEvent);
}

void TFullTextForm::TMT_PrintClick() {
  // One job at a time: the running one processes events, so the command can
  // arrive again.
  if (!FStrings || FPrinting || BusyPrinting) return;
  const int n = FStrings->Count();
  // Above 100 lines the user is asked first; at 250 lines the question reads "(Approximately 250
  // lines)".
  if (n > 100) {
    char count[16];
    std::snprintf(count, sizeof count, "%d", n);
    if (!MsgConfirm(u"Print complete text of corpus?\r\n(Approximately " +
                        platform::Utf8ToUtf16(count) + u" lines)",
                    true)) {
      return;
    }
  }
  // The file may have been unloaded since the window was opened.
  const int index = CorpusFileIndex(fileName);
  if (index < 0) return;
  std::unique_ptr<TPrintPage> page =
      PrintPageFactory ? PrintPageFactory(TextWindow->font())
                       : std::make_unique<TQtPrintPage>(Printer(), TextWindow->font());
  // The print goes without the printer set-up dialog, which would ask before
  // a file is printed over: the question is asked here, as a save asks it.
  if (const std::string existing = page->ExistingFile();
      !existing.empty() && !MsgWarnYesNo(platform::Utf8ToUtf16(existing) +
                                             u" already exists.\r\nDo you want to replace it?",
                                         false))
    return;

  // On entry this guard raises both flags and signals, and on exit it clears them and signals
  // again. It also does this when Print throws, so the error reaches the caller only after
  // BusyPrinting is false.
  struct TBusyPrinting {
    TFullTextForm* Form;
    explicit TBusyPrinting(TFullTextForm* AForm) : Form(AForm) {
      BusyPrinting = true;
      Form->FPrinting = true;
      emit Form->BusyChanged();
    }
    ~TBusyPrinting() {
      BusyPrinting = false;
      Form->FPrinting = false;
      emit Form->BusyChanged();
    }
  } busy(this);
  Print(*page, static_cast<size_t>(index));
}

void TFullTextForm::Print(TPrintPage& APage, size_t AFileIndex) {
  // The pages are made on a job's thread; the window goes on painting.
  const std::u16string label = u"Printing " + FileNamePart(ChosenFileName()) + u"...";
  const std::u16string title = u"Tessary - " + platform::Utf8ToUtf16(ChosenFileName());
  // The lambda captures the page, the file index, the label and the title by reference.
  RunJob({u"Printing Progress", true}, [&](TJob&) { PrintPages(APage, AFileIndex, label, title); });
}

void TFullTextForm::PrintPages(TPrintPage& APage, size_t AFileIndex, const std::u16string& ALabel,
                               const std::u16string& ATitle) {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<TProgressForm> progress = UserInterface().CreateProgress(pkSingle);
  progress->SetCaption(u"Printing Progress");
  progress->SetProgressLabel(ALabel);
  progress->SetSpecialText(u"");
  progress->Show();

  TPrinterTextFile printer(APage);
  printer.Rewrite(ATitle);
  try {
    TSynchroStream& stream = *FileStreams[AFileIndex];
    // The line list's file size is the base of the percentage.
    const int64_t size = FStrings->FileSize();
    constexpr int kChunkBytes = 4096;
    // 4096 bytes hold 2048 UTF-16 code units.
    std::vector<char16_t> chunk(kChunkBytes / 2);
    int64_t pos = 2;  // after the byte-order mark
    int64_t printed = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastSpeed = start;
    for (;;) {
      const int64_t got = stream.SynchroRead(chunk.data(), kChunkBytes, pos);
      // A negative read counts as zero, and an odd byte count drops its last byte: 4095 bytes give
      // 2047 characters. The loop ends when a read yields fewer than 2 bytes.
      const size_t chars = static_cast<size_t>(std::max<int64_t>(got, 0) / 2);
      if (chars == 0) break;
      printer.Write(std::u16string_view(chunk.data(), chars));
      printed += got;
      // Example: 8192 of 40962 bytes is 19.99, rounded to 20; a zero size shows 100.
      progress->SetProgress(
          size > 0 ? static_cast<int>(std::lround(static_cast<double>(printed) * 100 / size))
                   : 100);
      const Clock::time_point now = Clock::now();
      // The speed text changes at most every 300 ms. By then more than 0.3 seconds have passed
      // since start, so the division never uses zero: 12000 lines in 2.5 s show "4800 lines/sec".
      if (now - lastSpeed > std::chrono::milliseconds(300)) {
        const double seconds = std::chrono::duration<double>(now - start).count();
        char speed[32];
        std::snprintf(speed, sizeof speed, "%ld lines/sec",
                      std::lround(static_cast<double>(printer.LinesEnded()) / seconds));
        progress->SetSpecialText(platform::Utf8ToUtf16(speed));
        lastSpeed = now;
      }
      progress->Poll();
      // A non-zero Tag on the progress form stops the loop, and the printer is aborted rather than
      // closed.
      if (progress->Tag() != 0) {
        printer.Abort();
        break;
      }
    }
    // Only a normal end hides the progress form and closes the printer; otherwise the form goes
    // when its pointer is destroyed.
    progress->Hide();
    printer.Close();
  } catch (...) {
    // Any exception aborts the printer and goes on to the caller; the Print menu connection shows
    // it to the user.
    printer.Abort();
    throw;
  }
}

TFullTextForm* FindFullTextForm(QMdiArea* AArea, const std::string& AFileName) {
  TFullTextForm* found = nullptr;
  if (!AArea) return found;
  // All sub-windows are walked and the last match is kept, so with duplicates the most recently
  // created window wins.
  for (QMdiSubWindow* sub : AArea->subWindowList(QMdiArea::CreationOrder)) {
    auto* form = qobject_cast<TFullTextForm*>(sub->widget());
    if (form && form->property("Tag").toInt() == TFullTextForm::kTag &&
        form->fileName == AFileName) {
      found = form;
    }
  }
  return found;
}

TFullTextForm* ShowFullText(QMdiArea* AArea, const std::string& AFileName, bool AMinimized) {
  if (!AArea) return nullptr;
  TFullTextForm* form = FindFullTextForm(AArea, AFileName);
  QMdiSubWindow* sub = SubWindowOf(form);
  // An existing window is only activated, not opened again.
  if (form && sub) {
    AArea->setActiveSubWindow(sub);
  } else {
    // The form is made without a parent; addSubWindow gives it one. WA_DeleteOnClose deletes the
    // sub-window, and the form with it, when it closes.
    form = new TFullTextForm;
    // The menus show a print job's busy state as soon as it starts and ends.
    if (auto* main = qobject_cast<TMainForm*>(AArea->window()))
      QObject::connect(form, &TFullTextForm::BusyChanged, main, &TMainForm::UpdateMenus);
    sub = AArea->addSubWindow(form);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    form->Open(AFileName);
    FitToArea(AArea, sub);
    sub->show();
  }
  // This applies to a found window as well as a new one.
  if (AMinimized) {
    sub->showMinimized();
  } else {
    sub->showNormal();
    AArea->setActiveSubWindow(sub);
  }
  return form;
}

void CloseChildrenByTag(QMdiArea* AArea, int ATag) {
  if (!AArea) return;
  for (QMdiSubWindow* sub : AArea->subWindowList(QMdiArea::CreationOrder)) {
    if (sub->widget() && sub->widget()->property("Tag").toInt() == ATag) sub->close();
  }
}

}  // namespace tessary
