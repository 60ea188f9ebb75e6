// Input for tests of work on a job's thread, delivered as the window system delivers it: a
// click or key goes to the QWindow beneath a window's widgets first, which is
// where an application-wide event filter meets it. Calling a widget directly
// would pass that by.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>

#include "app/JobRunner.h"
#include "app/ProgressWindow.h"

namespace tessary::test {

// A left click at the centre of AWidget, given to its window.
inline void WindowClick(QWidget* AWidget) {
  QWidget* window = AWidget->window();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                    AWidget->mapTo(window, AWidget->rect().center()));
}

// A key pressed and released in the window of AWidget.
inline void WindowKey(QWidget* AWidget, Qt::Key AKey, Qt::KeyboardModifiers AModifiers = {}) {
  QTest::keyClick(AWidget->window()->windowHandle(), AKey, AModifiers);
}

// The progress window on screen, or null.
inline TProgressWindow* ShownProgress() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = qobject_cast<TProgressWindow*>(w); p && p->isVisible()) return p;
  return nullptr;
}

// Runs AInput once, as soon as a progress window shows while events are let
// through: the user's answer to the window, given while the work runs.
class WhenProgressShows {
 public:
  explicit WhenProgressShows(std::function<void(TProgressWindow&)> AInput)
      : input_(std::move(AInput)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (TProgressWindow* p = ShownProgress()) {
        timer_.stop();
        input_(*p);
      }
    });
    timer_.start(1);
  }

 private:
  std::function<void(TProgressWindow&)> input_;
  QTimer timer_;
};

// A job shows its progress window as soon as it starts, so that short work in
// a test shows one.
class ShowProgressAtOnce {
 public:
  ShowProgressAtOnce() : saved_(TJob::ShowAfterMs) { TJob::ShowAfterMs = 0; }
  ~ShowProgressAtOnce() { TJob::ShowAfterMs = saved_; }
  ShowProgressAtOnce(const ShowProgressAtOnce&) = delete;
  ShowProgressAtOnce& operator=(const ShowProgressAtOnce&) = delete;

 private:
  int saved_;
};

}  // namespace tessary::test
