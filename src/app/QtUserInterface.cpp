#include "app/QtUserInterface.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include "app/MessageDialog.h"
#include "app/ProgressWindow.h"

namespace tessary {

TQtUserInterface::TQtUserInterface() : previous_(InstallUserInterface(this)) {}

TQtUserInterface::~TQtUserInterface() { InstallUserInterface(previous_); }

int TQtUserInterface::MessageDlg(const TMsgDlgRequest& Request) {
  return TMessageForm::Execute(Request, OnHelp);
}

void TQtUserInterface::ShowMessage(const std::u16string& Text, const std::u16string& Caption,
                                   TMsgDlgType Icon) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (Icon) {
    case mtWarning:
      icon = QMessageBox::Warning;
      break;
    case mtError:
      icon = QMessageBox::Critical;
      break;
    case mtInformation:
      icon = QMessageBox::Information;
      break;
    case mtConfirmation:
      icon = QMessageBox::Question;
      break;
    case mtCustom:
      break;
  }
  const QString title = Caption.empty() ? QGuiApplication::applicationDisplayName()
                                        : QString::fromStdU16String(Caption);
  TArrowCursor arrow;
  QMessageBox box(icon, title, QString::fromStdU16String(Text), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TQtUserInterface::MessageBeep() { QApplication::beep(); }

void TQtUserInterface::BeginHourglass() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

void TQtUserInterface::EndHourglass() { QGuiApplication::restoreOverrideCursor(); }

std::unique_ptr<TProgressForm> TQtUserInterface::CreateProgress(TProgressKind Kind) {
  return std::make_unique<TProgressWindow>(Kind);
}

}  // namespace tessary
