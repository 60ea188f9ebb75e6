// The workspace file type for the desktop: written once, left alone while it
// is the same, the MIME database updated only after a change, and the program
// path quoted so that no character of it can become part of a command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <string>

#include "app/FileTypeRegistration.h"
#include "app/Workspace.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

struct FileId {
  ino_t inode = 0;
  bool exists = false;
  bool operator==(const FileId&) const = default;
};

FileId Id(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, true};
}

// Lines of the recording stand-in for update-mime-database: one per run.
std::string Runs(const test::TempDir& dir) {
  return test::FileExists(dir.File("runs")) ? test::ReadBytes(dir.File("runs")) : "";
}

class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest()
      : data_("XDG_DATA_HOME", (dir_.Path() + "data").c_str()),
        path_("PATH", (dir_.Path() + "bin").c_str()) {
    mkdir(dir_.File("bin").c_str(), 0700);
    test::WriteBytes(dir_.File("bin/update-mime-database"),
                     "#!/bin/sh\necho \"$@\" >> '" + dir_.File("runs") + "'\n");
    chmod(dir_.File("bin/update-mime-database").c_str(), 0700);
  }
  std::string Mime() const { return dir_.File("data/mime/packages/tessary-workspace.xml"); }
  std::string Desktop() const { return dir_.File("data/applications/tessary.desktop"); }
  std::string Icon() const { return dir_.File("data/tessary/tessary.svg"); }

  test::TempDir dir_;
  test::ScopedEnv data_, path_;
};

TEST_F(RegistrationTest, WrittenOnceAndRewrittenOnlyWhenDifferent) {
  EXPECT_TRUE(RegisterWorkspaceFileType("/opt/tessary/tessary"));
  EXPECT_EQ(test::ReadBytes(Mime()), WorkspaceMimeXml());
  EXPECT_NE(test::ReadBytes(Mime()).find("<glob pattern=\"*.tws\"/>"), std::string::npos);
  EXPECT_NE(test::ReadBytes(Desktop()).find("MimeType=application/x-tessary-workspace;\n"),
            std::string::npos);
  EXPECT_EQ(Runs(dir_), dir_.File("data/mime") + "\n");

  // The next start finds every file as it should be and writes none.
  const FileId mime = Id(Mime()), desktop = Id(Desktop()), icon = Id(Icon());
  ASSERT_TRUE(icon.exists);
  EXPECT_FALSE(RegisterWorkspaceFileType("/opt/tessary/tessary"));
  EXPECT_EQ(Id(Mime()), mime);
  EXPECT_EQ(Id(Desktop()), desktop);
  EXPECT_EQ(Id(Icon()), icon);
  EXPECT_EQ(Runs(dir_), dir_.File("data/mime") + "\n");

  // The program moved: only the desktop entry changes, the MIME database
  // needs no update.
  EXPECT_TRUE(RegisterWorkspaceFileType("/usr/bin/tessary"));
  EXPECT_EQ(Id(Mime()), mime);
  EXPECT_EQ(Id(Icon()), icon);
  EXPECT_NE(test::ReadBytes(Desktop()).find("Exec=\"/usr/bin/tessary\" %f\n"), std::string::npos);
  EXPECT_EQ(Runs(dir_), dir_.File("data/mime") + "\n");

  // A changed MIME file is put back.
  test::WriteBytes(Mime(), "changed");
  EXPECT_TRUE(RegisterWorkspaceFileType("/usr/bin/tessary"));
  EXPECT_EQ(test::ReadBytes(Mime()), WorkspaceMimeXml());
  EXPECT_EQ(Runs(dir_), dir_.File("data/mime") + "\n" + dir_.File("data/mime") + "\n");
}

TEST_F(RegistrationTest, FailuresAreIgnored) {
  // The data folder is a file: nothing can be written, nothing breaks.
  test::WriteBytes(dir_.File("data"), "not a folder");
  EXPECT_FALSE(RegisterWorkspaceFileType("/usr/bin/tessary"));
  // No update program on the PATH.
  test::ScopedEnv data("XDG_DATA_HOME", (dir_.Path() + "other").c_str());
  test::ScopedEnv path("PATH", (dir_.Path() + "nowhere").c_str());
  EXPECT_TRUE(RegisterWorkspaceFileType("/usr/bin/tessary"));
  EXPECT_TRUE(test::FileExists(dir_.File("other/mime/packages/tessary-workspace.xml")));
  // A relative data folder is no data folder; HOME is used instead.
  test::ScopedEnv relative("XDG_DATA_HOME", "relative");
  test::ScopedEnv home("HOME", (dir_.Path() + "home").c_str());
  EXPECT_EQ(UserDataFolder(), dir_.File("home/.local/share"));
}

// The icon goes with the desktop entry, which names its file, and is every
// window's icon, child windows of the main window included. It stays out of
// the user's icon themes: an icon left there by an earlier version is taken
// away, with the folders that held nothing else.
TEST_F(RegistrationTest, TheIconIsInstalledAndShownOnEveryWindow) {
  const std::string themes = dir_.File("data/icons/hicolor");
  ASSERT_TRUE(MakeFolders(themes + "/scalable/apps") && MakeFolders(themes + "/48x48/apps"));
  test::WriteBytes(themes + "/scalable/apps/tessary.svg", "<svg/>");
  test::WriteBytes(themes + "/48x48/apps/other.png", "png");

  EXPECT_TRUE(RegisterWorkspaceFileType("/usr/bin/tessary"));
  const std::string icon = Icon();
  ASSERT_TRUE(test::FileExists(icon));
  EXPECT_EQ(test::ReadBytes(icon), ApplicationIconSvg());
  EXPECT_NE(ApplicationIconSvg().find("<svg"), std::string::npos);
  EXPECT_NE(test::ReadBytes(Desktop()).find("\nIcon=" + icon + "\n"), std::string::npos);
  EXPECT_FALSE(test::FileExists(themes + "/scalable"));
  EXPECT_EQ(test::ReadBytes(themes + "/48x48/apps/other.png"), "png");

  InstallApplicationIcon();
  QMdiArea area;
  QMdiSubWindow* child = area.addSubWindow(new QWidget);
  for (const QIcon& shown : {QApplication::windowIcon(), child->windowIcon()}) {
    ASSERT_FALSE(shown.isNull());
    const QImage image = shown.pixmap(64, 64).toImage();
    ASSERT_FALSE(image.isNull());
    // The dark blue frame of the drawing, not a default icon.
    EXPECT_EQ(image.pixelColor(image.width() / 10, image.height() / 2).name(), "#1f4e79");
  }
  QApplication::setWindowIcon(QIcon());
}

TEST(DesktopEntry, ProgramPathIsQuoted) {
  struct Case {
    const char* exe;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/tessary", "Exec=\"/usr/bin/tessary\" %f\n"},
      {"/opt/my apps/tessary", "Exec=\"/opt/my apps/tessary\" %f\n"},
      {"/opt/a\"b/$HOME`x`/t", "Exec=\"/opt/a\\\\\"b/\\\\$HOME\\\\`x\\\\`/t\" %f\n"},
      {"/opt/100%/a\\b", "Exec=\"/opt/100%%/a\\\\\\\\b\" %f\n"},
  };
  for (const Case& c : cases)
    EXPECT_NE(WorkspaceDesktopEntry(c.exe, "/i.svg").find(c.exec), std::string::npos)
        << c.exe << "\n"
        << WorkspaceDesktopEntry(c.exe, "/i.svg");
  EXPECT_NE(WorkspaceDesktopEntry("/t", "/my\\icons/t.svg").find("\nIcon=/my\\\\icons/t.svg\n"),
            std::string::npos);
  for (const auto& [exe, icon] : {std::pair{"/opt/a\nExec=evil", "/i.svg"}, {"", "/i.svg"},
                                  {"/t", "/i\nExec=evil"}, {"/t", ""}})
    EXPECT_EQ(WorkspaceDesktopEntry(exe, icon), "") << exe << " " << icon;
}

}  // namespace
}  // namespace tessary
