#include "app/FileTypeRegistration.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <cerrno>
#include <cstdlib>

#include "app/Workspace.h"
#include "platform/File.h"

extern char** environ;

// The resource lives in a static library: it must be registered by hand,
// outside any namespace.
static void InitIconResource() {
  static const bool done = [] {
    Q_INIT_RESOURCE(tessary);
    return true;
  }();
  (void)done;
}

namespace tessary {

namespace {

// Quoting of an argument in the Exec key: inside double quotes the
// characters " ` $ \ take a backslash; then the value's own escaping doubles
// every backslash, and "%" is written "%%".
std::string ExecArgument(const std::string& Arg) {
  std::string quoted = "\"";
  for (char c : Arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '%')
      value += "%%";
    else
      value += c;
  }
  return value;
}

// True when a file was written.
bool WriteWhenDifferent(const std::string& Folder, const std::string& Name,
                        const std::string& Contents) {
  if (Contents.empty() || !MakeFolders(Folder)) return false;
  const std::string file = Folder + "/" + Name;
  std::string old;
  if (platform::ReadWholeFile(file, old) && old == Contents) return false;
  return platform::WriteFileAtomically(file, Contents);
}

// Runs the fixed program with the one folder argument, without a shell;
// nothing when it is not installed.
void UpdateMimeDatabase(const std::string& MimeFolder) {
  const char* program = "update-mime-database";
  std::string folder = MimeFolder;
  char* argv[] = {const_cast<char*>(program), folder.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

namespace {
constexpr char kIconResource[] = ":/tessary/tessary.svg";
}  // namespace

std::string ApplicationIconSvg() {
  InitIconResource();
  QFile file(QString::fromLatin1(kIconResource));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

QIcon ApplicationIcon() {
  InitIconResource();
  return QIcon(QString::fromLatin1(kIconResource));
}

void InstallApplicationIcon() { QApplication::setWindowIcon(ApplicationIcon()); }

std::string UserDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share";
  return {};
}

std::string WorkspaceMimeXml() {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
             "  <mime-type type=\"") +
         kWorkspaceMimeType +
         "\">\n"
         "    <comment>Tessary Workspace</comment>\n"
         "    <glob pattern=\"*.tws\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

std::string WorkspaceDesktopEntry(const std::string& ExePath) {
  if (ExePath.empty() || ExePath.find_first_of("\r\n") != std::string::npos) return {};
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tessary\n"
         "Comment=Tessary Workspace\n"
         "Exec=" +
         ExecArgument(ExePath) +
         " %f\n"
         "MimeType=" +
         kWorkspaceMimeType +
         ";\n"
         "Icon=tessary\n"
         "Terminal=false\n"
         "NoDisplay=true\n";
}

bool RegisterWorkspaceFileType(const std::string& ExePath) {
  const std::string data = UserDataFolder();
  if (data.empty()) return false;
  const bool mimeChanged =
      WriteWhenDifferent(data + "/mime/packages", "tessary-workspace.xml", WorkspaceMimeXml());
  WriteWhenDifferent(data + "/icons/hicolor/scalable/apps", "tessary.svg", ApplicationIconSvg());
  const bool desktopChanged =
      WriteWhenDifferent(data + "/applications", "tessary.desktop", WorkspaceDesktopEntry(ExePath));
  if (mimeChanged) UpdateMimeDatabase(data + "/mime");
  return mimeChanged || desktopChanged;
}

}  // namespace tessary
