// Small pieces the option dialogs share: named controls, the common look.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <utility>

#include "app/MessageForm.h"

namespace tessary {

// A new control named Name (the name tests and the settings know it by).
template <class T, class... Args>
T* NewNamed(const char* Name, Args&&... CtorArgs) {
  auto* w = new T(std::forward<Args>(CtorArgs)...);
  w->setObjectName(QString::fromLatin1(Name));
  return w;
}

// A push button; only the default button is pressed by Enter.
inline QPushButton* NewButton(QWidget* Parent, const char* Name, const QString& Text,
                              bool IsDefault = false) {
  auto* b = NewNamed<QPushButton>(Name, Text, Parent);
  b->setDefault(IsDefault);
  b->setAutoDefault(IsDefault);
  return b;
}

// The look of every option dialog: the dialog font, a caption and a title bar
// with the close box only.
inline void SetUpDialog(QDialog* Dialog, const char* Name, const QString& Caption) {
  Dialog->setObjectName(QString::fromLatin1(Name));
  Dialog->setWindowTitle(Caption);
  Dialog->setFont(TMessageForm::DialogFont());
  Dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
}

}  // namespace tessary
