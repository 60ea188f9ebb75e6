// Busy work of the result windows with the real progress window, driven by
// clicks and keys that reach the windows as the window system delivers them:
// first to the QWindow beneath the widgets, then to the control. Cancel and
// Esc stop the work, other input is dropped, nested work shares one window,
// and a gauge without a total shows that the work is busy.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/BusyWork.h"
#include "app/ProgressWindow.h"
#include "app/QtUserInterface.h"
#include "app/WindowInput.h"

namespace tessary {
namespace {

using test::ShownProgress;

class BusyWorkTest : public ::testing::Test {
 protected:
  BusyWorkTest() {
    // Another window of the program, with a text box and an Alt+O menu.
    other.setWindowTitle(QStringLiteral("other"));
    edit = new QLineEdit(&other);
    other.setCentralWidget(edit);
    options = other.menuBar()->addMenu(QStringLiteral("&Options"));
    options->addAction(QStringLiteral("Count"));
    other.show();
    other.activateWindow();
    edit->setFocus();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&other));
  }

  // Work that asks to go on every millisecond until it is stopped or
  // AMaxMs pass; answers whether it was stopped.
  static bool Work(TBusyWork& ABusy, qint64 AMaxMs, int64_t ATotal = 1000) {
    const TWorkProgress progress = ABusy.Progress();
    QElapsedTimer clock;
    clock.start();
    for (int64_t done = 0; clock.elapsed() < AMaxMs; ++done) {
      QTest::qSleep(1);
      if (!progress(done % (ATotal + 1), ATotal)) return true;
    }
    return false;
  }

  TQtUserInterface ui;
  test::ShowProgressAtOnce atOnce;
  QMainWindow other;
  QLineEdit* edit;
  QMenu* options;
};

TEST_F(BusyWorkTest, CancelAndEscStopTheWorkWhateverWindowHasTheFocus) {
  struct Case {
    const char* Name;
    bool Cancel;  // the work offers Cancel
    std::function<void(TProgressWindow&, QWidget&)> Input;
    bool Stops;
  } cases[] = {
      {"click on Cancel", true,
       [](TProgressWindow& p, QWidget&) {
         test::WindowClick(p.findChild<QPushButton*>("CancelBtn"));
       },
       true},
      {"Esc in the progress window", true,
       [](TProgressWindow& p, QWidget&) { test::WindowKey(&p, Qt::Key_Escape); }, true},
      {"Esc in another window", true,
       [](TProgressWindow&, QWidget& o) { test::WindowKey(&o, Qt::Key_Escape); }, true},
      {"click beside Cancel", true,
       [](TProgressWindow& p, QWidget&) {
         QTest::mouseClick(p.windowHandle(), Qt::LeftButton, {}, QPoint(20, 70));
       },
       false},
      {"Esc without Cancel", false,
       [](TProgressWindow& p, QWidget&) { test::WindowKey(&p, Qt::Key_Escape); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bool given = false;
    {
      TBusyWork busy(u"Working", c.Cancel);
      test::WhenProgressShows input([&](TProgressWindow& p) {
        c.Input(p, other);
        given = true;
      });
      // Long enough to stop; work that goes on shows it in a short while.
      EXPECT_EQ(Work(busy, c.Stops ? 3000 : 300), c.Stops);
      EXPECT_EQ(busy.Cancelled(), c.Stops);
    }
    EXPECT_TRUE(given);
    // The window goes with the work.
    EXPECT_EQ(ShownProgress(), nullptr);
  }
}

TEST_F(BusyWorkTest, KeysAndClicksForOtherWindowsAreDroppedWhileItRuns) {
  auto giveInput = [&] {
    test::WindowKey(&other, Qt::Key_X);
    test::WindowKey(&other, Qt::Key_O, Qt::AltModifier);
  };
  // Without work they act: the letter goes into the box, Alt+O opens the menu.
  giveInput();
  QCoreApplication::processEvents();
  ASSERT_EQ(edit->text(), "x");
  ASSERT_TRUE(options->isVisible());
  options->close();
  edit->clear();

  {
    TBusyWork busy(u"Working", true);
    test::WhenProgressShows input([&](TProgressWindow&) { giveInput(); });
    EXPECT_FALSE(Work(busy, 300));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(edit->text(), "");
  EXPECT_FALSE(options->isVisible());
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// A popup left open (a file dialog's completer list) is closed by Qt when
// the progress window shows; the work must let that close through.
TEST_F(BusyWorkTest, APopupLeftOpenClosesWhenTheProgressWindowShows) {
  options->popup(other.mapToGlobal(QPoint(10, 10)));
  ASSERT_EQ(QApplication::activePopupWidget(), options);
  TBusyWork busy(u"Working", true);
  busy.ShowNow();
  EXPECT_NE(ShownProgress(), nullptr);
  EXPECT_FALSE(options->isVisible());
}

TEST_F(BusyWorkTest, WorkThatCannotTellHowFarItIsShowsABusyGauge) {
  TBusyWork busy(u"Sorting", false);
  QProgressBar* bar = nullptr;
  test::WhenProgressShows find([&](TProgressWindow& p) { bar = p.Gauge(); });
  Work(busy, 200, 0);
  ASSERT_NE(bar, nullptr);
  // A busy indicator: an empty range.
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 0);
  // A total again shows how far it is.
  Work(busy, 200, 10);
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_GE(bar->value(), 0);
}

TEST_F(BusyWorkTest, NestedWorkSharesTheOuterWindowAndItsCancel) {
  TBusyWork outer(u"Unloading", true);
  int windows = 0;
  {
    TBusyWork inner(u"Closing", false);
    inner.ShowNow();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<TProgressWindow*>(w); p && p->isVisible()) {
        ++windows;
        EXPECT_EQ(p->windowTitle(), "Unloading");
      }
    // Cancel in the outer window stops the inner work too.
    test::WhenProgressShows input(
        [](TProgressWindow& p) { test::WindowClick(p.findChild<QPushButton*>("CancelBtn")); });
    EXPECT_TRUE(Work(inner, 3000));
  }
  EXPECT_EQ(windows, 1);
  // The window stays while the outer work goes on.
  EXPECT_NE(ShownProgress(), nullptr);
  EXPECT_TRUE(outer.Cancelled());
}

}  // namespace
}  // namespace tessary
