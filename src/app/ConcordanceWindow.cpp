#include "app/ConcordanceWindow.h"

#include <QAbstractListModel>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeySequence>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

#include "app/ConcordanceExportDialog.h"
#include "app/JobRunner.h"
#include "app/QtPrintPage.h"
#include "app/WindowCaptions.h"
#include "platform/Unicode.h"
#include "settings/Messages.h"

namespace tessary {

namespace {

QFont TahomaPixels(int APixels) {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(APixels);
  return font;
}

// The pane shows a file's line ends as line breaks; a carriage return on its
// own would make a paragraph of its own.
QString PaneText(std::u16string_view AText) {
  QString s = QStringView(AText).toString();
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

const QColor kHitColor(0, 0, 255);

// Closing goes by the rule of every longer step: the lines go on a job's
// thread while the window still shows them, input given meanwhile is dropped,
// and the window itself goes after.
class TFreeLinesOnClose : public QObject {
 public:
  explicit TFreeLinesOnClose(TfrmConcordance* AWindow) : QObject(AWindow), FWindow(AWindow) {
    AWindow->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AWatched == FWindow && AEvent->type() == QEvent::Close && FWindow->Count() > 0)
      FWindow->ClearList();
    return false;
  }

 private:
  TfrmConcordance* FWindow;
};

// Lines a window can show at once while the rest are looked for: no more are
// made before the search ends, since nobody can scroll meanwhile.
constexpr int kLinesWhileFinding = 256;
constexpr std::chrono::milliseconds kHandOverEvery(100);

}  // namespace

// ---- the list ----

// The lines found so far while a search runs on a job's thread: the first of
// them made into text there, how many of them the list may show, and how
// many lines of every row the search has found.
struct TfrmConcordance::TFoundSoFar {
  mutable std::mutex Lock;
  std::vector<TConcordanceLine> First;
  int Count = 0;
  int Found = 0;
};

class TfrmConcordance::TLinesModel : public QAbstractListModel {
 public:
  TLinesModel(const TConcordance& ACore, QObject* AParent)
      : QAbstractListModel(AParent), FCore(ACore) {}

  int rowCount(const QModelIndex& AParent) const override { return AParent.isValid() ? 0 : FRows; }
  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    if (!AIndex.isValid() || AIndex.row() >= FRows) return {};
    if (FFound) {
      // The search owns the lines: only what it handed over is read.
      std::lock_guard lock(FFound->Lock);
      if (size_t(AIndex.row()) >= FFound->First.size()) return {};
      return Role(FFound->First[size_t(AIndex.row())], ARole);
    }
    // A line's text is made from its file when it is drawn; the roles of one
    // drawing ask for the same line in turn.
    if (AIndex.row() != FMadeRow) {
      FMade = FCore.Line(AIndex.row());
      FMadeRow = AIndex.row();
    }
    return Role(FMade, ARole);
  }
  // The lines were replaced or reordered: the list shows them anew.
  void Reset() {
    beginResetModel();
    FRows = FFound ? FoundCount() : FCore.Count();
    FMadeRow = -1;
    endResetModel();
  }
  // Shows the lines that a search on a job's thread finds (nullptr: the
  // lines of the concordance again).
  void ShowFound(const TFoundSoFar* AFound) {
    FFound = AFound;
    Reset();
  }
  // Lines were added after those shown, which keep their place.
  void Grow() {
    const int count = FFound ? FoundCount() : FCore.Count();
    if (count <= FRows) return;
    beginInsertRows({}, FRows, count - 1);
    FRows = count;
    endInsertRows();
  }

 private:
  static QVariant Role(const TConcordanceLine& ALine, int ARole) {
    switch (ARole) {
      case Qt::DisplayRole:
        return QStringView(ALine.Text).toString();
      case BeginOfMatchRole:
        return ALine.Data.BeginOfMatch;
      case EndOfMatchRole:
        return ALine.Data.EndOfMatch;
      default:
        return {};
    }
  }
  int FoundCount() const {
    std::lock_guard lock(FFound->Lock);
    return FFound->Count;
  }

  const TConcordance& FCore;
  const TFoundSoFar* FFound = nullptr;
  int FRows = 0;
  mutable int FMadeRow = -1;
  mutable TConcordanceLine FMade;
};

void TConcordanceLineDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                     const QModelIndex& AIndex) const {
  const bool selected = AOption.state & QStyle::State_Selected;
  const QPalette& palette = AOption.palette;
  APainter->save();
  APainter->fillRect(AOption.rect, palette.color(selected ? QPalette::Highlight : QPalette::Base));
  const QString s = AIndex.data(Qt::DisplayRole).toString();
  const int begin =
      std::clamp(AIndex.data(TfrmConcordance::BeginOfMatchRole).toInt(), 1, int(s.size()) + 1);
  const int end =
      std::clamp(AIndex.data(TfrmConcordance::EndOfMatchRole).toInt(), begin - 1, int(s.size()));
  const QString part1 = s.left(begin - 1);
  const QString part2 = s.mid(begin - 1, end - begin + 1);
  const QString part3 = s.mid(end);
  const QFontMetrics fm(AOption.font);
  // The hit's first character stands in the middle of every line, so that
  // the hits read down one column whatever the widths of the letters before
  // them: the left context ends there, the right context follows the hit,
  // and what is wider than its half of the list is cut off.
  const int x = AOption.rect.left() + AOption.rect.width() / 2;
  const int y = AOption.rect.top() + (AOption.rect.height() - fm.height()) / 2 + fm.ascent();
  APainter->setFont(AOption.font);
  APainter->setClipRect(AOption.rect);
  APainter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  APainter->drawText(x - fm.horizontalAdvance(part1), y, part1);
  APainter->drawText(x + fm.horizontalAdvance(part2), y, part3);
  APainter->setPen(selected ? QColor(Qt::black) : kHitColor);
  APainter->drawText(x, y, part2);
  APainter->restore();
}

// ---- the window ----

TfrmConcordance* TfrmConcordance::CreateWithList(QWidget* AOwner,
                                                 std::unique_ptr<TCollocationList> List) {
  auto window = std::make_unique<TfrmConcordance>(std::move(List));
  QMdiArea* area = qobject_cast<QMdiArea*>(AOwner);
  if (!area && AOwner) area = AOwner->findChild<QMdiArea*>();
  TfrmConcordance* w = window.get();
  if (area) {
    QMdiSubWindow* sub = area->addSubWindow(window.release());
    FitToArea(area, sub);
    sub->show();
  } else {
    if (AOwner) window->setParent(AOwner, Qt::Window);
    window.release()->show();  // frees itself when closed
  }
  return w;
}

TfrmConcordance::TfrmConcordance(std::unique_ptr<TCollocationList> List, QWidget* AParent)
    : QWidget(AParent), FCore(std::move(List)) {
  setObjectName(QStringLiteral("frmConcordance"));
  setWindowTitle(ConcordanceCaption(ColList()));
  setAttribute(Qt::WA_DeleteOnClose);
  setFont(TahomaPixels(11));

  FContext = new QTextEdit;
  FContext->setObjectName(QStringLiteral("reContext"));
  FContext->setFont(TahomaPixels(13));
  FContext->setReadOnly(true);
  FContext->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  FContext->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FContext->setAcceptRichText(false);

  FModel = new TLinesModel(FCore, this);
  // Lines of one height, which the view places by their number: millions of
  // them show at once, also while a search adds more.
  FList = new TRowGridView;
  FList->setObjectName(QStringLiteral("lbList"));
  FList->setFont(TahomaPixels(13));
  FList->SetRowHeight(QFontMetrics(FList->font()).height() + 2);
  FList->horizontalHeader()->hide();
  FList->setShowGrid(false);
  FList->SetFillsWidth(true);
  FList->setModel(FModel);
  FList->setItemDelegate(new TConcordanceLineDelegate(FList));
  FList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FList->setSelectionMode(QAbstractItemView::SingleSelection);
  FList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(FList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { FillContext(); });
  // A click on the selected line shows its context again, as selecting it did.
  connect(FList, &QAbstractItemView::clicked, this, [this] { FillContext(); });

  FSplitter = new QSplitter(Qt::Vertical, this);
  FSplitter->setObjectName(QStringLiteral("Splitter"));
  FSplitter->setHandleWidth(4);
  FSplitter->setOpaqueResize(true);
  FSplitter->setChildrenCollapsible(false);
  FSplitter->addWidget(FContext);
  FSplitter->addWidget(FList);
  FSplitter->setStretchFactor(0, 0);
  FSplitter->setStretchFactor(1, 1);
  connect(FSplitter, &QSplitter::splitterMoved, this, [this] { FList->viewport()->update(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FSplitter);
  resize(524, 310);
  FSplitter->setSizes({95, 310 - 95 - FSplitter->handleWidth()});

  BuildMenu();
  new TFreeLinesOnClose(this);
}

TfrmConcordance::~TfrmConcordance() {
  // A big concordance gives its memory back to the system when it closes.
  FCore.ClearList();
  FModel->Reset();
  ReleaseFreeMemory();
}

std::unique_ptr<QFileDialog> TfrmConcordance::SaveDialog() {
  // Made when asked for: most concordances are never saved, and the dialog
  // takes a while to build. It opens in the folder of the last save.
  auto dialog = std::make_unique<QFileDialog>(this);
  dialog->setObjectName(QStringLiteral("sdLines"));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDefaultSuffix(QStringLiteral("txt"));
  dialog->setNameFilter(tr("Text Files (*.txt)"));
  if (!FSaveFolder.isEmpty()) dialog->setDirectory(FSaveFolder);
  return dialog;
}

QAction* TfrmConcordance::AddAction(QMenu* AMenu, const QString& AName, const QString& ACaption,
                                    const QString& AHint) {
  auto* action = new QAction(ACaption, AMenu);
  action->setObjectName(AName);
  action->setStatusTip(AHint);
  AMenu->addAction(action);
  return action;
}

void TfrmConcordance::BuildMenu() {
  struct TKeyTexts {
    const char* Name;
    const char* Caption;       // of the key's submenu and of its item in the others
    const char* AlonePhrase;   // a key sorting alone
    const char* FirstPhrase;   // the first of two keys
    const char* SecondPhrase;  // the second of two keys
  };
  // Each key has one access key wherever it stands; the first letters of
  // Left and Right go to the first words, their next ones to the second.
  static const TKeyTexts kKeys[5] = {
      {"2ndLeft", "2nd L&eft", "second word to the left", "second word to the left",
       "second word to the left"},
      {"1stLeft", "1st &Left", "first word to the left", "first word to the left",
       "first word to the left"},
      {"SearchTerm", "&Search Term", "alphabetical order of search term", "search term",
       "the search term"},
      {"1stRight", "1st &Right", "first word to the right", "first word to the right",
       "first word to the right"},
      {"2ndRight", "2nd R&ight", "second word to the right", "second word to the right",
       "second word to the right"},
  };
  const QString based = QStringLiteral("Sort hits based on ");

  FMenu = new QMenu(tr("&Concordance"), this);
  FMenu->setObjectName(QStringLiteral("MainMenu"));
  // The main window puts it into its menu bar by this group while the window is current.
  FMenu->setProperty("MenuGroup", kMenuGroupIndex);
  QMenu* sort = FMenu->addMenu(tr("&Sort"));
  sort->setObjectName(QStringLiteral("Sort1"));
  for (int tag = 1; tag <= 5; ++tag) {
    const TKeyTexts& first = kKeys[tag - 1];
    QMenu* sub = sort->addMenu(tr(first.Caption));
    const QString name = QStringLiteral("Sort") + QLatin1String(first.Name);
    sub->setObjectName(name);
    sub->menuAction()->setObjectName(name + QStringLiteral("Item"));
    sub->menuAction()->setData(tag);
    sub->menuAction()->setStatusTip(based + QLatin1String(first.AlonePhrase));
    QAction* alone = AddAction(sub, name + QStringLiteral("NoSecond"), tr("&No Second Sort"),
                               based + QLatin1String(first.AlonePhrase));
    alone->setData(0);
    connect(alone, &QAction::triggered, this, [this, alone] { SortChangeClick(alone); });
    for (int second = 1; second <= 5; ++second) {
      if (second == tag) continue;
      const TKeyTexts& then = kKeys[second - 1];
      QAction* a =
          AddAction(sub, name + QStringLiteral("Then") + QLatin1String(then.Name), tr(then.Caption),
                    based + QLatin1String(first.FirstPhrase) + QStringLiteral(" and then ") +
                        QLatin1String(then.SecondPhrase));
      a->setData(second);
      connect(a, &QAction::triggered, this, [this, a] { SortChangeClick(a); });
    }
  }
  sort->addSeparator();
  QAction* rightLeft =
      AddAction(sort, QStringLiteral("N1stRight1stLeft1"), tr("1st Ri&ght, 1st Left"),
                based + QStringLiteral("first word to the right and then first word to the left"));
  rightLeft->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1));
  connect(rightLeft, &QAction::triggered, this, &TfrmConcordance::N1stRight1stLeft1Click);
  QAction* leftRight =
      AddAction(sort, QStringLiteral("N1stLeft1stRight1"), tr("1st Le&ft, 1st Right"),
                based + QStringLiteral("first word to the left and then first word to the right"));
  leftRight->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F1));
  connect(leftRight, &QAction::triggered, this, &TfrmConcordance::N1stLeft1stRight1Click);
  sort->addSeparator();
  QAction* original = AddAction(sort, QStringLiteral("OriginalOrder1"), tr("&Original Order"),
                                QStringLiteral("Sort hits in the order they were found"));
  connect(original, &QAction::triggered, this, &TfrmConcordance::OriginalOrder1Click);

  FMenu->addSeparator();
  QAction* save = AddAction(FMenu, QStringLiteral("miSaveToFile"), tr("Save To &File..."), {});
  connect(save, &QAction::triggered, this, &TfrmConcordance::miSaveToFileClick);
  QAction* print = AddAction(FMenu, QStringLiteral("miPrint"), tr("&Print..."), {});
  connect(print, &QAction::triggered, this, &TfrmConcordance::miPrintClick);

  // The shortcuts reach the window that has the focus, whichever concordance
  // menu the main window shows.
  for (QAction* a : {rightLeft, leftRight}) {
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(a);
  }
}

QPrinter* TfrmConcordance::Printer() const { return &tessary::Printer(); }

int TfrmConcordance::ItemIndex() const {
  const QModelIndex current = FList->selectionModel()->currentIndex();
  return current.isValid() && FList->selectionModel()->isSelected(current) ? current.row() : -1;
}

void TfrmConcordance::SetItemIndex(int AIndex) {
  if (AIndex < 0 || AIndex >= Count()) {
    FList->selectionModel()->clear();
    return;
  }
  FList->setCurrentIndex(FModel->index(AIndex));
}

template <class Command>
void TfrmConcordance::Guarded(Command&& ACommand) {
  try {
    ACommand();
  } catch (const std::exception& e) {
    MsgError(platform::Utf8ToUtf16(e.what()));
  }
}

void TfrmConcordance::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  // The lines are found once, when the window first shows; showing it again
  // (a restored child window) keeps them and their order.
  if (FShown || AEvent->spontaneous()) return;
  FShown = true;
  FCore.Sorts.clear();
  Guarded([this] { BuildWholeList(); });
}

int TfrmConcordance::Count() const { return FModel->rowCount({}); }

int TfrmConcordance::LinesFound() const {
  if (!FFound) return Count();
  std::lock_guard lock(FFound->Lock);
  return FFound->Found;
}

void TfrmConcordance::BuildWholeList() {
  FCore.ClearList();
  FModel->Reset();
  bool found = true;
  // The lines found so far are shown while the rest are looked for: the
  // search hands the first of them, their count and the count of all lines
  // found over as it goes, at once for the first lines and then every tenth
  // of a second.
  TFoundSoFar soFar;
  FModel->ShowFound(&soFar);
  FFound = &soFar;
  using Clock = std::chrono::steady_clock;
  Clock::time_point handedOver{};
  auto handOver = [&](int AReady, int AFound) {
    const Clock::time_point now = Clock::now();
    if (AReady == soFar.Count && AFound == soFar.Found) return;
    const bool firstLines = soFar.Count == 0 && AReady > 0;
    if (!firstLines && now - handedOver < kHandOverEvery) return;
    handedOver = now;
    std::vector<TConcordanceLine> made;
    for (int i = int(soFar.First.size()); i < std::min(AReady, kLinesWhileFinding); ++i)
      made.push_back(FCore.Line(i));
    {
      std::lock_guard lock(soFar.Lock);
      for (TConcordanceLine& line : made) soFar.First.push_back(std::move(line));
      soFar.Count = AReady;
      soFar.Found = std::max(AFound, AReady);
    }
    RunOnUiThread([this] {
      FModel->Grow();
      emit CountChanged();
    });
  };
  try {
    RunJob({u"Finding the lines of the concordance", true}, [&](TJob& AJob) {
      const TWorkProgress progress = AJob.Progress();
      found = FCore.BuildWholeList([&](int64_t ADone, int64_t ATotal) {
        handOver(FCore.Count(), FCore.Found());
        return progress(ADone, ATotal);
      });
    });
  } catch (...) {
    FFound = nullptr;
    FModel->ShowFound(nullptr);
    emit CountChanged();
    throw;
  }
  FFound = nullptr;
  FModel->ShowFound(nullptr);
  emit CountChanged();
  // Stopped, the window goes as if it had never opened; it closes from the
  // event loop, once the command that shows it is done with it.
  if (!found) {
    QWidget* window = qobject_cast<QMdiSubWindow*>(parentWidget());
    if (!window) window = this;
    QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
  }
}

void TfrmConcordance::ClearList() {
  if (FCore.Count() > 0)
    RunJob({u"Closing the concordance", false, false, {this}},
           [this](TJob&) { FCore.ClearList(); });
  FModel->Reset();
  emit CountChanged();
}

void TfrmConcordance::FillContext() {
  const int i = ItemIndex();
  if (i < 0) return;
  const TConcordanceContext c = FCore.GetContext(i);
  const QString before = PaneText(c.Before);
  FContext->clear();
  QTextCursor cursor(FContext->document());
  QTextCharFormat plain;
  plain.setForeground(FContext->palette().color(QPalette::Text));
  QTextCharFormat hit;
  hit.setForeground(kHitColor);
  cursor.insertText(before, plain);
  cursor.insertText(PaneText(c.Hit), hit);
  cursor.insertText(PaneText(c.After), plain);

  // The caret goes some way before the hit; the pane scrolls so that the hit
  // stands a third of the way down.
  cursor.setPosition(std::max<int>(0, int(before.size()) - 100));
  FContext->setTextCursor(cursor);
  FContext->document()->documentLayout()->documentSize();
  QTextCursor atHit(FContext->document());
  atHit.setPosition(int(before.size()));
  QScrollBar* bar = FContext->verticalScrollBar();
  bar->setValue(bar->value() + FContext->cursorRect(atHit).top() -
                FContext->viewport()->height() / 3);
}

void TfrmConcordance::SortList() {
  // The selected line stays selected wherever it moves.
  const int selected = ItemIndex();
  const int order = selected >= 0 ? FCore.Order(selected) : -1;
  bool sorted = false;
  int selectedAt = -1;
  // The lines keep their order on the screen until the new one is there. The
  // job hands over the order ready to show, the selected line's new place
  // with it: the window's thread goes over none of the lines.
  TJobOptions job{u"Sorting the concordance", true, Count() >= kBusyItems, {this}};
  RunJob(job, [&](TJob& AJob) {
    sorted = FCore.SortList(AJob.Progress());
    if (sorted && order >= 0) selectedAt = FCore.IndexOfOrder(order);
  });
  if (!sorted) {
    FCore.Sorts = FShownSorts;
    return;
  }
  FShownSorts = FCore.Sorts;
  FModel->Reset();
  if (selectedAt >= 0) SetItemIndex(selectedAt);
}

void TfrmConcordance::SetSorts(std::vector<TSortOptions> ASorts) {
  FCore.Sorts = std::move(ASorts);
  Guarded([this] { SortList(); });
}

void TfrmConcordance::SortChangeClick(QAction* Sender) {
  auto* submenu = qobject_cast<QMenu*>(Sender->parent());
  if (!submenu) return;
  const TSortOptions first = SortKeyFromTag(submenu->menuAction()->data().toInt());
  const int second = Sender->data().toInt();
  if (second == 0) {
    SetSorts({first});
  } else {
    SetSorts({first, SortKeyFromTag(second)});
  }
}

void TfrmConcordance::N1stRight1stLeft1Click() { SetSorts({{soRight, 1}, {soLeft, 1}}); }
void TfrmConcordance::N1stLeft1stRight1Click() { SetSorts({{soLeft, 1}, {soRight, 1}}); }
void TfrmConcordance::OriginalOrder1Click() { SetSorts({}); }

std::optional<TExportOptions> TfrmConcordance::AskExportOptions() {
  // A new form each time: every export starts from the defaults.
  auto form = std::make_unique<TfrmExportConfig>(this);
  if (form->exec() != QDialog::Accepted) return std::nullopt;
  return form->Options();
}

bool TfrmConcordance::MakeText(std::vector<std::u16string>& St) {
  const std::optional<TExportOptions> options = AskExportOptions();
  if (!options) return false;
  FCore.AppendExportText(*options, St);
  return true;
}

void TfrmConcordance::miSaveToFileClick() {
  Guarded([this] {
    // The text goes to the file as it is made, never whole into memory.
    const std::optional<TExportOptions> options = AskExportOptions();
    if (!options) return;
    std::string name;
    {
      // The dialog goes before the file is written: it watches its folder,
      // and each change there would keep the window thread busy.
      std::unique_ptr<QFileDialog> dialog = SaveDialog();
      if (dialog->exec() != QDialog::Accepted) return;
      const QStringList files = dialog->selectedFiles();
      if (files.isEmpty()) return;
      FSaveFolder = dialog->directory().absolutePath();
      name = files.first().toStdString();
    }
    RunJob({u"Saving the concordance", true},
           [&](TJob& AJob) { FCore.SaveExportText(name, *options, AJob.Progress()); });
  });
}

void TfrmConcordance::miPrintClick() {
  Guarded([this] {
    const std::optional<TExportOptions> options = AskExportOptions();
    if (!options) return;
    QPrinter& printer = *Printer();
    printer.setPageOrientation(QPageLayout::Landscape);
    {
      // Gone before the pages are made: it watches the folder of the file
      // it would print to.
      QPrintDialog setup(&printer, this);
      setup.setObjectName(QStringLiteral("PrinterSetupDialog"));
      if (setup.exec() != QDialog::Accepted) return;
    }
    const QFont listFont = FList->font();
    TFont font;
    font.Name = listFont.family().toStdU16String();
    font.Size = 8;
    font.Style =
        static_cast<uint8_t>((listFont.bold() ? fsBold : 0) | (listFont.italic() ? fsItalic : 0));
    // The lines are made a piece at a time as the pages are printed.
    constexpr int kPieceLines = 1024;
    const int lines = FCore.ExportCount(*options);
    RunJob({u"Printing the concordance", true}, [&](TJob& AJob) {
      int from = 0;
      auto next = [&](std::vector<std::u16string>& ANext) {
        if (from >= lines) return false;
        const int to = std::min(lines, from + kPieceLines);
        // Only this piece's text is read: the program's memory stays flat
        // however long the printout is.
        FCore.AppendExportText(*options, from, to, ANext);
        from = to;
        return true;
      };
      TQtPrintCanvas canvas(printer);
      PrintStringPieces(canvas, next, &font, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f,
                        [&] { return AJob.Step(from, lines); });
    });
  });
}

}  // namespace tessary
