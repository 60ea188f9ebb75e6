/*
 * Answers modal windows in tests by polling from a timer instead of blocking. OnNextModal makes a
 * 10 ms timer and records it in the shared Pending list, along with the current gtest test. On
 * each tick the timer checks that its test is still running and that a visible modal window is
 * active, or that time has run out. When it finds a window, it leaves the list, arms a Watch that
 * closes the window if it stays open, and runs the action. DropUnusedModalAnswers empties the list
 * after each test.
 */
#include "support_qt/QtHelpers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

namespace tessary::test {

namespace {

const ::testing::TestInfo* CurrentTest() {
  return ::testing::UnitTest::GetInstance()->current_test_info();
}

std::string TestName(const ::testing::TestInfo* t) {
  // Gives "Suite.Name", the same form the test main prints.
  return t ? std::string(t->test_suite_name()) + "." + t->name() : std::string("(no test)");
}

// Scheduled actions not yet run, so that one left over by a test can be
// dropped when that test ends instead of answering the next test's dialog.
std::vector<QPointer<QTimer>>& Pending() {
  static std::vector<QPointer<QTimer>> pending;
  return pending;
}

void Forget(QTimer* timer) {
  auto& p = Pending();
  // Entries whose timer has already been deleted are pruned here as well.
  std::erase_if(p, [timer](const QPointer<QTimer>& t) { return t.isNull() || t == timer; });
  timer->stop();
  // deleteLater rather than delete, because Forget runs from inside this timer's own timeout slot.
  timer->deleteLater();
}

// Ends a modal window whatever it is, so that exec() returns.
void ForceClose(QWidget* dialog) {
  if (auto* d = qobject_cast<QDialog*>(dialog)) {
    // done() makes a dialog's exec() return Rejected; other widgets can only be closed.
    d->done(QDialog::Rejected);
  } else {
    dialog->close();
  }
}

void Watch(QWidget* dialog, int timeoutMs) {
  // The QPointer turns null if the window is destroyed first, and then the check below does
  // nothing.
  QPointer<QWidget> guard(dialog);
  const ::testing::TestInfo* test = CurrentTest();
  QTimer::singleShot(timeoutMs, qApp, [guard, test] {
    if (!guard || !guard->isVisible() || CurrentTest() != test) return;
    ADD_FAILURE() << "A modal window stayed open after its scheduled answer; closing it.";
    ForceClose(guard);
  });
}

}  // namespace

void OnNextModal(std::function<void(QWidget*)> Action, int TimeoutMs) {
  auto* timer = new QTimer(qApp);
  Pending().push_back(timer);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  const ::testing::TestInfo* test = CurrentTest();
  QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, test, TimeoutMs, Action] {
    if (CurrentTest() != test) {  // normally dropped at the end of its test already
      ADD_FAILURE() << "A modal answer scheduled by " << TestName(test) << " was never used.";
      Forget(timer);
      return;
    }
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible()) {
      // The clock runs from scheduling, so with the default 5000 ms the timer polls about 500
      // times before it fails.
      if (clock->elapsed() > TimeoutMs) {
        ADD_FAILURE() << "No modal window appeared within " << TimeoutMs << " ms.";
        Forget(timer);
      }
      return;
    }
    // Removing the timer before the action means the answer is used only once, even if the action
    // runs the event loop.
    Forget(timer);
    // The watch gets the same timeout again, counted from when the action starts.
    Watch(dialog, TimeoutMs);
    Action(dialog);
  });
  timer->start(10);
}

int DropUnusedModalAnswers() {
  int dropped = 0;
  for (const QPointer<QTimer>& t : Pending()) {
    if (t.isNull()) continue;
    t->stop();
    t->deleteLater();
    ++dropped;
  }
  // Entries that were already null are cleared here too.
  Pending().clear();
  return dropped;
}

QAbstractButton* FindButton(QWidget* Parent, const QString& Name) {
  for (QAbstractButton* b : Parent->findChildren<QAbstractButton*>()) {
    // findChildren searches all descendants and the first match wins; a button showing "&Yes"
    // matches "Yes".
    if (b->objectName() == Name || QString(b->text()).remove(QLatin1Char('&')) == Name) return b;
  }
  return nullptr;
}

void ClickOnNextModal(const QString& Name, int TimeoutMs) {
  OnNextModal(
      [Name](QWidget* dialog) {
        QAbstractButton* b = FindButton(dialog, Name);
        if (!b) {
          ADD_FAILURE() << "The modal window has no button " << Name.toStdString();
          ForceClose(dialog);
          return;
        }
        QTest::mouseClick(b, Qt::LeftButton);
      },
      TimeoutMs);
}

void KeyClick(QWidget* Window, int Key) {
  // Falls back to the window itself when no child has focus.
  QWidget* target = Window->focusWidget() ? Window->focusWidget() : Window;
  QTest::keyClick(target, static_cast<Qt::Key>(Key));
}

void KeyOnNextModal(int Key, int TimeoutMs) {
  OnNextModal([Key](QWidget* dialog) { KeyClick(dialog, Key); }, TimeoutMs);
}

void CloseNextModal(int TimeoutMs) {
  OnNextModal([](QWidget* dialog) { dialog->close(); }, TimeoutMs);
}

void PostClick(QAbstractButton* Button) {
  const QPointF local = QRectF(Button->rect()).center();
  const QPointF global = Button->mapToGlobal(local);
  QCoreApplication::postEvent(
      Button, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier));
  // The release carries NoButton as the button state, because no button is held after it.
  QCoreApplication::postEvent(
      Button, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                              Qt::NoButton, Qt::NoModifier));
}

bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs) {
  // qWaitFor keeps processing events while it waits, so posted clicks and timers can still run.
  return QTest::qWaitFor(Condition, TimeoutMs);
}

}  // namespace tessary::test
