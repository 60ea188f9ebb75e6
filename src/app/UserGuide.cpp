#include "app/UserGuide.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include "platform/Folders.h"
#include "settings/Config.h"
#include "settings/Messages.h"

namespace tessary {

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
  if (QFileInfo(name).isFile() && QDesktopServices::openUrl(QUrl::fromLocalFile(name)))
    return true;
  MsgError(u"Unable to open the help file: " + name.toStdU16String() + u".");
  return false;
}

}  // namespace tessary
