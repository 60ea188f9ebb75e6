#include "platform/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/EError.h"
#include "platform/TempFiles.h"
#include "platform/TextFileWriter.h"
#include "support/FileSizeLimit.h"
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

// A program that must end at once removes the new files of the replacements
// still under way, whoever writes them, and nothing else: the files they were
// to replace stay as they were, and a replacement put in place stays.
TEST(File, AnExitRemovesOnlyTheReplacementsUnderWay) {
  test::TempDir dir;
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    test::WriteBytes(dir.File(name), std::string("old ") + name);
  TTextFileWriter writer;  // a list being saved
  ASSERT_TRUE(writer.Open(dir.File("a.txt")));
  ASSERT_TRUE(writer.WriteLine(u"half of a list"));
  std::string printing, done, dropped;  // a print, a finished write, a dropped one
  const int printFd = CreateReplacement(dir.File("b.txt"), printing);
  ASSERT_GE(printFd, 0);
  const int doneFd = CreateReplacement(dir.File("c.txt"), done);
  ASSERT_GE(doneFd, 0);
  ASSERT_EQ(::write(doneFd, "new", 3), 3);
  ASSERT_FALSE(CommitReplacement(doneFd, done, dir.File("c.txt")));
  const int droppedFd = CreateReplacement(dir.File("d.txt"), dropped);
  ASSERT_GE(droppedFd, 0);
  DiscardReplacement(droppedFd, dropped);
  ASSERT_EQ(names().size(), 6u);  // the four and the two under way
  RemoveReplacementsInProgress();
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(test::ReadBytes(dir.File("a.txt")), "old a.txt");
  EXPECT_EQ(test::ReadBytes(dir.File("b.txt")), "old b.txt");
  EXPECT_EQ(test::ReadBytes(dir.File("c.txt")), "new");
  ::close(printFd);
  writer.Discard();
  EXPECT_EQ(names().size(), 4u);
}

// A replacement that fails says which step failed and the system's reason,
// and leaves the old file as it was with nothing beside it; so does a text
// file written line by line.
TEST(File, AFailedReplacementNamesItsStepAndTheSystemsReason) {
  struct Case {
    const char* Name;
    std::string File;  // in the folder of the case
    std::function<void(const std::string&)> Prepare;
    TWriteFailure::TStep Step;
    std::string Text;  // after the file's name
  };
  const Case cases[] = {
      {"no folder", "missing/out.txt", [](const std::string&) {}, TWriteFailure::wsCreate,
       "\". No such file or directory"},
      {"a folder in the file's place", "out.txt",
       [](const std::string& f) {
         ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
         test::WriteBytes(f + "/inside", "x");
       },
       TWriteFailure::wsReplace,
       "\". The new file could not take the old one's place: Is a directory."},
      {"the disk full at byte 100", "out.txt",
       [](const std::string& f) { test::WriteBytes(f, "old"); }, TWriteFailure::wsWrite,
       "\". Writing it failed at byte 100: File too large."},
  };
  const std::string data(300000, 'x');
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    for (const bool lines : {false, true}) {
      SCOPED_TRACE(lines ? "line by line" : "whole");
      test::TempDir dir;
      const std::string path = dir.File(k.File);
      k.Prepare(path);
      const bool exists = test::FileExists(path);
      TWriteFailure failure;
      {
        const test::FileSizeLimit limit(k.Step == TWriteFailure::wsWrite ? 100 : RLIM_INFINITY);
        if (lines) {
          TTextFileWriter out;
          if (out.Open(path) && out.WriteLine(std::u16string(data.size(), u'x'))) out.Commit();
          failure = out.Failure();
        } else {
          failure = ReplaceFileContents(path, data);
        }
      }
      EXPECT_EQ(failure.Step, k.Step);
      const bool created = k.Step == TWriteFailure::wsCreate;
      EXPECT_EQ(WriteFailureText(path, failure),
                (created ? "Cannot create file \"" : "Cannot write file \"") + path + k.Text);
      if (exists && k.Step == TWriteFailure::wsWrite) {
        EXPECT_EQ(test::ReadBytes(path), "old");
      }
      std::vector<std::string> left;
      for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        left.push_back(e.path().filename().string());
      EXPECT_EQ(left, exists ? std::vector<std::string>{k.File} : std::vector<std::string>{});
    }
  }
}

// A lock holds the file, not its name: a hard link or a symbolic link to it
// finds it locked. A file this program saves anew stays locked; one it has
// not written yet is locked when it first is.
TEST(FileLock, LocksTheFileByWhatItIsAndKeepsItWhenItIsSavedAnew) {
  test::TempDir dir, other;
  const std::string file = dir.File("w.tws");
  const std::string hardLink = other.File("second name.tws");
  const std::string symLink = other.File("link.tws");
  test::WriteBytes(file, "[GeneralConfiguration]\n");
  ASSERT_EQ(::link(file.c_str(), hardLink.c_str()), 0);
  ASSERT_EQ(::symlink(file.c_str(), symLink.c_str()), 0);

  TFileLock held;
  ASSERT_EQ(held.Lock(file), TFileLock::Locked);
  TFileLock another;
  EXPECT_EQ(another.Lock(hardLink), TFileLock::HeldElsewhere);
  EXPECT_EQ(another.Lock(symLink), TFileLock::HeldElsewhere);
  EXPECT_TRUE(held.Holds(hardLink));
  EXPECT_TRUE(held.Holds(symLink));

  // Saved anew (a new file renamed over it): the new file is held, and the
  // old one, left under the second name only, is free.
  ASSERT_TRUE(WriteFileAtomically(file, "[GeneralConfiguration]\nnew=1\n"));
  EXPECT_TRUE(held.Holds(file));
  EXPECT_FALSE(held.Holds(hardLink));
  EXPECT_EQ(another.Lock(file), TFileLock::HeldElsewhere);
  EXPECT_EQ(another.Lock(hardLink), TFileLock::Locked);
  another.Unlock();
  // Moved into another lock, it stays held across the next save as well.
  TFileLock moved = std::move(held);
  ASSERT_TRUE(WriteFileAtomically(file, "[GeneralConfiguration]\nnewer=1\n"));
  EXPECT_EQ(another.Lock(file), TFileLock::HeldElsewhere);
  moved.Unlock();
  EXPECT_EQ(another.Lock(file), TFileLock::Locked);
  another.Unlock();

  // A file not there yet: held from the moment it is written.
  const std::string later = dir.File("later.tws");
  TFileLock awaiting;
  awaiting.Await(later);
  EXPECT_TRUE(awaiting.Holds(later));
  ASSERT_TRUE(WriteFileAtomically(later, "x"));
  EXPECT_EQ(another.Lock(later), TFileLock::HeldElsewhere);

  // What cannot be locked says why.
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
  const struct {
    std::string Path;
    int Error;
  } refused[] = {{dir.File("gone"), ENOENT}, {other.Path(), EISDIR}, {dir.File("pipe"), ESPIPE}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.Path);
    EXPECT_EQ(another.Lock(r.Path), TFileLock::NoLock);
    EXPECT_EQ(another.Error(), r.Error);
  }
}

// A folder is locked by what it is: through a link to it, or a link to a
// link, it is the same folder. A lock shared within the program keeps it
// held while either share holds it.
TEST(FileLock, FoldersAreLockedByWhatTheyAreThroughAnyLink) {
  test::TempDir dir;
  const std::string folder = dir.File("w");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(folder.c_str(), dir.File("x").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("x").c_str(), dir.File("y").c_str()), 0);
  test::WriteBytes(dir.File("file"), "x");

  TFileLock held;
  ASSERT_EQ(held.LockFolder(dir.File("x")), TFileLock::Locked);
  EXPECT_TRUE(held.Holds(folder));
  TFileLock another;
  for (const std::string& name : {folder, dir.File("x"), dir.File("y"), folder + "/."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(another.LockFolder(name), TFileLock::HeldElsewhere);
  }
  TFileLock shared = held.Share();
  EXPECT_TRUE(shared.Holds(dir.File("y")));
  held.Unlock();
  EXPECT_EQ(another.LockFolder(folder), TFileLock::HeldElsewhere);
  shared.Unlock();
  EXPECT_EQ(another.LockFolder(dir.File("y")), TFileLock::Locked);
  another.Unlock();

  // Anything but a folder is no folder to lock.
  EXPECT_EQ(another.LockFolder(dir.File("file")), TFileLock::NoLock);
  EXPECT_EQ(another.Error(), ENOTDIR);
  EXPECT_EQ(another.LockFolder(dir.File("gone")), TFileLock::NoLock);
  EXPECT_EQ(another.Error(), ENOENT);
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
// An existing file opened without following a link is opened only when it
// is a regular file: a pipe, folder or device is refused at once, and a pipe
// with no writer is never waited for.
TEST(File, OpeningWithoutFollowingTakesOnlyRegularFilesAndNeverWaits) {
  test::TempDir dir;
  test::WriteBytes(dir.File("text"), "hello");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
  const struct {
    std::string Path;
    int Error;  // 0: opens
  } cases[] = {{dir.File("text"), 0},
               {dir.File("fifo"), ESPIPE},
               {dir.File("folder"), EISDIR},
               {"/dev/null", ENODEV}};
  for (const auto& c : cases) {
    for (const bool write : {false, true}) {
      SCOPED_TRACE(c.Path + (write ? " to write" : " to read"));
      File f;
      bool opened = false;
      EXPECT_TRUE(test::EndsWithin(5.0, [&] { opened = f.OpenNoFollow(c.Path, write); },
                                   {dir.File("fifo")}))
          << "waited";
      EXPECT_EQ(opened, c.Error == 0);
      EXPECT_EQ(f.IsOpen(), c.Error == 0);
      // The folder cannot be opened to write at all; its own error says so.
      if (c.Error != 0) {
        EXPECT_EQ(f.Error(), c.Error);
      }
      if (opened) {
        char buf[5];
        EXPECT_EQ(f.ReadAt(0, buf, sizeof buf), 5);
      }
    }
  }
}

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

// The clean-up takes only what a run makes in its folder: its lock and its
// index, tree and cache files. Anything else (a note someone left, a folder,
// a link under one of the run's names) stays, and keeps the folder.
TEST(TempFiles, CleanUpRemovesOnlyTheFilesARunMakes) {
  test::TempDir dir;
  test::TempDir elsewhere;
  test::WriteBytes(elsewhere.File("target"), "x");
  struct Case {
    const char* Name;
    std::vector<std::string> Ours;    // files a run makes
    std::vector<std::string> Others;  // anything else, made by Make
    std::function<void(const std::string&)> Make;
    bool Lock;  // a free lock file is there
  };
  const Case cases[] = {
      {"only a run's files, lock gone",
       {"PGXa1b2c3", "SQXzZ0099", "CTabcdef", "FSTq1w2e3"},
       {},
       [](const std::string&) {},
       false},
      {"only a run's files, lock free", {"PGXa1b2c3"}, {}, [](const std::string&) {}, true},
      {"a note beside them",
       {"PGXa1b2c3", "SQXa1b2c3"},
       {"notes.txt"},
       [](const std::string& f) { test::WriteBytes(f + "/notes.txt", "mine"); },
       false},
      {"names that are nearly a run's",
       {"CTabcdef"},
       {"PGXabc", "SQXa1b2c3d", "pgxa1b2c3", "PGXa1b.c3"},
       [](const std::string& f) {
         for (const char* n : {"PGXabc", "SQXa1b2c3d", "pgxa1b2c3", "PGXa1b.c3"})
           test::WriteBytes(f + "/" + n, "x");
       },
       true},
      {"a folder and a link under a run's names",
       {},
       {"PGXfolder", "SQXlink00"},
       [&](const std::string& f) {
         ASSERT_EQ(::mkdir((f + "/PGXfolder").c_str(), 0700), 0);
         ASSERT_EQ(::symlink(elsewhere.File("target").c_str(), (f + "/SQXlink00").c_str()), 0);
       },
       false},
  };
  int i = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string folder = dir.Path() + kRunFolderPrefix + "case" + std::to_string(i++);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const std::string& name : k.Ours) test::WriteBytes(folder + "/" + name, "data");
    if (k.Lock) test::WriteBytes(folder + "/lock", "");
    k.Make(folder);
    EXPECT_EQ(RemoveStaleTempFolders(dir.Path()), k.Others.empty() ? 1 : 0);
    for (const std::string& name : k.Ours)
      EXPECT_FALSE(test::FileExists(folder + "/" + name)) << name;
    for (const std::string& name : k.Others)
      EXPECT_TRUE(test::FileExists(folder + "/" + name)) << name;
    EXPECT_EQ(IsFolder(folder), !k.Others.empty());
  }
  EXPECT_EQ(test::ReadBytes(elsewhere.File("target")), "x");
  // A file of a run is always one the clean-up knows.
  File f;
  EXPECT_THROW(CreateRunTempFile("XYZ", f), EError);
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
