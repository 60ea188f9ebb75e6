// Work on a job's thread with the real progress window, driven by clicks and
// keys that reach the windows as the window system delivers them: first to the
// QWindow beneath the widgets, then to the control. Cancel and Esc stop the
// work, other input is dropped, the work's questions and progress windows come
// to the window thread, and windows whose data the work changes keep their
// picture.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include "app/JobRunner.h"
#include "app/ProgressWindow.h"
#include "app/QtUserInterface.h"
#include "app/WindowInput.h"
#include "platform/EError.h"
#include "settings/Messages.h"
#include "settings/Progress.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

using test::ShownProgress;

class JobRunnerTest : public ::testing::Test {
 protected:
  JobRunnerTest() {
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

  // Work that goes on, a millisecond a step, until it is stopped or AMaxMs
  // pass; answers whether it was stopped.
  static bool Work(TJob& AJob, qint64 AMaxMs, int64_t ATotal = 1000) {
    QElapsedTimer clock;
    clock.start();
    for (int64_t done = 0; clock.elapsed() < AMaxMs; ++done) {
      QThread::msleep(1);
      if (!AJob.Step(done % (ATotal + 1), ATotal)) return true;
    }
    return false;
  }

  TQtUserInterface ui;
  test::ShowProgressAtOnce atOnce;
  QMainWindow other;
  QLineEdit* edit;
  QMenu* options;
};

TEST_F(JobRunnerTest, TheWorkRunsOnAThreadOfItsOwnWhileTheWindowThreadAnswers) {
  QThread* window = QThread::currentThread();
  QThread* work = nullptr;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  RunJob({u"Working"}, [&](TJob& AJob) {
    work = QThread::currentThread();
    Work(AJob, 200);
  });
  EXPECT_NE(work, nullptr);
  EXPECT_NE(work, window);
  // The window thread went on with its events all the while.
  EXPECT_GT(ticks, 10);
}

TEST_F(JobRunnerTest, CancelAndEscStopTheWorkWhateverWindowHasTheFocus) {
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
    bool stopped = false;
    bool cancelled = false;
    test::WhenProgressShows input([&](TProgressWindow& p) {
      c.Input(p, other);
      given = true;
    });
    // Long enough to stop; work that goes on shows it in a short while.
    RunJob({u"Working", c.Cancel}, [&](TJob& AJob) {
      stopped = Work(AJob, c.Stops ? 3000 : 300);
      cancelled = AJob.Cancelled();
    });
    EXPECT_TRUE(given);
    EXPECT_EQ(stopped, c.Stops);
    EXPECT_EQ(cancelled, c.Stops);
    // The window goes with the work.
    EXPECT_EQ(ShownProgress(), nullptr);
  }
}

TEST_F(JobRunnerTest, CancelClosesTheWindowBeforeTheWorkHasStopped) {
  test::WhenProgressShows input(
      [](TProgressWindow& p) { test::WindowClick(p.findChild<QPushButton*>("CancelBtn")); });
  std::atomic<bool> cancelSeen = false;
  bool shownAfterCancel = true;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (cancelSeen) shownAfterCancel = ShownProgress() != nullptr;
  });
  look.start(5);
  RunJob({u"Working", true}, [&](TJob& AJob) {
    while (!AJob.Cancelled()) QThread::msleep(1);
    cancelSeen = true;
    // Work that takes a while to wind up.
    QThread::msleep(200);
  });
  EXPECT_TRUE(cancelSeen);
  EXPECT_FALSE(shownAfterCancel);
}

TEST_F(JobRunnerTest, KeysAndClicksForOtherWindowsAreDroppedWhileItRuns) {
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

  test::WhenProgressShows input([&](TProgressWindow&) { giveInput(); });
  RunJob({u"Working", true}, [&](TJob& AJob) { EXPECT_FALSE(Work(AJob, 300)); });
  QCoreApplication::processEvents();
  EXPECT_EQ(edit->text(), "");
  EXPECT_FALSE(options->isVisible());
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// A popup left open (a file dialog's completer list) is closed by Qt when
// the progress window shows; the job must let that close through.
TEST_F(JobRunnerTest, APopupLeftOpenClosesWhenTheProgressWindowShows) {
  options->popup(other.mapToGlobal(QPoint(10, 10)));
  ASSERT_EQ(QApplication::activePopupWidget(), options);
  bool shown = false;
  test::WhenProgressShows look([&](TProgressWindow&) { shown = true; });
  RunJob({u"Working", true, true}, [&](TJob& AJob) { Work(AJob, 200); });
  EXPECT_TRUE(shown);
  EXPECT_FALSE(options->isVisible());
}

TEST_F(JobRunnerTest, WorkThatCannotTellHowFarItIsShowsABusyGauge) {
  QPointer<QProgressBar> bar;
  int busyMax = -1, laterMax = -1;
  test::WhenProgressShows find([&](TProgressWindow& p) { bar = p.Gauge(); });
  QTimer look;
  std::atomic<int> phase = 0;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (!bar) return;
    if (phase == 1) busyMax = bar->maximum();
    if (phase == 2) laterMax = bar->maximum();
  });
  look.start(5);
  RunJob({u"Sorting"}, [&](TJob& AJob) {
    phase = 1;
    Work(AJob, 200, 0);
    phase = 2;
    Work(AJob, 200, 10);
  });
  // A busy indicator: an empty range; a total again shows how far it is.
  EXPECT_EQ(busyMax, 0);
  EXPECT_GT(laterMax, 0);
}

TEST_F(JobRunnerTest, NestedWorkIsPartOfTheJobWithItsWindowAndCancel) {
  int windows = 0;
  bool innerStopped = false;
  test::WhenProgressShows input(
      [](TProgressWindow& p) { test::WindowClick(p.findChild<QPushButton*>("CancelBtn")); });
  RunJob({u"Unloading", true, true}, [&](TJob& AOuter) {
    RunJob({u"Closing"}, [&](TJob& AInner) {
      EXPECT_EQ(&AInner, &AOuter);
      innerStopped = Work(AInner, 3000);
    });
    RunOnUiThread([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TProgressWindow*>(w)) ++windows;
    });
  });
  EXPECT_TRUE(innerStopped);
  EXPECT_EQ(windows, 1);
}

TEST_F(JobRunnerTest, WhatTheWorkThrowsIsThrownOnTheWindowThread) {
  EXPECT_THROW(RunJob({u"Working"}, [](TJob&) { throw std::runtime_error("no room"); }),
               std::runtime_error);
  EXPECT_FALSE(JobRunning());
  // The next job runs as usual.
  int runs = 0;
  RunJob({u"Working"}, [&](TJob&) { ++runs; });
  EXPECT_EQ(runs, 1);
}

// A want of memory or of threads says which step could not go on, in the
// program's words: the job's, or the stage's that refines it; any other
// error is thrown as it was.
TEST_F(JobRunnerTest, AWantOfMemoryOrThreadsNamesTheStep) {
  const std::system_error refused(std::make_error_code(std::errc::resource_unavailable_try_again));
  struct Case {
    const char16_t* Job;
    const char16_t* Stage;  // set by the work; none when null
    bool EngineStage;       // the stage is an engine progress window's
    std::exception_ptr Thrown;
    std::string Message;
  };
  const Case cases[] = {
      {u"Extracting P-Frames", nullptr, false, std::make_exception_ptr(std::bad_alloc()),
       "There is not enough memory to count the phrase frames of this corpus."},
      // The engine names its stage alike for n-grams, frames and bundles.
      {u"Extracting P-Frames", u"Extracting N-Grams", true,
       std::make_exception_ptr(std::bad_alloc()),
       "There is not enough memory to count the phrase frames of this corpus."},
      {u"Loading...", u"Building index", true, std::make_exception_ptr(std::bad_alloc()),
       "There is not enough memory to build the index of this corpus."},
      {u"Loading...", nullptr, false, std::make_exception_ptr(refused),
       "The system refused the threads needed to load the corpus files (Resource temporarily "
       "unavailable): too many programs or threads are running."},
      {u"Frobbing", nullptr, false, std::make_exception_ptr(std::bad_alloc()),
       "There is not enough memory for \"Frobbing\"."},
      {u"Extracting", nullptr, false, std::make_exception_ptr(EError("no room")), "no room"},
      {u"Extracting", nullptr, false,
       std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error))),
       std::system_error(std::make_error_code(std::errc::io_error)).what()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Message);
    std::string onTheJob;
    try {
      RunJob({k.Job}, [&](TJob& AJob) {
        std::unique_ptr<TProgressForm> form;
        if (k.Stage && k.EngineStage) {
          form = CreateSimpleProgress(k.Stage);
        } else if (k.Stage) {
          AJob.SetCaption(k.Stage);
        }
        // The work's own report of an error it catches says the same, on
        // the job's thread or in a call it makes on the window thread.
        try {
          std::rethrow_exception(k.Thrown);
        } catch (const std::exception& e) {
          onTheJob = WorkErrorText(e);
          std::string onTheWindow;
          AJob.RunOnUiThread([&] { onTheWindow = WorkErrorText(e); });
          EXPECT_EQ(onTheWindow, k.Message);
        }
        std::rethrow_exception(k.Thrown);
      });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), k.Message);
    }
    EXPECT_EQ(onTheJob, k.Message);
  }
  // Off a job's thread there is no step to name.
  EXPECT_EQ(WorkErrorText(std::bad_alloc()), "There is not enough memory for this work.");
}

// A question the work asks is put on the window thread, takes the user's
// input there although other windows drop it, and its answer goes back.
TEST_F(JobRunnerTest, TheWorksQuestionsAreAnsweredOnTheWindowThread) {
  QThread* asked = nullptr;
  bool answer = true;
  test::OnNextModal([&](QWidget* ADialog) {
    asked = QThread::currentThread();
    test::WindowClick(test::FindButton(ADialog, QStringLiteral("No")));
  });
  RunJob({u"Working"}, [&](TJob&) { answer = MsgYesNo(u"Keep the pairs?", true); });
  EXPECT_EQ(asked, QThread::currentThread());
  EXPECT_FALSE(answer);
}

// The engine's own progress windows, made on the job's thread, show in the
// job's one window, and the job's Cancel reaches their Tag.
TEST_F(JobRunnerTest, EngineProgressShowsInTheJobsWindow) {
  QString title, label;
  test::WhenProgressShows look([&](TProgressWindow& p) {
    QTimer::singleShot(60, &p, [&, w = QPointer<TProgressWindow>(&p)] {
      if (!w) return;
      title = w->windowTitle();
      label = w->findChild<QLabel*>("ProgressLabel")->text();
      test::WindowClick(w->findChild<QPushButton*>("CancelBtn"));
    });
  });
  int tag = 0;
  RunJob({u"Working", true}, [&](TJob&) {
    std::unique_ptr<TProgressForm> form = CreateProgressForm(false);
    form->SetCaption(u"Extracting");
    form->SetProgressLabel(u"red wine");
    form->SetMaxValue(100);
    form->Show();
    for (int k = 0; k < 3000 && form->Tag() == 0; ++k) {
      form->SetProgress(k % 100);
      form->Poll();
      QThread::msleep(1);
    }
    tag = form->Tag();
  });
  EXPECT_EQ(title, "Extracting");
  EXPECT_EQ(label, "red wine");
  EXPECT_EQ(tag, 1);
}

// Paints a colour of its own and counts its paints.
class TPaintCounter : public QWidget {
 public:
  QColor Colour = Qt::red;
  int Paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++Paints;
    QPainter(this).fillRect(rect(), Colour);
  }
};

TEST_F(JobRunnerTest, AFrozenWindowShowsItsPictureOfBeforeUntilTheJobEnds) {
  TPaintCounter window;
  window.resize(60, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  int paintsDuring = -1;
  QImage during;
  RunJob({u"Sorting", false, false, {&window}}, [&](TJob&) {
    RunOnUiThread([&] {
      const int before = window.Paints;
      window.Colour = Qt::blue;  // what the data would show half-changed
      window.repaint();
      paintsDuring = window.Paints - before;
      during = window.grab().toImage();
    });
  });
  EXPECT_EQ(paintsDuring, 0);
  EXPECT_EQ(during.pixelColor(30, 20), QColor(Qt::red));
  // After the job it paints itself again.
  window.repaint();
  EXPECT_EQ(window.grab().toImage().pixelColor(30, 20), QColor(Qt::blue));
}

}  // namespace
}  // namespace tessary
