#include "app/QtUserInterface.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

#include "app/MessageDialog.h"
#include "app/ProgressWindow.h"
#include "platform/File.h"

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

namespace {

QtMessageHandler QtMessagesBefore = nullptr;

void OnQtMessage(QtMsgType AType, const QMessageLogContext& AContext, const QString& AText) {
  static const QString kRefused = QStringLiteral("QThread::start: Thread creation error");
  if (AText.startsWith(kRefused)) {
    // What follows the words is why, in brackets.
    QString why = AText.mid(kRefused.size()).trimmed();
    if (why.startsWith(u'(') && why.endsWith(u')')) why = why.mid(1, why.size() - 2);
    std::fprintf(stderr,
                 "tessary: The program cannot go on: the system refused it a thread it needs "
                 "(%s). Too many programs or threads are running, or a limit on threads or on "
                 "memory is set too low. Files that were being written are left as they were.\n",
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
    platform::RemoveReplacementsInProgress();
    std::_Exit(EXIT_FAILURE);
  }
  if (QtMessagesBefore) {
    QtMessagesBefore(AType, AContext, AText);
  } else {
    std::fprintf(stderr, "%s\n", qFormatLogMessage(AType, AContext, AText).toLocal8Bit().constData());
  }
}

}  // namespace

void InstallThreadRefusalExit() {
  static const bool installed = [] {
    QtMessagesBefore = qInstallMessageHandler(OnQtMessage);
    return true;
  }();
  (void)installed;
}

}  // namespace tessary
