#include "app/MainWindow.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <new>

#include "app/CollocListWindow.h"
#include "app/ConcordanceWindow.h"
#include "app/CorpusLoader.h"
#include "app/CorpusTextWindow.h"
#include "app/FileTypeRegistration.h"
#include "app/JobRunner.h"
#include "app/PrintUtils.h"
#include "app/UserGuide.h"
#include "app/WindowCaptions.h"
#include "app/Workspace.h"
#include "colloc/StopList.h"
#include "index/IndexLifecycle.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/CorpusConversion.h"
#include "settings/FileHelpers.h"
#include "settings/Messages.h"
#include "settings/SettingsFile.h"
#include "textio/SharedFileStream.h"

namespace tessary {

TMainForm* MainForm = nullptr;

namespace {

// True from the module set-up until the first activation has done the
// start-up work.
bool FirstActivation = true;

const TModuleRegistration kMainWindowModule(
    TModuleStage::MainWindow, [] { FirstActivation = true; }, nullptr);

// The status bar's count of the rows or lines of the active result window,
// kept up to date while a concordance finds its lines.
void ShowRowCount(QMdiArea* AArea, QLabel* ALabel) {
  QMdiSubWindow* sub = AArea->activeSubWindow();
  QWidget* w = sub ? sub->widget() : nullptr;
  QString text;
  if (auto* list = qobject_cast<TcollocListForm*>(w)) {
    text = list->StatusText();
    if (!list->property("RowCountFollowed").toBool()) {
      list->setProperty("RowCountFollowed", true);
      QObject::connect(list, &TcollocListForm::StatusChanged, ALabel,
                       [AArea, ALabel] { ShowRowCount(AArea, ALabel); });
    }
  } else if (auto* conc = qobject_cast<TfrmConcordance*>(w)) {
    text = QLocale().toString(conc->LinesFound()) + QStringLiteral(" lines");
    if (!conc->property("RowCountFollowed").toBool()) {
      conc->setProperty("RowCountFollowed", true);
      QObject::connect(conc, &TfrmConcordance::CountChanged, ALabel,
                       [AArea, ALabel] { ShowRowCount(AArea, ALabel); });
    }
  }
  ALabel->setText(text);
  ALabel->setVisible(!text.isEmpty());
}

constexpr size_t kMemoryReserveSize = 2048;
constexpr char16_t kNoMemory[] =
    u"Not enough memory to complete the requested operation. Please quit some applications and "
    u"try again.";
constexpr char16_t kInternalError[] =
    u"Internal error has occurred. Please save your work and restart the program.";
const QString kWorkspaceFilter = QStringLiteral("Tessary Workspaces (*.TWS *.tws);;All Files (*)");

QString Q(const std::u16string& S) { return QString::fromStdU16String(S); }

// Sort keys in submenu order: the object-name abbreviation and the caption.
struct TSortKey {
  const char* Short;
  const char* SubMenu;
  const char* Caption;
};
constexpr TSortKey kSortKeys[] = {
    {"Freq", "FMS_Freq", "&Frequency"},
    {"Score", "FMS_Score", "&Score"},
    {"Alpha", "FMS_Alpha", "&Alpha"},
    {"Pos", "FMS_Position", "&Position"},
    {"RevPos", "FMS_ReversePosition", "&Reverse Position"},
    {"POSTag", "FMS_POSTag", "POS &Tag"},
};

QString SortItemName(const QString& First, const QString& Second) {
  if (First == "POSTag" && Second == "Freq") return QStringLiteral("FMS_POSTah_Freq");
  return "FMS_" + First + "_" + Second;
}

// Top-level menus carry their merge group so that a child window's menus go
// into their place.
constexpr char kMenuGroup[] = "MenuGroup";

}  // namespace

int ChildTag(const QWidget* Widget) {
  if (!Widget) return 0;
  const QVariant tag = Widget->property("Tag");
  return tag.isValid() ? tag.toInt() : 0;
}

void CloseChildrenByTag(int Tag) {
  if (MainForm) CloseChildrenByTag(MainForm->MdiArea(), Tag);
}

// ---- Creation ----

TMainForm::TMainForm(std::vector<std::string> Arguments, QWidget* Parent)
    : QMainWindow(Parent), FArguments(std::move(Arguments)) {
  MainForm = this;
  setObjectName(QStringLiteral("MainForm"));
  FMdiArea = new QMdiArea(this);
  KeepCaptionsApart(FMdiArea);
  FMdiArea->setObjectName(QStringLiteral("MdiArea"));
  // A window that closes gives way to the one the user was in before it, as
  // on a desktop; the area's own choice, the next one created, would bring
  // the oldest child over all the others.
  FMdiArea->setActivationOrder(QMdiArea::ActivationHistoryOrder);
  setCentralWidget(FMdiArea);

  HintWindow = new QLabel(this);
  HintWindow->setObjectName(QStringLiteral("HintWindow"));
  HintWindow->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  CorpusInfoWindow = new QLabel(this);
  CorpusInfoWindow->setObjectName(QStringLiteral("CorpusInfoWindow"));
  CorpusInfoWindow->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  CorpusInfoWindow->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  statusBar()->setSizeGripEnabled(false);
  statusBar()->addWidget(HintWindow, 1);
  auto* rowCount = new QLabel(this);
  rowCount->setObjectName(QStringLiteral("RowCountWindow"));
  rowCount->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  rowCount->setVisible(false);
  statusBar()->addPermanentWidget(rowCount);
  statusBar()->addPermanentWidget(CorpusInfoWindow);
  statusBar()->setMinimumHeight(21);

  CreateMenus();
  ChooseFile = [this](const TFileChoice& Choice) { return DefaultChooseFile(Choice); };

  MainCaption = u"Tessary";
  setWindowTitle(Q(MainCaption));
  MemoryReserve = std::make_unique<char[]>(kMemoryReserveSize);
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { UpdateMenus(); });
  connect(FMdiArea, &QMdiArea::subWindowActivated, this, [this] { MergeChildMenus(); });
  FMdiArea->viewport()->installEventFilter(this);
  connect(FMdiArea, &QMdiArea::subWindowActivated, this,
          [this, rowCount] { ShowRowCount(FMdiArea, rowCount); });
  FShowConfirmOnExit = true;
  // Four fifths of the screen, centred: room for a list and a text side by
  // side; never less than the designed 900 x 640 where the screen has it.
  QRect available(0, 0, 900, 640);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    available = screen->availableGeometry();
  const QSize size =
      QSize(std::max(900, available.width() * 4 / 5), std::max(640, available.height() * 4 / 5))
          .boundedTo(available.size());
  resize(size);
  move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

TMainForm::~TMainForm() {
  // The children die after this class part: their signals must not reach it.
  FMdiArea->disconnect(this);
  FMdiArea->viewport()->removeEventFilter(this);
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    dispatcher->disconnect(this);
  for (auto& [name, menu] : FMenus) menu->disconnect(this);
  MemoryReserve.reset();
  RemoveFolder(ConvertedFolder());
  if (MainForm == this) MainForm = nullptr;
}

QAction* TMainForm::AddItem(QMenu* Menu, const char* Name, const QString& Caption,
                            const QKeySequence& Shortcut, const QString& Hint) {
  QAction* action = Menu->addAction(Caption);
  action->setObjectName(QString::fromLatin1(Name));
  if (!Shortcut.isEmpty()) action->setShortcut(Shortcut);
  if (!Hint.isEmpty()) action->setStatusTip(Hint);
  const QString name = action->objectName();
  connect(action, &QAction::triggered, this, [this, name] { RunHandler(name); });
  FActions[name] = action;
  FItems.push_back(name);
  return action;
}

QMenu* TMainForm::AddMenu(QMenu* Parent, const char* Name, const QString& Caption,
                          const QString& Hint) {
  QMenu* menu = Parent ? Parent->addMenu(Caption) : menuBar()->addMenu(Caption);
  menu->setObjectName(QString::fromLatin1(Name));
  menu->menuAction()->setObjectName(QString::fromLatin1(Name));
  if (!Hint.isEmpty()) menu->menuAction()->setStatusTip(Hint);
  FMenus[menu->objectName()] = menu;
  FActions[menu->objectName()] = menu->menuAction();
  return menu;
}

void TMainForm::AddSeparator(QMenu* Menu, const char* Name) {
  QAction* separator = Menu->addSeparator();
  separator->setObjectName(QString::fromLatin1(Name));
  FActions[separator->objectName()] = separator;
}

void TMainForm::CreateMenus() {
  menuBar()->setObjectName(QStringLiteral("MainMenu"));
  auto top = [this](const char* Name, const QString& Caption, int Group) {
    QMenu* menu = AddMenu(nullptr, Name, Caption);
    menu->setProperty(kMenuGroup, Group);
    return menu;
  };

  QMenu* file = top("FM_File", "&File", 0);
  AddItem(file, "FMF_Open", "&Load Corpus File(s)...", QKeySequence("Ctrl+L"),
          "Add file(s) to current corpus");
  AddItem(file, "FMF_Close", "U&nload Corpus", {}, "Unload the whole corpus and close all windows");
  AddItem(file, "FMF_View", "&View Corpus File...", QKeySequence("Ctrl+V"),
          "Select a corpus text to view from the list of available files/URLs");
  AddSeparator(file, "FMF_Sep1");
  AddItem(file, "FMF_LoadWorkspace", "Open &Workspace...", QKeySequence("Ctrl+O"),
          "Open workspace with saved corpus, tags and search information");
  AddItem(file, "FMF_SaveWorkspace", "&Save Workspace...", {}, "Save active workspace");
  AddItem(file, "FMF_SaveWorkspaceAs", "Save Workspace &As...", {}, "Create new workspace");
  AddItem(file, "FMC_SaveOnExit", "Save Workspace &On Exit", {},
          "Save active workspace when exiting Tessary")
      ->setCheckable(true);
  AddSeparator(file, "FMF_Sep2");
  QMenu* tags = AddMenu(file, "CMD_Tags", "&Tag Settings", "Set normal and POS tag info");
  AddItem(tags, "CMD_TagSettings", "&Normal Tags ...", {}, "Set tracked tags and page delimiter");
  AddItem(tags, "CMD_WordTagSettings", "Part of &Speech Tags ...", {},
          "Set POS tags and meta-tags");
  AddSeparator(file, "FMF_Sep3");
  AddItem(file, "FMF_Language", "Lan&guage...", {},
          "Set language for search and sort related functions");
  AddSeparator(file, "FMF_Sep4");
  AddItem(file, "FMF_PrintSetup", "&Print Setup...", {}, "Set up the printer");
  AddSeparator(file, "FMF_Sep5");
  AddItem(file, "FMF_Exit", "E&xit", QKeySequence("Ctrl+Q"), "Quit Tessary");

  QMenu* extract = top("FM_Extract", "&Extract", 2);
  AddItem(extract, "FME_WordPhrase", "&Word / Phrase ...", QKeySequence("Ctrl+W"));
  AddItem(extract, "FME_RegEx", "&Regular Expression...", QKeySequence("Ctrl+R"));
  AddItem(extract, "FME_WordTag", "Word / &Tag...", QKeySequence("Ctrl+T"));
  AddSeparator(extract, "FME_Sep1");
  AddItem(extract, "FME_Batch", "&Batch...");
  AddSeparator(extract, "FME_Sep2");
  AddItem(extract, "FME_Save", "&Save...");
  AddItem(extract, "FME_Print", "&Print...", QKeySequence("Ctrl+P"));

  QMenu* full = top("FM_FullExtract", "F&ull Extract", 4);
  AddItem(full, "FMF_Ngram", "&N-gram");
  AddItem(full, "miPFrame", "P-&Frame");
  AddItem(full, "miLexicalBundles", "&Lexical Bundles");
  AddItem(full, "FMF_Extract", "&Extract");
  AddSeparator(full, "FMF_Sep6");
  AddItem(full, "FMF_Save", "&Save...");
  AddItem(full, "FMF_Print", "&Print...", QKeySequence("Ctrl+P"));

  QMenu* display = top("FM_Display", "&Display", 4);
  AddItem(display, "FMD_Frequency", "F&requency")->setCheckable(true);
  AddSeparator(display, "FMD_Sep1");
  AddItem(display, "FMD_MutualInformation", "&Mutual Information")->setCheckable(true);
  AddItem(display, "FMD_TScore", "&T-Score")->setCheckable(true);
  AddItem(display, "FMD_LogLikehood", "&Log Likehood")->setCheckable(true);
  AddSeparator(display, "FMD_Sep2");
  AddItem(display, "FMD_Font", "Change &Font ...", {}, "Change font for the active window");
  AddSeparator(display, "FMD_Sep3");
  AddItem(display, "miCopy", "&Copy ", QKeySequence("Ctrl+C"));

  CreateSortMenu();

  QMenu* options = top("FM_Options", "&Options", 6);
  AddItem(options, "FMO_Count", "&Count...");
  AddItem(options, "FMO_Constraints", "Con&straints...");

  QMenu* window = top("FM_Window", "&Window", 8);
  AddItem(window, "FMW_Tile", "&Tile", {}, "Tile open windows");
  AddItem(window, "FMW_Cascade", "&Cascade", QKeySequence("Shift+F5"), "Cascade open windows");
  AddItem(window, "FMW_ArrangeIcons", "&Arrange Icons", {},
          "Arrange icons within Tessary's main window");
  connect(window, &QMenu::aboutToShow, this, [this] { ListChildWindows(); });

  QMenu* info = top("FM_Info", "&Info", 8);
  // Shown, so that a user who does not know F1 finds the guide.
  AddItem(info, "FMI_Help", "&User Guide", QKeySequence(Qt::Key_F1),
          "Open the user guide in the web browser");
  AddSeparator(info, "FMI_Sep1");
  AddItem(info, "FMI_About", "&About Tessary...", {}, "Obtain info about Tessary");
  CreateChildWindowKeys();

  // Every menu refreshes its items before it opens, also outside idle passes.
  for (auto& [name, menu] : FMenus)
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });

  Wire("FMF_LoadWorkspace", [this] { OpenWorkspaceCommand(); });
  Wire("FMF_SaveWorkspace", [this] { SaveWorkspaceCommand(); });
  Wire("FMF_SaveWorkspaceAs", [this] { SaveWorkspaceAsCommand(); });
  Wire("FMC_SaveOnExit", [this] { SaveOnExitCommand(); });
  Wire("FMF_PrintSetup", [this] { PrintSetupCommand(); });
  Wire("FMF_Exit", [this] { Exit(); });
  Wire("FMW_Tile", [this] { FMdiArea->tileSubWindows(); });
  Wire("FMW_Cascade", [this] { FMdiArea->cascadeSubWindows(); });
  Wire("FMW_ArrangeIcons", [this] { ArrangeIcons(); });
  Wire("FMI_Help", [this] { HelpCommand(); });
}

void TMainForm::CreateChildWindowKeys() {
  // The keys every program with child windows has. The child windows' own
  // close items cannot carry Ctrl+F4: they have the platform's close keys,
  // on X11 Ctrl+W alone. The area's own Ctrl+Tab flips between the last two
  // windows only; these go round all of them in the order of the Window menu
  // (the order they were made in; the area's own next and previous follow
  // the order the user was in them).
  auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4), this);
  close->setObjectName(QStringLiteral("CloseChildKey"));
  connect(close, &QShortcut::activated, FMdiArea, &QMdiArea::closeActiveSubWindow);
  auto go = [this](int AStep) {
    QList<QMdiSubWindow*> shown = FMdiArea->subWindowList(QMdiArea::CreationOrder);
    shown.removeIf([](const QMdiSubWindow* ASub) { return !ASub->isVisible(); });
    if (shown.isEmpty()) return;
    const qsizetype at = shown.indexOf(FMdiArea->activeSubWindow());
    const qsizetype n = shown.size();
    FMdiArea->setActiveSubWindow(shown[at < 0 ? 0 : (at + AStep + n) % n]);
  };
  auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
  next->setObjectName(QStringLiteral("NextChildKey"));
  connect(next, &QShortcut::activated, this, [go] { go(1); });
  // Shift turns Tab into Backtab in the key the window system gives.
  auto* previous = new QShortcut(this);
  previous->setObjectName(QStringLiteral("PreviousChildKey"));
  previous->setKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});
  connect(previous, &QShortcut::activated, this, [go] { go(-1); });
}

void TMainForm::CreateSortMenu() {
  QMenu* sort = AddMenu(nullptr, "FM_Sort", "&Sort");
  sort->setProperty(kMenuGroup, 4);
  for (const TSortKey& first : kSortKeys) {
    const QString firstShort = QString::fromLatin1(first.Short);
    QMenu* sub = AddMenu(sort, first.SubMenu, first.Caption);
    const QByteArray none = SortItemName(firstShort, "None").toLatin1();
    AddItem(sub, none.constData(), "&No Second Sort");
    for (const TSortKey& second : kSortKeys) {
      const QString secondShort = QString::fromLatin1(second.Short);
      if (secondShort == firstShort) continue;
      if ((firstShort == "Pos" && secondShort == "RevPos") ||
          (firstShort == "RevPos" && secondShort == "Pos"))
        continue;
      const QByteArray name = SortItemName(firstShort, secondShort).toLatin1();
      AddItem(sub, name.constData(), second.Caption);
    }
  }
}

// ---- Hooks ----

void TMainForm::SetCorpusOperations(TCorpusOperations* Ops) {
  FCorpusOps = Ops;
  if (Ops)
    Wire("FMF_Close", [this] { UnloadCorpus(); });
  else
    FHandlers.erase(QStringLiteral("FMF_Close"));
}

QAction* TMainForm::Action(const QString& Name) const {
  auto it = FActions.find(Name);
  return it == FActions.end() ? nullptr : it->second;
}

QMenu* TMainForm::Menu(const QString& Name) const {
  auto it = FMenus.find(Name);
  return it == FMenus.end() ? nullptr : it->second;
}

void TMainForm::Wire(const QString& Name, std::function<void()> Handler) {
  if (Handler)
    FHandlers[Name] = std::move(Handler);
  else
    FHandlers.erase(Name);
}

bool TMainForm::IsWired(const QString& Name) const {
  // Opening a workspace replaces the corpus, which needs the corpus management.
  if (Name == "FMF_LoadWorkspace" && !FCorpusOps) return false;
  return FHandlers.count(Name) > 0;
}

void TMainForm::RunHandler(const QString& Name) {
  if (!IsWired(Name)) return;
  // A copy: the handler may wire the item anew while it runs.
  std::function<void()> handler = FHandlers[Name];
  try {
    handler();
  } catch (...) {
    AppException(std::current_exception());
  }
}

QPrinter& TMainForm::Printer() { return tessary::Printer(); }

// ---- Messages ----

void TMainForm::SendMessage(int Code) {
  switch (Code) {
    case WM_DISPLAYCORPUSINFO:
      DisplayCorpusInfo();
      break;
    case WM_VALIDATEWORDCOUNT:
      ValidateWordCount();
      break;
    case WM_UNLOADCORPUS:
      UnloadCorpus();
      break;
    case WM_REBUILDINDEX:
      RebuildIndex();
      break;
    default:
      break;
  }
}

void TMainForm::ValidateWordCount() {
  if (FCorpusOps) FCorpusOps->ValidateWordCount();
}

void TMainForm::UnloadCorpus() {
  if (FCorpusOps) FCorpusOps->UnloadCorpus();
}

void TMainForm::RebuildIndex() {
  if (FCorpusOps) FCorpusOps->RebuildIndex();
}

void TMainForm::DisplayCorpusInfo() {
  if (WordCount == 0 || TypeCount == 0) ValidateWordCount();
  std::u16string text;
  if (WordCount != 0 && TypeCount != 0) {
    text = FormatCount(WordCount, u"word") + u", " + FormatCount(TypeCount, u"type");
  } else {
    const int64_t size = TotalCorpusSize();
    if (size != INT32_MAX)
      text = FormatByteSize(size, true) + u", " +
             FormatCount(static_cast<int64_t>(CorpusFiles.size()), u"file");
  }
  CorpusInfoWindow->setText(Q(text));
  CorpusInfoWindow->setFixedWidth(CorpusInfoWindow->fontMetrics().horizontalAdvance(Q(text)) + 8 +
                                  2 * CorpusInfoWindow->frameWidth());
  AppHint();
}

QString TMainForm::CorpusInfoText() const { return CorpusInfoWindow->text(); }

// ---- Status ----

void TMainForm::AppHint() {
  QString text = FHint;
  if (text.isEmpty()) {
    const size_t n = CorpusFiles.size();
    if (n == 0)
      text = QStringLiteral("No files loaded");
    else
      text = QString::number(n) + " file" + (n == 1 ? "" : "s") + " in current corpus";
  }
  HintWindow->setText(' ' + text);
}

QString TMainForm::HintText() const { return HintWindow->text(); }

bool TMainForm::event(QEvent* Event) {
  switch (Event->type()) {
    case QEvent::StatusTip:
      // The hint of a highlighted item goes to our own hint panel, not to the
      // status bar's message, which would cover both panels.
      FHint = static_cast<QStatusTipEvent*>(Event)->tip();
      AppHint();
      return true;
    case QEvent::WindowActivate:
      FormActivate();
      break;
    default:
      break;
  }
  return QMainWindow::event(Event);
}

void TMainForm::AppException(const std::exception_ptr& E) {
  if (!MemoryReserve) return;
  MemoryReserve.reset();
  try {
    std::rethrow_exception(E);
  } catch (const std::bad_alloc&) {
    ShowMessage(kNoMemory, u"Error", mtError);
  } catch (const std::exception& e) {
    MsgError(platform::Utf8ToUtf16(e.what()));
  } catch (...) {
    ShowMessage(kInternalError, u"Error", mtError);
  }
  MemoryReserve = std::make_unique<char[]>(kMemoryReserveSize);
}

// ---- Idle pass ----

void TMainForm::SetItem(const QString& Name, std::optional<bool> Enabled,
                        std::optional<bool> Visible, std::optional<bool> Checked) {
  QAction* action = Action(Name);
  if (!action) return;
  if (Enabled && action->isEnabled() != *Enabled) action->setEnabled(*Enabled);
  if (Visible && action->isVisible() != *Visible) action->setVisible(*Visible);
  if (Checked && action->isChecked() != *Checked) action->setChecked(*Checked);
}

void TMainForm::UpdateMenus() {
  // While a job runs no menu can be used (its input is dropped), and what a
  // command has half done is no state to show: the menus are worked out again
  // at the first idle pass after it.
  if (FUpdatingMenus || JobRunning()) return;
  FUpdatingMenus = true;
  // An item wired since the last pass gets back the state of the form.
  for (auto it = FUnwiredItems.begin(); it != FUnwiredItems.end();) {
    if (IsWired(*it)) {
      SetItem(*it, true);
      it = FUnwiredItems.erase(it);
    } else {
      ++it;
    }
  }
  const bool B = IsBusy();
  const bool N = !CorpusFiles.empty();
  const TListWindowState* list = nullptr;
  if (QMdiSubWindow* active = FMdiArea->currentSubWindow())
    list = dynamic_cast<const TListWindowState*>(active->widget());
  const bool F = list && list->IsFullExtract();
  const bool L = list && !F;
  const bool W = HasWorkspace();

  SetItem("FMC_SaveOnExit", {}, {}, SaveOnExit);
  SetItem("FMF_Open", !B);
  SetItem("FMF_Close", N && !B);
  SetItem("FMF_View", N);
  SetItem("FMF_LoadWorkspace", !B);
  SetItem("FMF_SaveWorkspace", N && !B && W);
  SetItem("FMF_SaveWorkspaceAs", N && !B);
  SetItem("FM_Extract", N && !B, N);
  SetItem("FME_Save", L && !B);
  SetItem("FME_Print", L && !B);
  SetItem("FM_FullExtract", N && !B, N);
  SetItem("FMF_Save", F && !B);
  SetItem("FMF_Print", F && !B);
  SetItem("FM_Sort", (L || F) && !B, L || F);
  if (L || F) {
    const bool T = list->IsWordTag();
    const bool S = list->ScoreType() != scNone;
    for (const TSortKey& first : kSortKeys) {
      const QString f = QString::fromLatin1(first.Short);
      const bool positional = f == "Pos" || f == "RevPos";
      for (const TSortKey& second : kSortKeys) {
        const QString s = QString::fromLatin1(second.Short);
        const QString name = SortItemName(f, s);
        if (s == "POSTag") SetItem(name, positional ? T && !F : T);
        if (s == "Score") SetItem(name, positional ? S && !F : S);
        if (s == "Pos" || s == "RevPos") SetItem(name, !F);
      }
    }
    SetItem("FMS_POSTag", T);
    SetItem("FMS_Score", S);
    SetItem("FMS_Position", !F);
    SetItem("FMS_ReversePosition", !F);
  }
  SetItem("FM_Display", N && (L || F) && !B, N && (L || F));
  if (N && L && !B) {
    const TCollocScore score = list->ScoreType();
    const bool pairs = list->Span() == 2;
    SetItem("FMD_Frequency", true, true, list->ShowsFrequency());
    SetItem("FMD_MutualInformation", true, true, score == scMutualInformation);
    SetItem("FMD_TScore", pairs, pairs, score == scT_Score);
    SetItem("FMD_LogLikehood", pairs, pairs, score == scLog_Likehood);
    SetItem("FMD_Sep1", {}, true);
    SetItem("FMD_Sep2", {}, true);
  }
  if (N && F && !B) {
    for (const char* name :
         {"FMD_Frequency", "FMD_MutualInformation", "FMD_TScore", "FMD_LogLikehood"})
      SetItem(name, false, false);
    SetItem("FMD_Sep1", {}, false);
    SetItem("FMD_Sep2", {}, false);
  }
  SetItem("FM_Window", {}, !FMdiArea->subWindowList().isEmpty());

  // A command whose unit is not there cannot run, whatever the rules say.
  for (const QString& name : FItems)
    if (!IsWired(name)) {
      SetItem(name, false);
      FUnwiredItems.insert(name);
    }
  FUpdatingMenus = false;
}

// ---- Child windows ----

void TMainForm::ListChildWindows() {
  QMenu* window = Menu("FM_Window");
  for (QAction* action : FWindowListItems) {
    window->removeAction(action);
    action->deleteLater();
  }
  FWindowListItems.clear();
  const QList<QMdiSubWindow*> children = FMdiArea->subWindowList(QMdiArea::CreationOrder);
  if (children.isEmpty()) return;
  FWindowListItems.push_back(window->addSeparator());
  int number = 1;
  for (QMdiSubWindow* child : children) {
    QString caption = child->windowTitle();
    if (number < 10) caption = QStringLiteral("&%1 ").arg(number) + caption;
    ++number;
    QAction* item = window->addAction(caption);
    item->setCheckable(true);
    item->setChecked(child == FMdiArea->currentSubWindow());
    connect(item, &QAction::triggered, this, [this, child] {
      if (FMdiArea->subWindowList().contains(child)) FMdiArea->setActiveSubWindow(child);
    });
    FWindowListItems.push_back(item);
  }
}

void TMainForm::ArrangeIcons() {
  // Minimised children in a row along the bottom edge.
  int x = 0;
  for (QMdiSubWindow* child : FMdiArea->subWindowList(QMdiArea::CreationOrder)) {
    if (!child->isMinimized()) continue;
    const QSize size = child->size();
    child->move(x, FMdiArea->viewport()->height() - size.height());
    x += size.width();
  }
}

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
  // A child window is polished once it is complete, before it first shows.
  if (Event->type() == QEvent::ChildPolished && Watched == FMdiArea->viewport())
    if (auto* sub = qobject_cast<QMdiSubWindow*>(static_cast<QChildEvent*>(Event)->child()))
      KeepShortcutsUnique(sub);
  return QMainWindow::eventFilter(Watched, Event);
}

void TMainForm::KeepShortcutsUnique(QWidget* Child) {
  QList<QKeySequence> taken;
  for (const QString& name : FItems)
    if (QAction* item = Action(name)) taken += item->shortcuts();
  for (const QShortcut* key : findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
    taken += key->keys();
  for (QAction* action : Child->actions()) {
    QList<QKeySequence> keys = action->shortcuts();
    const qsizetype before = keys.size();
    keys.removeIf([&taken](const QKeySequence& key) { return taken.contains(key); });
    if (keys.size() != before) action->setShortcuts(keys);
  }
}

void TMainForm::MergeChildMenus() {
  for (const QPointer<QAction>& action : FMergedMenus)
    if (action) menuBar()->removeAction(action);
  FMergedMenus.clear();
  QMdiSubWindow* active = FMdiArea->currentSubWindow();
  if (!active || !active->widget()) return;
  for (QMenu* menu : active->widget()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
    const QVariant group = menu->property(kMenuGroup);
    if (!group.isValid()) continue;
    QAction* before = nullptr;
    for (QAction* action : menuBar()->actions()) {
      QMenu* top = action->menu();
      if (top && top->property(kMenuGroup).toInt() > group.toInt()) {
        before = action;
        break;
      }
    }
    menuBar()->insertMenu(before, menu);
    FMergedMenus.push_back(menu->menuAction());
  }
}

// ---- Start-up and shutdown ----

bool TMainForm::FirstActivationDone() const { return !FirstActivation; }

void TMainForm::FormActivate() {
  if (FirstActivation) {
    // Cleared first: the dialogs shown below activate this window again.
    FirstActivation = false;
    bool opened = false;
    if (!FArguments.empty() && IsWorkspaceFileName(FArguments.front()))
      opened = OpenWorkspace(FArguments.front());
    if (!opened) {
      LoadSettings();
      // A workspace open in another Tessary is no corpus file either.
      if (!FArguments.empty() && FCorpusOps && !FWorkspaceOpenElsewhere) {
        try {
          FCorpusOps->LoadCorpusFiles(FArguments, false);
        } catch (...) {
          AppException(std::current_exception());
        }
      }
      DisplayCorpusInfo();
    }
    ReadSaveOnExit();
    ReadWorkspacePath();
  }
  AppHint();
}

bool TMainForm::CloseQuery() {
  // Saving and unloading would pull the corpus from under the running work.
  if (IsBusy()) {
    MessageBeep();
    return false;
  }
  if (FShowConfirmOnExit && !MsgYesNo(u"Do you really want to quit?", true)) return false;
  THourglass hourglass;
  if (HasWorkspace() && SaveOnExit) {
    SaveWorkspaceSettings(WorkspaceFile);
    SaveWorkspaceCorpus();
  }
  SaveSettings();
  CorpusStopList.reset();
  return true;
}

void TMainForm::closeEvent(QCloseEvent* Event) {
  if (!CloseQuery()) {
    Event->ignore();
    return;
  }
  // Everything that must reach the disk was written by CloseQuery; the
  // unloading below still removes the temporary index files.
  if (FEndsTheProgram) KeepListsToTheEnd(true);
  try {
    UnloadCorpus();
  } catch (...) {
    AppException(std::current_exception());
  }
  Event->accept();
}

void TMainForm::Exit() {
  FShowConfirmOnExit = false;
  if (!close()) FShowConfirmOnExit = true;
}

void TMainForm::PrintSetupCommand() {
  QPrintDialog dialog(&Printer(), this);
  dialog.setWindowTitle(QStringLiteral("Print Setup"));
  // It only chooses and sets up the printer: nothing is printed on OK.
  for (QDialogButtonBox* buttons : dialog.findChildren<QDialogButtonBox*>())
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setText(QStringLiteral("OK"));
  dialog.exec();
}

void TMainForm::HelpCommand() { OpenUserGuide(); }

// ---- Workspaces ----

QString TMainForm::DefaultChooseFile(const TFileChoice& Choice) {
  QFileDialog dialog(this, Choice.Title, Choice.Folder, Choice.Filter);
  dialog.setDefaultSuffix(Choice.DefaultExt);
  dialog.setAcceptMode(Choice.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(Choice.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

bool TMainForm::OpenWorkspace(const std::string& AFileName) {
  // It unloads the corpus, which a running operation still reads.
  if (IsBusy()) return false;
  THourglass hourglass;
  // A file chosen by mistake must not have its settings taken, nor a folder
  // made beside it, nor be overwritten by the next save: nothing changes.
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(AFileName, error)) &&
      !ReadsAsWorkspace(AFileName)) {
    MsgError(platform::Utf8ToUtf16(AFileName) + u" is not a Tessary workspace.");
    return false;
  }
  // Two programs on one workspace would both write its index and file: one
  // that is open in another Tessary is not opened, and nothing changes.
  // Opening the workspace this program has open keeps its lock.
  TWorkspaceLock lock;
  FWorkspaceOpenElsewhere = false;
  if (!OpenWorkspaceLock().Holds(AFileName) && std::filesystem::is_regular_file(AFileName, error) &&
      !LockWorkspace(lock, AFileName)) {
    FWorkspaceOpenElsewhere = true;
    return false;
  }
  if (!LoadWorkspaceSettings(AFileName)) return false;
  // Still under the previous workspace's name, so that it keeps its index.
  UnloadCorpus();
  if (!OpenWorkspaceLock().Holds(AFileName)) OpenWorkspaceLock() = std::move(lock);
  WorkspaceFile = AFileName;
  // A missing index folder is made: the saved index then fails to open, the
  // corpus is indexed anew and the index lands where it belongs.
  SetWorkspaceDir(true);
  LoadWorkspaceCorpus();
  ValidateWordCount();
  DisplayCorpusInfo();
  UpdateCaption();
  WarnIfWorkspaceReadOnly();
  return true;
}

bool TMainForm::LockWorkspace(TWorkspaceLock& ALock, const std::string& AFileName) {
  switch (ALock.Lock(AFileName)) {
    case TWorkspaceLock::wlLocked:
      return true;
    case TWorkspaceLock::wlOpenElsewhere:
      MsgError(platform::Utf8ToUtf16(AFileName) + u" is open in another Tessary.");
      return false;
    default:
      MsgError(platform::Utf8ToUtf16(AFileName) +
               u" is not used: it cannot be locked against a second Tessary.\r\n" +
               platform::Utf8ToUtf16(ALock.FailureReason()));
      return false;
  }
}

void TMainForm::WarnIfWorkspaceReadOnly() {
  const std::string problem = WorkspaceWriteProblem(WorkspaceFile);
  if (problem.empty()) return;
  MsgWarning(platform::Utf8ToUtf16(WorkspaceFile) + u" is open to read only: it cannot be saved " +
             u"there (" + platform::Utf8ToUtf16(problem) + u").");
}

void TMainForm::SetWorkspaceDir(bool ACreate) {
  const std::string dir = WorkspaceFolderOf(WorkspaceFile);
  if (ACreate && !dir.empty()) MakeFolders(dir);
  WorkspaceDir = WithTrailingBackslash(dir);
}

void TMainForm::LoadWorkspaceCorpus() {
  std::vector<std::string> files;
  std::vector<TFileStamp> stamps;
  try {
    files = ReadWorkspaceCorpus(WorkspaceFile, CorpusFileFlags, &stamps);
  } catch (...) {
    return;  // an unreadable corpus section opens the workspace without corpus
  }
  if (files.empty() || !FCorpusOps) return;
  // A file overwritten since its index was made would show its new text at
  // the old positions: the index is made anew instead. A missing file is
  // reported by the loading itself.
  // Each file is hashed: a big corpus takes a while.
  bool savedIndexFits = true;
  RunJob({u"Checking the corpus files"}, [&](TJob& AJob) {
    for (size_t i = 0; i < files.size() && savedIndexFits; ++i) {
      AJob.Step(int64_t(i), int64_t(files.size()));
      if (ChangedSince(files[i], stamps[i])) {
        MsgWarning(platform::Utf8ToUtf16(files[i]) +
                   u"\r\nhas changed since the workspace was saved. The text index will be "
                   u"rebuilt.");
        savedIndexFits = false;
      }
    }
  });
  try {
    FCorpusOps->LoadCorpusFiles(files, savedIndexFits);
  } catch (...) {
    AppException(std::current_exception());
  }
}

void TMainForm::SaveWorkspaceCorpus() {
  // A workspace that cannot be saved where it is has said why already, when
  // its settings were not saved.
  if (WorkspaceFile.empty() || !WorkspaceWriteProblem(WorkspaceFile).empty()) return;
  try {
    // The files the user chose, not the converted copies, which are removed
    // at the end of the program.
    std::vector<std::string> names;
    std::vector<TFileStamp> stamps;
    for (const std::string& file : CorpusFiles) {
      names.push_back(CorpusSourceName(file));
      stamps.push_back(CorpusFileStamp(file));
    }
    // A name that cannot be stored drops that file from the workspace; the
    // user hears which, rather than finding it gone (and the index not
    // fitting) at the next opening.
    for (const std::string& name :
         WriteWorkspaceCorpus(WorkspaceFile, names, CorpusFileFlags, stamps))
      MsgError(u"The corpus file " + platform::Utf8ToUtf16(name) +
               u"\r\ncould not be written into the workspace: its name holds a line break.");
  } catch (...) {
    AppException(std::current_exception());
  }
}

void TMainForm::SaveWorkspaceAs(const std::string& AFileName, bool ACopyIndex) {
  // Moving or copying closes and reopens the index, which a running operation
  // still reads.
  if (IsBusy()) return;
  THourglass hourglass;
  TWorkspaceLock lock;
  if (!OpenWorkspaceLock().Holds(AFileName) && !LockWorkspace(lock, AFileName)) return;
  if (!SaveWorkspaceSettings(AFileName)) return;
  if (!OpenWorkspaceLock().Holds(AFileName)) OpenWorkspaceLock() = std::move(lock);
  WorkspaceFile = AFileName;
  // The caption names the workspace that the next Save writes.
  UpdateCaption();
  SetWorkspaceDir(true);
  const std::string seqFile = WorkspaceFileName("SEQ_IDX");
  const std::string pageFile = WorkspaceFileName("PAGE_IDX");
  // The index files of a big corpus take a while to copy; the index is
  // closed and opened again meanwhile, so the windows that read it keep
  // their pictures.
  RunJob({u"Saving the workspace", false, false, ResultWindows()}, [&](TJob&) {
    if (ACopyIndex)
      CopyTextIndexFiles(seqFile, pageFile);
    else
      MoveTextIndexFiles(seqFile, pageFile);
  });
}

std::vector<QWidget*> TMainForm::ResultWindows() const {
  std::vector<QWidget*> windows;
  for (QMdiSubWindow* sub : MdiArea()->subWindowList())
    if (dynamic_cast<TcollocListForm*>(sub->widget()) ||
        dynamic_cast<TfrmConcordance*>(sub->widget()))
      windows.push_back(sub);
  return windows;
}

void TMainForm::UpdateCaption() {
  MainCaption = u"Tessary - " + WorkspaceTitle(WorkspaceFile);
  setWindowTitle(Q(MainCaption));
}

void TMainForm::RegisterWorkspaceType() { RegisterWorkspaceFileType(ExecutablePath()); }

void TMainForm::OpenWorkspaceCommand() {
  const QString chosen =
      ChooseFile({false, QStringLiteral("Select Workspace to Open"), kWorkspaceFilter,
                  QStringLiteral("TWS"), QString::fromStdString(WorkspacePath)});
  if (chosen.isEmpty()) return;
  const std::string file = chosen.toStdString();
  OpenWorkspace(file);
  WorkspacePath = FolderOf(file);
  WriteWorkspacePath();
}

void TMainForm::SaveWorkspaceCommand() {
  THourglass hourglass;
  SaveWorkspaceSettings(WorkspaceFile);
  SaveWorkspaceCorpus();
}

void TMainForm::SaveWorkspaceAsCommand() {
  const QString chosen = ChooseFile({true, QStringLiteral("Save Workspace As"), kWorkspaceFilter,
                                     QStringLiteral("TWS"), QString::fromStdString(WorkspacePath)});
  if (chosen.isEmpty()) return;
  const std::string file = chosen.toStdString();
  // The file dialog asks before any file is replaced; a file that is not a
  // workspace (a text chosen by mistake) is worth its own question.
  std::error_code error;
  if (file != WorkspaceFile && std::filesystem::exists(file, error) && !ReadsAsWorkspace(file) &&
      !AskYesNo(platform::Utf8ToUtf16(file) + u" is not a Tessary workspace.\r\nReplace it?"))
    return;
  THourglass hourglass;
  if (file != WorkspaceFile) {
    SaveWorkspaceAs(file, HasWorkspace());
    // A workspace file that could not be written changes nothing.
    if (WorkspaceFile != file) return;
    WorkspacePath = FolderOf(file);
    WriteWorkspacePath();
  } else {
    SaveWorkspaceSettings(WorkspaceFile);
  }
  SaveWorkspaceCorpus();
}

void TMainForm::SaveOnExitCommand() {
  SaveOnExit = !SaveOnExit;
  Action("FMC_SaveOnExit")->setChecked(SaveOnExit);
  WriteSaveOnExit();
}

// ---- Application ----

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    if (MainForm)
      MainForm->AppException(std::current_exception());
    else
      ShowMessage(kInternalError, u"Error", mtError);
    return false;
  }
}

}  // namespace tessary
