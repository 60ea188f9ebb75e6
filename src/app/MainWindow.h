// The main window: a frame with child windows (collocation lists,
// concordances, corpus texts), the main menu whose items are enabled, shown and
// checked on every idle pass, the status bar, the messages other windows send
// it, start-up on first activation, workspaces and shutdown.
//
// Other units hook their commands into the menu with Wire(); an item nobody
// has wired stays disabled. Corpus loading and unloading are provided by the
// corpus management unit through TCorpusOperations.
#pragma once

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ListWindowState.h"
#include "settings/Types.h"

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QPrinter;

namespace tessary {

class TWorkspaceLock;

// Codes of the messages other windows send the main window (SendMessage).
inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_DISPLAYCORPUSINFO = WM_USER + 101;
inline constexpr int WM_VALIDATEWORDCOUNT = WM_USER + 108;
inline constexpr int WM_UNLOADCORPUS = WM_USER + 109;
inline constexpr int WM_REBUILDINDEX = WM_USER + 111;

// What the main window needs of the corpus management.
class TCorpusOperations {
 public:
  virtual ~TCorpusOperations() = default;
  // Adds the named files to the corpus (files that are not UTF-16 through
  // converted copies) and indexes them; from a workspace the workspace's saved
  // index is opened instead of building one.
  virtual void LoadCorpusFiles(const std::vector<std::string>& AFiles, bool AFromWorkspace) = 0;
  // Frees every child window, removes every corpus file, closes the index
  // (its files are deleted unless a workspace is open) and removes the folder
  // of converted copies.
  virtual void UnloadCorpus() = 0;
  // WordCount and TypeCount from the index, both 0 without one.
  virtual void ValidateWordCount() = 0;
  // Closes the list windows and builds the index of all loaded files anew.
  virtual void RebuildIndex() = 0;
};

// A child window's tag: the integer property "Tag" of the widget shown in it
// (1 for corpus-text windows); 0 when unset.
int ChildTag(const QWidget* Widget);

// What a file chooser of the workspace commands is asked.
struct TFileChoice {
  bool Save = false;
  QString Title;
  QString Filter;
  QString DefaultExt;
  QString Folder;
};

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // Arguments: the command line without the program name.
  explicit TMainForm(std::vector<std::string> Arguments = {}, QWidget* Parent = nullptr);
  ~TMainForm() override;

  // ---- Hooks of other units ----

  // The corpus management; not owned. Without one, nothing can be loaded.
  void SetCorpusOperations(TCorpusOperations* Ops);
  TCorpusOperations* CorpusOperations() const { return FCorpusOps; }
  // The menu item of that object name, or nullptr.
  QAction* Action(const QString& Name) const;
  // The menu of that object name ("FM_File", "FM_Extract", ...), or nullptr.
  QMenu* Menu(const QString& Name) const;
  // Runs Handler when the item is chosen; exceptions go to AppException.
  // Replaces an earlier handler. Items without one stay disabled.
  void Wire(const QString& Name, std::function<void()> Handler);
  bool IsWired(const QString& Name) const;
  // Chooses a file for the workspace commands; empty when cancelled. The
  // default shows the platform's file dialog; tests replace it.
  std::function<QString(const TFileChoice&)> ChooseFile;

  QMdiArea* MdiArea() const { return FMdiArea; }
  // The list and concordance windows, which read the index as they paint.
  std::vector<QWidget*> ResultWindows() const;
  // The program's shared printer (PrintUtils), which Print Setup configures.
  QPrinter& Printer();

  // ---- Messages ----

  // Handles one of the WM_ codes synchronously; other codes do nothing.
  void SendMessage(int Code);
  void DisplayCorpusInfo();
  void ValidateWordCount();
  void UnloadCorpus();
  void RebuildIndex();

  // ---- Idle, status and errors ----

  // Recomputes which items are enabled, shown and checked.
  void UpdateMenus();
  // Shows the current hint, or the number of loaded files, at the left.
  void AppHint();
  // The handler of exceptions that escape a command: a shortage of memory in
  // the plain box, every other error's message in the error dialog.
  void AppException(const std::exception_ptr& E);
  QString HintText() const;
  QString CorpusInfoText() const;

  // ---- Start-up and shutdown ----

  // Runs on every activation; the first reads the settings or a workspace and
  // loads the files of the command line.
  void FormActivate();
  bool FirstActivationDone() const;
  // The close query: false when the user keeps the program or it is busy;
  // when true, the workspace (if asked), the settings are saved and the stop
  // list is freed.
  bool CloseQuery();
  // Closes without asking.
  void Exit();

  // ---- Workspaces ----

  // Both refuse (false, nothing done) while an operation is busy, and when
  // the workspace is open in another Tessary or cannot be locked (said in a
  // message). The open workspace stays locked for this program
  // (TWorkspaceLock). A workspace that cannot be saved where it is (a
  // read-only disk) opens to read, and says so.
  bool OpenWorkspace(const std::string& AFileName);
  void SaveWorkspaceAs(const std::string& AFileName, bool ACopyIndex);
  void SetWorkspaceDir(bool ACreate);
  void LoadWorkspaceCorpus();
  void SaveWorkspaceCorpus();
  void UpdateCaption();
  // Registers the workspace file type for this program; the program calls it
  // right after making the window (not the constructor, so that windows made
  // by tests leave the user's desktop files alone).
  void RegisterWorkspaceType();
  // The program ends when this window closes: the list windows it closes
  // then keep their lists rather than free them (KeepListsToTheEnd).
  void SetEndsTheProgram(bool AValue) { FEndsTheProgram = AValue; }

  // Command handlers of the File menu.
  void OpenWorkspaceCommand();
  void SaveWorkspaceCommand();
  void SaveWorkspaceAsCommand();
  void SaveOnExitCommand();

 protected:
  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  // Sees every child window as it is polished (KeepShortcutsUnique).
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void CreateMenus();
  QAction* AddItem(QMenu* Menu, const char* Name, const QString& Caption,
                   const QKeySequence& Shortcut = {}, const QString& Hint = {});
  QMenu* AddMenu(QMenu* Parent, const char* Name, const QString& Caption, const QString& Hint = {});
  void AddSeparator(QMenu* Menu, const char* Name);
  // Changes only what differs, so that an idle pass without changes posts
  // nothing and the event loop can sleep.
  void SetItem(const QString& Name, std::optional<bool> Enabled, std::optional<bool> Visible = {},
               std::optional<bool> Checked = {});
  void ListChildWindows();
  void ArrangeIcons();
  // Puts the menus of the active child (its QMenu children with the property
  // "MenuGroup") into the menu bar by group, taking out the previous child's.
  void MergeChildMenus();
  // Takes from a child window's own actions every key that an item of the
  // menu bar or a key of this window has: Qt would otherwise find two
  // meanings for it and run neither (the child's close item has Ctrl+W,
  // Extract > Word / Phrase too; on some platforms Ctrl+F4).
  void KeepShortcutsUnique(QWidget* Child);
  void CreateSortMenu();
  // Ctrl+F4 closes the active child window, Ctrl+Tab and Ctrl+Shift+Tab go to
  // the next and the previous one.
  void CreateChildWindowKeys();
  void RunHandler(const QString& Name);
  void HelpCommand();
  void PrintSetupCommand();
  QString DefaultChooseFile(const TFileChoice& Choice);
  // Locks the workspace into ALock; when it cannot be, says why and answers
  // false.
  bool LockWorkspace(TWorkspaceLock& ALock, const std::string& AFileName);
  // Says that the open workspace cannot be saved where it is, when so.
  void WarnIfWorkspaceReadOnly();

  std::vector<std::string> FArguments;
  TCorpusOperations* FCorpusOps = nullptr;
  QMdiArea* FMdiArea = nullptr;
  QLabel* HintWindow = nullptr;
  QLabel* CorpusInfoWindow = nullptr;
  std::map<QString, QAction*> FActions;
  std::map<QString, QMenu*> FMenus;
  std::map<QString, std::function<void()>> FHandlers;
  // Command items (no submenus, no separators), in menu order.
  std::vector<QString> FItems;
  std::set<QString> FUnwiredItems;
  std::vector<QAction*> FWindowListItems;
  // Guarded: a child's menus die with the child.
  std::vector<QPointer<QAction>> FMergedMenus;
  QString FHint;
  std::unique_ptr<char[]> MemoryReserve;
  bool FShowConfirmOnExit = true;
  bool FEndsTheProgram = false;
  bool FUpdatingMenus = false;
  // The last OpenWorkspace was refused because another Tessary has the
  // workspace open, or it cannot be locked.
  bool FWorkspaceOpenElsewhere = false;
};

// The application object: an exception that escapes an event handler goes
// to the main window's AppException instead of ending the program.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* Receiver, QEvent* Event) override;
};

// The one main window; null when there is none.
extern TMainForm* MainForm;

// Closes every child window of the main window whose tag is Tag.
void CloseChildrenByTag(int Tag);

}  // namespace tessary
