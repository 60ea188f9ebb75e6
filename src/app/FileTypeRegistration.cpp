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

// Earlier versions put the icon into the user's own "hicolor" icon theme.
// A user theme folder without an icon cache makes every themed icon look-up
// of every Qt program test each of the theme's two hundred folders: a file
// dialog then takes a fifth of a second to build. The icon now lives in the
// program's own folder; the old one goes, with the folders it alone filled.
void RemoveOldIcon(const std::string& Data) {
  std::string folder = Data + "/icons/hicolor/scalable/apps";
  if (unlink((folder + "/tessary.svg").c_str()) != 0) return;
  for (int level = 0; level < 3 && rmdir(folder.c_str()) == 0; ++level)
    folder.erase(folder.rfind('/'));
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
  // Appended piece by piece: GCC 12 misjudges the bounds of a chain of
  // string additions.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"";
  xml += kWorkspaceMimeType;
  xml +=
      "\">\n"
      "    <comment>Tessary Workspace</comment>\n"
      "    <glob pattern=\"*.tws\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n";
  return xml;
}

std::string WorkspaceDesktopEntry(const std::string& ExePath, const std::string& IconPath) {
  const auto oneLine = [](const std::string& s) {
    return !s.empty() && s.find_first_of("\r\n") == std::string::npos;
  };
  if (!oneLine(ExePath) || !oneLine(IconPath)) return {};
  // A string value of a desktop entry writes its backslashes doubled.
  std::string icon;
  for (char c : IconPath) {
    if (c == '\\') icon += '\\';
    icon += c;
  }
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
         "Icon=" +
         icon +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n";
}

bool RegisterWorkspaceFileType(const std::string& ExePath) {
  const std::string data = UserDataFolder();
  if (data.empty()) return false;
  const bool mimeChanged =
      WriteWhenDifferent(data + "/mime/packages", "tessary-workspace.xml", WorkspaceMimeXml());
  const std::string iconFolder = data + "/tessary";
  WriteWhenDifferent(iconFolder, "tessary.svg", ApplicationIconSvg());
  RemoveOldIcon(data);
  const bool desktopChanged =
      WriteWhenDifferent(data + "/applications", "tessary.desktop",
                         WorkspaceDesktopEntry(ExePath, iconFolder + "/tessary.svg"));
  if (mimeChanged) UpdateMimeDatabase(data + "/mime");
  return mimeChanged || desktopChanged;
}

}  // namespace tessary
