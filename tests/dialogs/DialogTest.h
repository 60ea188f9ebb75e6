// Finding and pressing the controls of a dialog by their object names, and
// input delivered as the window system delivers it: to the dialog's window,
// from where Qt hands it to the control with the focus (or to an open popup).
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace tessary::test {

// The control named Name inside Parent; a missing one fails the test.
template <class T>
T* Child(QWidget* Parent, const char* Name) {
  T* w = Parent->findChild<T*>(QString::fromLatin1(Name));
  EXPECT_NE(w, nullptr) << Name;
  return w;
}

inline void Click(QWidget* Parent, const char* Name) {
  QTest::mouseClick(Child<QAbstractButton>(Parent, Name), Qt::LeftButton);
}

// Presses and releases Key in the window of Control.
inline void PressKey(QWidget* Control, Qt::Key Key, Qt::KeyboardModifiers Modifiers = {}) {
  QTest::keyClick(Control->window()->windowHandle(), Key, Modifiers);
}

// Types the Latin-1 characters of Text, key by key, into the window of Control.
inline void TypeKeys(QWidget* Control, const QString& Text) {
  for (QChar c : Text) QTest::keyClick(Control->window()->windowHandle(), c.toLatin1());
}

// Gives Control the focus, clears what it holds with Ctrl+A and Backspace
// and types Text, as a user does.
inline void TypeInto(QWidget* Control, const QString& Text) {
  Control->setFocus(Qt::MouseFocusReason);
  PressKey(Control, Qt::Key_A, Qt::ControlModifier);
  PressKey(Control, Qt::Key_Backspace);
  TypeKeys(Control, Text);
}

// A left click on the middle of Control, delivered to its window: the
// control under the mouse takes the focus first, as on the screen.
inline void ClickInWindow(QWidget* Control) {
  QWidget* window = Control->window();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                    Control->mapTo(window, Control->rect().center()));
}

}  // namespace tessary::test
