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

namespace {

// Room kept for the windows of a message: the message that tells of a want of
// memory comes when memory has run out, and Qt cannot make a dialog without
// memory (under a low limit on the address space it crashed in its icon
// loader). The block is never touched, so it takes addresses, not memory;
// it is let go while a message is shown and taken again after.
class TMessageRoom {
 public:
  TMessageRoom() : FBlock(Take()) {}
  ~TMessageRoom() { std::free(FBlock); }
  TMessageRoom(const TMessageRoom&) = delete;
  TMessageRoom& operator=(const TMessageRoom&) = delete;

  // Lets the room go for the life of the scope, and takes it again after
  // (when the system gives it).
  struct TScope {
    explicit TScope(TMessageRoom& ARoom) : Room(ARoom) {
      std::free(Room.FBlock);
      Room.FBlock = nullptr;
    }
    ~TScope() {
      if (!Room.FBlock) Room.FBlock = Take();
    }
    TMessageRoom& Room;
  };

 private:
  static void* Take() { return std::malloc(size_t{32} << 20); }
  void* FBlock;
};

TMessageRoom& MessageRoom() {
  static TMessageRoom room;
  return room;
}

}  // namespace

TQtUserInterface::TQtUserInterface() : previous_(InstallUserInterface(this)) { MessageRoom(); }

TQtUserInterface::~TQtUserInterface() { InstallUserInterface(previous_); }

int TQtUserInterface::MessageDlg(const TMsgDlgRequest& Request) {
  TMessageRoom::TScope room(MessageRoom());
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
  TMessageRoom::TScope room(MessageRoom());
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
