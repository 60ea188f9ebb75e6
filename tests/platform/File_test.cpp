#include "platform/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/EError.h"
#include "platform/TempFiles.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"

namespace tessary::platform {
namespace {

TEST(File, PositionedWritesAndReadsPastFourGigabytes) {
  test::TempDir dir;
  File f;
  ASSERT_TRUE(f.Open(dir.File("big"), OpenMode::Create));
  // A sparse file: the offset must survive the trip through 64 bits.
  const int64_t far = (int64_t{1} << 32) + 7;
  ASSERT_EQ(f.WriteAt(far, "abc", 3), 3);
  EXPECT_EQ(f.Size(), far + 3);
  char buf[8] = {};
  EXPECT_EQ(f.ReadAt(far + 1, buf, sizeof buf), 2);  // short only at the end
  EXPECT_EQ(std::string(buf, 2), "bc");
  EXPECT_EQ(f.ReadAt(far + 3, buf, 4), 0);
}

TEST(File, FailuresAreReportedNotThrown) {
  test::TempDir dir;
  File f;
  EXPECT_FALSE(f.Open(dir.File("missing"), OpenMode::Read));
  EXPECT_NE(f.Error(), 0);
  char c;
  EXPECT_EQ(f.ReadAt(0, &c, 1), -1);
  EXPECT_EQ(f.WriteAt(0, &c, 1), -1);
  EXPECT_EQ(f.Size(), -1);
}

TEST(File, AtomicWriteReplacesOrKeepsTheOldFile) {
  test::TempDir dir;
  const std::string path = dir.File("settings.ini");
  test::WriteBytes(path, "old");
  ASSERT_TRUE(WriteFileAtomically(path, "new contents"));
  EXPECT_EQ(test::ReadBytes(path), "new contents");
  // A folder that cannot be written: the write fails and the old file stays.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0500), 0);
  if (::geteuid() != 0) {  // root writes anyway
    EXPECT_FALSE(WriteFileAtomically(path, "lost"));
    EXPECT_EQ(test::ReadBytes(path), "new contents");
  }
  ::chmod(dir.Path().c_str(), 0700);
  EXPECT_FALSE(WriteFileAtomically(dir.File("no/such/folder"), "x"));
}

TEST(TempFiles, PrivateAndUnique) {
  test::TempDir dir;
  std::string a = CreateTempFile(dir.Path(), "SQX");
  std::string b = CreateTempFile(dir.Path(), "SQX");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(dir.Path() + "SQX", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THROW(CreateTempFile(dir.File("missing/"), "PGX"), EError);
}

// Names from outside: only a regular file is opened or read, never by an
// open that could block (a pipe without a writer), and never beyond a bound.
TEST(File, OutsideFilesOpenOnlyWhenRegular) {
  test::TempDir dir;
  test::WriteBytes(dir.File("text"), "hello");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.File("text").c_str(), dir.File("link").c_str()), 0);
  struct Case {
    std::string path;
    int64_t max;
    OutsideFile result;
    std::string kind;
    std::string bytes;
  };
  const Case cases[] = {
      {dir.File("text"), 100, OutsideFile::Regular, "", "hello"},
      {dir.File("link"), 100, OutsideFile::Regular, "", "hello"},  // a link to a file is the file
      {dir.File("text"), 5, OutsideFile::Regular, "", "hello"},
      {dir.File("text"), 4, OutsideFile::TooLarge, "", ""},
      {dir.File("fifo"), 100, OutsideFile::NotRegular, "a pipe", ""},
      {dir.File("folder"), 100, OutsideFile::NotRegular, "a folder", ""},
      {"/dev/null", 100, OutsideFile::NotRegular, "a device", ""},
      {dir.File("missing"), 100, OutsideFile::Missing, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes = "old";
    EXPECT_EQ(ReadOutsideFile(c.path, bytes, c.max), c.result);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(FileKindText(c.path), c.kind);
    File f;
    const OutsideFile opened = OpenOutsideFile(f, c.path);
    EXPECT_EQ(f.IsOpen(), opened == OutsideFile::Regular);
    if (c.result != OutsideFile::TooLarge) {
      EXPECT_EQ(opened, c.result);
    }
  }
}

// Creating and opening never goes through a symbolic link: the file a link
// points to keeps its bytes, and one that is missing is not made.
TEST(File, CreationAndOpeningNeverFollowALink) {
  test::TempDir dir;
  const std::string victim = dir.File("victim"), gone = dir.File("gone");
  const std::string link = dir.File("link"), dangling = dir.File("dangling");
  test::WriteBytes(victim, "keep");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(gone.c_str(), dangling.c_str()), 0);
  struct Case {
    const char* what;
    std::function<bool(File&)> open;
    int error;  // 0: opens
  };
  const std::vector<Case> cases = {
      {"create over a link", [&](File& f) { return f.CreateExclusive(link); }, EEXIST},
      {"create over a link to nothing", [&](File& f) { return f.CreateExclusive(dangling); },
       EEXIST},
      {"create over a file", [&](File& f) { return f.CreateExclusive(victim); }, EEXIST},
      {"open a link", [&](File& f) { return f.OpenNoFollow(link, true); }, ELOOP},
      {"open a link for reading", [&](File& f) { return f.OpenNoFollow(link, false); }, ELOOP},
      {"open the file itself (control)", [&](File& f) { return f.OpenNoFollow(victim, false); }, 0},
      {"create a new name (control)", [&](File& f) { return f.CreateExclusive(dir.File("new")); },
       0},
  };
  for (const Case& c : cases) {
    File f;
    EXPECT_EQ(c.open(f), c.error == 0) << c.what;
    if (c.error != 0) {
      EXPECT_EQ(f.Error(), c.error) << c.what;
    } else {
      EXPECT_TRUE(f.IsRegularFile()) << c.what;
    }
  }
  EXPECT_EQ(test::ReadBytes(victim), "keep");
  EXPECT_FALSE(test::FileExists(gone));
  struct stat st;
  ASSERT_EQ(::stat(dir.File("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file stays the one mkstemp made: a link put in its name's place later
// is not written through.
TEST(TempFiles, TheCreatedFileIsUsedOnItsOwnDescriptor) {
  test::TempDir dir;
  const std::string victim = dir.File("victim");
  test::WriteBytes(victim, "keep");
  File f;
  const std::string path = CreateTempFile(dir.Path(), "FST", f);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Path(), path);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_EQ(f.WriteAt(0, "new bytes", 9), 9);
  char back[9];
  ASSERT_EQ(f.ReadAt(0, back, 9), 9);
  EXPECT_EQ(std::string(back, 9), "new bytes");
  EXPECT_EQ(test::ReadBytes(victim), "keep");
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The temporary files of a run lie in its own locked folder; the next start
// removes the folders of runs that are gone and nothing else.
TEST(TempFiles, FoldersOfRunsThatAreGoneAreRemoved) {
  test::TempDir dir;
  test::ScopedEnv tmp("TMPDIR", dir.Path().c_str());
  // This run's folder, made on first use; its files go there.
  File own;
  const std::string ownFile = CreateRunTempFile("PGX", own);
  const std::string ownFolder = RunTempFolder();
  EXPECT_EQ(ownFolder.rfind(dir.Path() + kRunFolderPrefix, 0), 0u) << ownFolder;
  EXPECT_EQ(ownFile.rfind(ownFolder + "PGX", 0), 0u) << ownFile;
  struct stat st;
  ASSERT_EQ(::stat(ownFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A run killed while its files were open.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int lock = -1;
    const std::string folder = MakeRunFolder(dir.Path(), lock);
    File f;
    CreateTempFile(folder, "SQX", f);
    f.WriteAt(0, "data", 4);
    (void)!::write(pipeFds[1], folder.data(), folder.size());
    ::raise(SIGKILL);
  }
  ::close(pipeFds[1]);
  char buf[512];
  const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GT(n, 0);
  const std::string killed(buf, static_cast<size_t>(n));
  ASSERT_TRUE(IsFolder(killed));

  // A run of another process that is still going: its lock is held.
  int liveLock = -1;
  const std::string live = MakeRunFolder(dir.Path(), liveLock);
  // A run that ended with files left: its lock file is free.
  int endedLock = -1;
  const std::string ended = MakeRunFolder(dir.Path(), endedLock);
  test::WriteBytes(ended + "CTabcdef", "tree");
  ::close(endedLock);
  // Look-alikes that are no run folders of ours: a link to a folder with
  // files, and a folder of another name.
  test::TempDir elsewhere;
  test::WriteBytes(elsewhere.File("precious"), "x");
  const std::string link = dir.Path() + kRunFolderPrefix + "link";
  ASSERT_EQ(::symlink(elsewhere.Path().c_str(), link.c_str()), 0);
  const std::string other = dir.File("tessary-other");
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);

  EXPECT_EQ(RemoveStaleTempFolders(), 2);
  EXPECT_FALSE(IsFolder(killed));
  EXPECT_FALSE(IsFolder(ended));
  EXPECT_TRUE(IsFolder(live));
  EXPECT_TRUE(IsFolder(ownFolder));
  EXPECT_TRUE(test::FileExists(ownFile));
  EXPECT_TRUE(test::FileExists(elsewhere.File("precious")));
  EXPECT_TRUE(IsFolder(other));
  struct stat linkSt;
  EXPECT_EQ(::lstat(link.c_str(), &linkSt), 0);
  ::close(liveLock);
  EXPECT_EQ(RemoveStaleTempFolders(), 1);  // now that its run is gone
  EXPECT_TRUE(IsFolder(ownFolder));
}

// A run folder whose lock is not a file the program made (a pipe, a folder,
// a link planted under its name) is left alone, and the clean-up at start
// never waits on it.
TEST(TempFiles, PlantedLocksHoldNothingUpAndRemoveNothing) {
  test::TempDir dir;
  test::TempDir elsewhere;
  test::WriteBytes(elsewhere.File("lock"), "");
  struct Case {
    const char* name;
    std::function<int(const std::string&)> plant;  // answers 0 when planted
  };
  const Case cases[] = {
      {"pipe", [](const std::string& lock) { return ::mkfifo(lock.c_str(), 0600); }},
      {"folder", [](const std::string& lock) { return ::mkdir(lock.c_str(), 0700); }},
      {"link to a free lock",
       [&](const std::string& lock) {
         return ::symlink(elsewhere.File("lock").c_str(), lock.c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.Path() + kRunFolderPrefix + c.name[0] + "planted";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    test::WriteBytes(folder + "/PGXkeep", "kept");
    const std::string lock = folder + "/lock";
    ASSERT_EQ(c.plant(lock), 0);
    auto cleanUp =
        std::async(std::launch::async, [&] { return RemoveStaleTempFolders(dir.Path()); });
    if (cleanUp.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the waiting open go, so that the test ends.
      const int writer = ::open(lock.c_str(), O_WRONLY | O_NONBLOCK);
      cleanUp.wait();
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the clean-up waited on the planted lock";
    }
    EXPECT_EQ(cleanUp.get(), 0);
    EXPECT_TRUE(test::FileExists(folder + "/PGXkeep"));
  }
}

}  // namespace
}  // namespace tessary::platform
