#include "app/UserGuide.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

#include "platform/Folders.h"
#include "settings/Config.h"
#include "settings/Messages.h"

namespace tessary {

namespace {

// The desktop's opener of files and addresses.
constexpr char kOpener[] = "xdg-open";

void ReportMissingGuide(const QString& AName) {
  MsgError(u"Unable to open the help file: " + AName.toStdU16String() + u".");
}

void ReportNoBrowser(const QString& AName) {
  MsgError(u"No web browser could be started to show the help. Open this file in a browser: " +
           AName.toStdU16String());
}

}  // namespace

std::string UserGuideFile() {
  // Before the start-up has set the program folder (and in tools that never
  // run it) the folder of the running executable is the same place.
  const std::string folder = ExeDir.empty() ? platform::ProgramFolder() : ExeDir;
  return WithTrailingBackslash(folder) + "help/index.html";
}

bool OpenUserGuide() {
  const std::string file = UserGuideFile();
  const QString name = QString::fromStdString(file);
  // A browser asked for a missing file opens an error page of its own, or
  // nothing at all: the user must learn which file is missing.
  if (!QFileInfo(name).isFile()) {
    ReportMissingGuide(name);
    return false;
  }
  const QUrl url = QUrl::fromLocalFile(name);
  const QString opener = QStandardPaths::findExecutable(QString::fromLatin1(kOpener));
  if (opener.isEmpty()) {
    // Qt then looks for a browser of its own; it says when it finds none.
    if (QDesktopServices::openUrl(url)) return true;
    ReportNoBrowser(name);
    return false;
  }
  // Qt would start the opener and forget it, and an opener that finds no
  // browser says so only on the terminal: the program runs it and listens to
  // its answer, which comes once a browser has taken the file (or, from a
  // browser the opener waits for, when that browser ends).
  auto* process = new QProcess(QCoreApplication::instance());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process,
                   [process, name](int AExitCode, QProcess::ExitStatus AStatus) {
                     process->deleteLater();
                     if (AStatus != QProcess::NormalExit || AExitCode != 0) ReportNoBrowser(name);
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, name](QProcess::ProcessError AError) {
                     if (AError != QProcess::FailedToStart) return;
                     process->deleteLater();
                     ReportNoBrowser(name);
                   });
  process->start(opener, {url.toString()});
  return true;
}

}  // namespace tessary
