// Finding and pressing the controls of a dialog by their object names.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <QWidget>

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

}  // namespace tessary::test
