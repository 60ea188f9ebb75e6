// Driving windows without a person. A modal dialog is answered by scheduling the
// answer before the call that opens it:
//
//   test::ClickOnNextModal("No");
//   EXPECT_FALSE(MsgYesNo(u"Quit?", true));
//
// The scheduled action waits (polling from a timer, so it runs inside exec())
// until a modal window is active, then acts on it. It fails the test when no
// modal window shows up in time, and closes a modal window that is still open
// long after the action, so that a wrong answer cannot hang the test run.
// Never call a modal exec() without scheduling its answer first.
#pragma once

#include <QString>
#include <functional>

class QAbstractButton;
class QWidget;

namespace tessary::test {

constexpr int kModalTimeoutMs = 5000;

// Runs Action on the next active modal window.
void OnNextModal(std::function<void(QWidget* Dialog)> Action, int TimeoutMs = kModalTimeoutMs);
// Clicks the button of the next modal window whose object name, or text without
// its "&", is Name. A missing button fails the test and closes the window.
void ClickOnNextModal(const QString& Name, int TimeoutMs = kModalTimeoutMs);
// Sends a key press and release to the focused control of the next modal window.
void KeyOnNextModal(int Key, int TimeoutMs = kModalTimeoutMs);
// Closes the next modal window the way its close box does.
void CloseNextModal(int TimeoutMs = kModalTimeoutMs);

// Sends a key press and release to the focused control of Window, or to Window.
void KeyClick(QWidget* Window, int Key);
// The button inside Parent named Name (object name or text without "&"), or nullptr.
QAbstractButton* FindButton(QWidget* Parent, const QString& Name);
// Posts a mouse click on Button to the event queue, as a user's click arrives:
// it takes effect only when pending events are processed.
void PostClick(QAbstractButton* Button);
// Processes events until Condition holds or TimeoutMs pass; answers whether it holds.
bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = kModalTimeoutMs);

// Drops the scheduled answers no modal window has used and answers how many;
// the test main calls it after every test and fails the run when it finds any.
int DropUnusedModalAnswers();

}  // namespace tessary::test
