// The main window with the program's own child windows in it: the menu of
// the active child in the menu bar, the menu keys while a child is active,
// and the menus following a corpus-text print as it starts and ends.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/CollocListWindow.h"
#include "app/ConcordanceCorpus.h"
#include "app/ConcordanceWindow.h"
#include "app/CorpusTextWindow.h"
#include "app/MainWindow.h"
#include "app/StringsView.h"
#include "app/TextPrinter.h"
#include "settings/Config.h"
#include "support/FakeUi.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

using test::ConcordanceCorpus;

class ChildWindowsTest : public ::testing::Test {
 protected:
  ChildWindowsTest() {
    StartUp();
    form_ = std::make_unique<TMainForm>();
    // The first activation reads the (missing) settings file: before the
    // corpus, whose settings it would replace.
    form_->FormActivate();
    corpus_ = std::make_unique<ConcordanceCorpus>();
    corpus_->Load({{"wine.txt", test::kWine}});
    // Every command records that it ran, so that the menu rules alone decide.
    for (QAction* action : form_->findChildren<QAction*>()) {
      const QString name = action->objectName();
      if (!name.isEmpty() && !action->menu() && !action->isSeparator())
        form_->Wire(name, [this, name] { ran_ << name; });
    }
    form_->resize(900, 640);
    form_->show();
  }
  ~ChildWindowsTest() override {
    TFullTextForm::PrintPageFactory = nullptr;
    form_.reset();  // the windows go before the streams they read
    corpus_.reset();
    ShutDown();
  }

  QMdiArea* Area() { return form_->MdiArea(); }
  TFullTextForm* ShowText() {
    TFullTextForm* text = ShowFullText(Area(), CorpusFiles[0], false);
    EXPECT_TRUE(test::WaitUntil([text] { return text->Completed(); }));
    return text;
  }
  QWidget* ShowList() {
    TcollocListForm* list = ShowCollocList(ConcordanceCorpus::Words({u"red", u"wine"}), u"red wine",
                                           esWordPhrase, eoPhrase, false, Area());
    Area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(list->parentWidget()));
    return list;
  }
  QWidget* ShowConcordance() {
    return TfrmConcordance::CreateWithList(form_.get(), ConcordanceCorpus::Words({u"wine"}));
  }
  // The titles of the menus the bar shows, in order.
  QString BarMenus() {
    form_->UpdateMenus();
    QStringList titles;
    for (QAction* action : form_->menuBar()->actions())
      if (action->menu() && action->isVisible()) titles << action->text().remove('&');
    return titles.join(',');
  }
  QMenu* BarMenu(const QString& ATitle) {
    for (QAction* action : form_->menuBar()->actions())
      if (action->menu() && action->text().remove('&') == ATitle) return action->menu();
    return nullptr;
  }
  static QAction* Item(QMenu* AMenu, const QString& ACaption) {
    for (QAction* action : AMenu->actions())
      if (action->text() == ACaption) return action;
    ADD_FAILURE() << ACaption.toStdString();
    return nullptr;
  }

  test::TempDir dir_;
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.Path() + "config").c_str()};
  test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.Path() + "data").c_str()};
  std::unique_ptr<TMainForm> form_;
  std::unique_ptr<ConcordanceCorpus> corpus_;
  QStringList ran_;
};

TEST_F(ChildWindowsTest, CorpusTextMenuStandsAfterFileWhileItsWindowIsActive) {
  TFullTextForm* text = ShowText();
  EXPECT_EQ(BarMenus(), "File,Corpus Text,Extract,Full Extract,Options,Window,Info");
  QMenu* menu = BarMenu("Corpus Text");
  ASSERT_EQ(menu, text->TM_CorpusText);
  QStringList items;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) items << action->text();
  EXPECT_EQ(items.join(','), "Change &Font...,Word W&rap,&Suppress,&Print,&Hide All");

  // Its commands work from the bar.
  Item(menu, "Word W&rap")->trigger();
  EXPECT_TRUE(text->TextWindow->WordWrap());

  // Another kind of child takes it out; the text window brings it back.
  QWidget* list = ShowList();
  EXPECT_EQ(BarMenus(), "File,Extract,Full Extract,Display,Sort,Options,Window,Info");
  Area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(text->parentWidget()));
  EXPECT_EQ(BarMenu("Corpus Text"), text->TM_CorpusText);

  // Hide All from the bar closes the text window and its menu goes with it.
  Item(BarMenu("Corpus Text"), "&Hide All")->trigger();
  ASSERT_TRUE(test::WaitUntil([&] { return Area()->subWindowList().size() == 1; }));
  Area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(list->parentWidget()));
  EXPECT_EQ(BarMenu("Corpus Text"), nullptr);
}

// Each key of the menus runs its one command whichever child is active, and
// Ctrl+F4 closes the child.
TEST_F(ChildWindowsTest, MenuKeysHaveOneMeaningWhateverChildIsActive) {
  struct Key {
    QKeySequence Keys;
    QString Item;
  };
  const std::vector<Key> keys = {
      {QKeySequence("Ctrl+W"), "FME_WordPhrase"}, {QKeySequence("Ctrl+R"), "FME_RegEx"},
      {QKeySequence("Ctrl+T"), "FME_WordTag"},    {QKeySequence("Ctrl+L"), "FMF_Open"},
      {QKeySequence("Ctrl+V"), "FMF_View"},       {QKeySequence("Ctrl+Q"), "FMF_Exit"},
      {QKeySequence("Shift+F5"), "FMW_Cascade"},  {QKeySequence("F1"), "FMI_Help"},
  };
  struct Child {
    const char* Name;
    std::function<QWidget*()> Show;
    bool List;
  };
  const Child children[] = {
      {"corpus text", [this] { return ShowText(); }, false},
      {"list", [this] { return ShowList(); }, true},
      {"concordance", [this] { return ShowConcordance(); }, false},
  };
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  for (const Child& c : children) {
    SCOPED_TRACE(c.Name);
    QWidget* child = c.Show();
    form_->UpdateMenus();
    ASSERT_EQ(Area()->activeSubWindow()->widget(), child);
    std::vector<Key> all = keys;
    // Printing is a command of list windows.
    if (c.List) all.push_back({QKeySequence("Ctrl+P"), "FME_Print"});
    for (const Key& k : all) {
      SCOPED_TRACE(k.Keys.toString().toStdString());
      ran_.clear();
      QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : child;
      QTest::keySequence(focus, k.Keys);
      EXPECT_EQ(ran_.join(',').toStdString(), k.Item.toStdString());
    }
    ran_.clear();
    QTest::keySequence(QApplication::focusWidget(), QKeySequence("Ctrl+F4"));
    EXPECT_TRUE(test::WaitUntil([&] { return Area()->subWindowList().isEmpty(); }));
    EXPECT_EQ(ran_.join(',').toStdString(), "");
  }
}

// The keys of a program with child windows: Ctrl+Tab and Ctrl+Shift+Tab move
// between them, Ctrl+F4 closes the active one. The child windows' own close
// items have the platform's close keys: on X11 that is Ctrl+W alone, which
// Extract > Word / Phrase takes, so Ctrl+F4 cannot rest on them.
TEST_F(ChildWindowsTest, CtrlTabMovesBetweenChildWindowsAndCtrlF4ClosesTheActiveOne) {
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  const std::vector<QWidget*> children = {ShowText(), ShowList(), ShowConcordance()};
  for (QMdiSubWindow* sub : Area()->subWindowList())
    for (QAction* action : sub->actions()) {
      QList<QKeySequence> keys = action->shortcuts();
      keys.removeAll(QKeySequence(Qt::CTRL | Qt::Key_F4));
      action->setShortcuts(keys);
    }
  auto active = [this]() -> QWidget* {
    QMdiSubWindow* sub = Area()->activeSubWindow();
    return sub ? sub->widget() : nullptr;
  };
  auto key = [this](Qt::Key AKey, Qt::KeyboardModifiers AModifiers) {
    QTest::keyClick(form_->windowHandle(), AKey, AModifiers);
  };
  ASSERT_EQ(active(), children[2]);

  // Each Ctrl+Tab goes on to the next window in the order of the Window
  // menu, and from the last to the first; Ctrl+Shift+Tab goes back.
  for (QWidget* expected : {children[0], children[1], children[2]}) {
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(active(), expected);
  }
  for (QWidget* expected : {children[1], children[0], children[2]}) {
    key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(active(), expected);
  }

  // Ctrl+F4 closes the active window alone, until none is left.
  for (size_t left = children.size(); left > 0; --left) {
    QWidget* closing = active();
    ASSERT_TRUE(closing);
    QPointer<QWidget> guard(closing);
    key(Qt::Key_F4, Qt::ControlModifier);
    ASSERT_TRUE(test::WaitUntil([&] { return Area()->subWindowList().size() == int(left) - 1; }));
    EXPECT_TRUE(test::WaitUntil([&] { return guard.isNull(); }));
  }
  EXPECT_EQ(ran_.join(',').toStdString(), "");
}

// Closing a window makes the one the user was in before it active again,
// raised above the others, as the windows of a desktop do: not the oldest
// child, which would cover the others and take the next Ctrl+F4.
TEST_F(ChildWindowsTest, ClosingAWindowActivatesTheOneActiveBeforeIt) {
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  QWidget* text = ShowText();
  QWidget* first = ShowList();
  QWidget* second = ShowList();
  auto active = [this]() -> QWidget* {
    QMdiSubWindow* sub = Area()->activeSubWindow();
    return sub ? sub->widget() : nullptr;
  };
  auto top = [this] { return Area()->subWindowList(QMdiArea::StackingOrder).last()->widget(); };
  ASSERT_EQ(active(), second);
  QPointer<QWidget> guard(second);
  QTest::keyClick(form_->windowHandle(), Qt::Key_F4, Qt::ControlModifier);
  ASSERT_TRUE(test::WaitUntil([&] { return guard.isNull(); }));
  EXPECT_EQ(active(), first);
  EXPECT_EQ(top(), first);
  // The order of Ctrl+Tab stays that of the Window menu.
  QTest::keyClick(form_->windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(active(), text);
  QTest::keyClick(form_->windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(active(), first);
  // Another window's turn, then a close: the one before it comes back.
  Area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(text->parentWidget()));
  Area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->parentWidget()));
  QPointer<QWidget> firstGuard(first);
  QTest::keyClick(form_->windowHandle(), Qt::Key_F4, Qt::ControlModifier);
  ASSERT_TRUE(test::WaitUntil([&] { return firstGuard.isNull(); }));
  EXPECT_EQ(active(), text);
}

// Every kind of child window opens one step down and right of the last one,
// never exactly over it, and inside the area.
TEST_F(ChildWindowsTest, NewChildWindowsOpenCascadedFromTheLastOne) {
  auto sub = [](QWidget* AChild) { return qobject_cast<QMdiSubWindow*>(AChild->parentWidget()); };
  const std::vector<QMdiSubWindow*> subs = {sub(ShowText()), sub(ShowConcordance()),
                                            sub(ShowConcordance()), sub(ShowList())};
  const QPoint step = subs[1]->pos() - subs[0]->pos();
  EXPECT_GT(step.x(), 0);
  EXPECT_EQ(step.y(), step.x());
  for (size_t i = 0; i < subs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Area()->viewport()->rect().contains(subs[i]->geometry()));
    if (i > 0) {
      EXPECT_EQ(subs[i]->pos(), subs[i - 1]->pos() + step);
    }
  }
}

// Every menu of the bar and every item of a menu has an access key, and no
// two items of one menu, nor two menus of the bar, share one, whichever child
// window's menu the bar holds.
TEST_F(ChildWindowsTest, EveryMenuAndItemHasAnAccessKeyOfItsOwn) {
  // The access keys of AItems, each named in AWhere; nested menus too.
  std::function<void(const QList<QAction*>&, const QString&)> check =
      [&check](const QList<QAction*>& AItems, const QString& AWhere) {
        std::map<QString, QString> taken;
        for (QAction* item : AItems) {
          if (item->isSeparator()) continue;
          const QString where = AWhere + " > " + item->text();
          const QString key = QKeySequence::mnemonic(item->text()).toString();
          EXPECT_FALSE(key.isEmpty()) << "no access key: " << where.toStdString();
          if (!key.isEmpty()) {
            const auto [other, added] = taken.emplace(key, item->text());
            EXPECT_TRUE(added) << key.toStdString() << " of " << where.toStdString()
                               << " is that of " << other->second.toStdString();
          }
          if (QMenu* menu = item->menu()) {
            emit menu->aboutToShow();  // the Window menu lists the windows
            check(menu->actions(), where);
          }
        }
      };
  const std::pair<const char*, std::function<QWidget*()>> children[] = {
      {"no child", [] { return nullptr; }},
      {"corpus text", [this] { return ShowText(); }},
      {"list", [this] { return ShowList(); }},
      {"concordance", [this] { return ShowConcordance(); }},
  };
  for (const auto& [name, show] : children) {
    SCOPED_TRACE(name);
    QWidget* child = show();
    if (child) {
      ASSERT_EQ(Area()->activeSubWindow()->widget(), child);
    }
    form_->UpdateMenus();
    check(form_->menuBar()->actions(), "bar");
  }
}

// A page that notes, for every line printed, whether the menus showed the
// print as busy.
class TBusyNotingPage : public TPrintPage {
 public:
  TBusyNotingPage(TMainForm& AForm, std::vector<bool>& ANotes) : Form(AForm), Notes(ANotes) {}
  void BeginDoc(const std::u16string&) override {}
  void NewPage() override {}
  void EndDoc() override {}
  void Abort() override {}
  int PageWidth() override { return 1000; }
  int PageHeight() override { return 1000; }
  int LineHeight() override { return 10; }
  int TextWidth(std::u16string_view AText) override { return static_cast<int>(AText.size()); }
  void TextOut(int, int, std::u16string_view) override {
    Notes.push_back(!Form.Action("FMF_Open")->isEnabled() &&
                    !Form.Action("FM_Extract")->isEnabled());
  }

 private:
  TMainForm& Form;
  std::vector<bool>& Notes;
};

// The print runs without an idle pass (the recording user interface lets no
// events through): only the window's own signal can tell the menus.
TEST_F(ChildWindowsTest, MenusShowACorpusTextPrintAsItStartsAndEnds) {
  TFullTextForm* text = ShowText();
  EXPECT_TRUE(form_->Action("FMF_Open")->isEnabled());
  std::vector<bool> busyWhilePrinting;
  TFullTextForm::PrintPageFactory = [&](const QFont&) {
    return std::make_unique<TBusyNotingPage>(*form_, busyWhilePrinting);
  };
  {
    test::FakeUi ui;
    text->TMT_Print->trigger();
  }
  // The three lines of the file with text, each printed while busy.
  EXPECT_EQ(busyWhilePrinting, std::vector<bool>(3, true));
  EXPECT_TRUE(form_->Action("FMF_Open")->isEnabled());
  EXPECT_TRUE(form_->Action("FM_Extract")->isEnabled());
}

}  // namespace
}  // namespace tessary
