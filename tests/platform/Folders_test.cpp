/*
 * Tests for the folder helpers: finding the program, config and cache folders, making folders,
 * removing a tree by a name filter, copying and moving files, and raising the open-file limit.
 * Each test works inside its own TempDir. Config and cache lookups are driven by environment
 * variables set through ScopedEnv. The tree, copy and move tests check both the files expected to
 * change and those that must stay as they were.
 */
#include "platform/Folders.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/ScopedEnv.h"
#include "support/TestFiles.h"

namespace tessary::platform {
namespace {

using test::FileExists;
using test::ReadBytes;
using test::ScopedEnv;
using test::TempDir;
using test::WriteBytes;

// Uses lstat, so a link reports its own mode rather than its target's. The mask keeps the
// permission bits plus setuid, setgid and sticky. A missing path gives 0, which never equals an
// expected mode such as 0700.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Uses lstat, so a symbolic link to a folder does not count as a folder here.
bool IsFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Folders, ProgramFolderHoldsTheRunningProgram) {
  std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  // An absolute folder ending in a slash lets a file name be appended directly, as the next check
  // does with the test program's own name.
  EXPECT_EQ(folder.front(), '/');
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(FileExists(folder + "test_platform"));
}

TEST(Folders, ConfigAndCacheFoldersFollowXdgAndArePrivate) {
  TempDir dir;
  {
    ScopedEnv config("XDG_CONFIG_HOME", (dir.Path() + "conf").c_str());
    ScopedEnv cache("XDG_CACHE_HOME", (dir.Path() + "cache").c_str());
    // The config base is made beforehand but the cache base is not, so one call covers an existing
    // base and the other a missing one.
    ASSERT_TRUE(MakeFolder(dir.Path() + "conf"));
    EXPECT_EQ(ConfigFolder(), dir.Path() + "conf/tessary/");
    EXPECT_EQ(ModeOf(dir.Path() + "conf/tessary"), 0700u);
    // The base folder need not exist yet: it is made as well.
    EXPECT_EQ(CacheFolder(), dir.Path() + "cache/tessary/");
    EXPECT_TRUE(IsFolder(dir.Path() + "cache/tessary"));
  }
  {
    // Unset or relative values fall back to the home folder.
    ScopedEnv home("HOME", dir.Path().c_str());
    // A null value unsets the variable. The relative cache value is not used, and both lookups
    // fall back to HOME.
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(ConfigFolder(), dir.Path() + ".config/tessary/");
    EXPECT_EQ(CacheFolder(), dir.Path() + ".cache/tessary/");
    EXPECT_TRUE(IsFolder(dir.Path() + ".cache/tessary"));
  }
}

TEST(Folders, MakeFolderRefusesALinkToAFolder) {
  TempDir dir;
  ASSERT_TRUE(MakeFolder(dir.File("real")));
  // Making a folder that already exists counts as success.
  EXPECT_TRUE(MakeFolder(dir.File("real")));  // already there
  ASSERT_EQ(::symlink(dir.File("real").c_str(), dir.File("link").c_str()), 0);
  // The link is refused even though it points to a real folder.
  EXPECT_FALSE(MakeFolder(dir.File("link")));
  WriteBytes(dir.File("file"), "x");
  EXPECT_FALSE(MakeFolder(dir.File("file")));
  EXPECT_TRUE(IsWritableFolder(dir.File("real")));
  EXPECT_FALSE(IsWritableFolder(dir.File("file")));
  EXPECT_FALSE(IsWritableFolder(dir.File("missing")));
}

TEST(RemoveFolderTree, NeverFollowsSymbolicLinks) {
  TempDir dir;
  // Outside: a folder and a file that links inside the tree point to.
  ASSERT_TRUE(MakeFolder(dir.File("outside")));
  WriteBytes(dir.File("outside/keep.txt"), "keep");
  WriteBytes(dir.File("outside.txt"), "keep");
  const std::string tree = dir.File("tree");
  ASSERT_TRUE(MakeFolder(tree));
  ASSERT_TRUE(MakeFolder(tree + "/sub"));
  WriteBytes(tree + "/a.txt", "a");
  WriteBytes(tree + "/.hidden", "h");
  WriteBytes(tree + "/sub/b.txt", "b");
  ASSERT_EQ(::symlink(dir.File("outside").c_str(), (tree + "/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("outside.txt").c_str(), (tree + "/sub/filelink").c_str()), 0);

  // A filter answering true for every name selects everything, including the hidden file and both
  // links.
  RemoveFolderTree(tree, [](std::string_view) { return true; });
  EXPECT_FALSE(FileExists(tree));
  EXPECT_EQ(ReadBytes(dir.File("outside/keep.txt")), "keep");
  EXPECT_EQ(ReadBytes(dir.File("outside.txt")), "keep");
}

TEST(RemoveFolderTree, ALinkAsTheFolderItselfIsLeftAlone) {
  TempDir dir;
  ASSERT_TRUE(MakeFolder(dir.File("outside")));
  WriteBytes(dir.File("outside/keep.txt"), "keep");
  ASSERT_EQ(::symlink(dir.File("outside").c_str(), dir.File("link").c_str()), 0);
  // The trailing slash would make path lookup go through the link, yet the folder behind it keeps
  // its file.
  RemoveFolderTree(dir.File("link/"), [](std::string_view) { return true; });
  EXPECT_EQ(ReadBytes(dir.File("outside/keep.txt")), "keep");
}

TEST(RemoveFolderTree, SubfoldersNotChosenStay) {
  TempDir dir;
  const std::string tree = dir.File("tree");
  ASSERT_TRUE(MakeFolder(tree));
  ASSERT_TRUE(MakeFolder(tree + "/keep.d"));
  WriteBytes(tree + "/keep.d/x", "x");
  WriteBytes(tree + "/y", "y");
  // Names with a dot are not chosen. The file x inside keep.d has no dot but still stays, so an
  // unchosen subfolder is not entered.
  RemoveFolderTree(tree, [](std::string_view name) { return name.find('.') == name.npos; });
  EXPECT_TRUE(FileExists(tree + "/keep.d/x"));
  EXPECT_FALSE(FileExists(tree + "/y"));
  EXPECT_TRUE(IsFolder(tree));  // not empty, so it stays
  // A missing tree is simply nothing to remove, and the call must return without effect.
  RemoveFolderTree(dir.File("missing"), [](std::string_view) { return true; });
}

TEST(MoveAndCopy, ReplaceTheTargetAndKeepTheSourceOnFailure) {
  TempDir dir;
  WriteBytes(dir.File("a"), "alpha");
  WriteBytes(dir.File("b"), "old");
  ASSERT_TRUE(CopyFile(dir.File("a"), dir.File("b")));
  EXPECT_EQ(ReadBytes(dir.File("b")), "alpha");
  EXPECT_EQ(ReadBytes(dir.File("a")), "alpha");

  WriteBytes(dir.File("c"), "old");
  ASSERT_TRUE(MoveFile(dir.File("a"), dir.File("c")));
  EXPECT_EQ(ReadBytes(dir.File("c")), "alpha");
  EXPECT_FALSE(FileExists(dir.File("a")));

  // Onto itself, also through another spelling of the name: nothing is lost.
  ASSERT_TRUE(CopyFile(dir.File("c"), dir.Path() + "./c"));
  ASSERT_TRUE(MoveFile(dir.File("c"), dir.Path() + "./c"));
  EXPECT_EQ(ReadBytes(dir.File("c")), "alpha");

  // Failures say so and leave no stray file.
  EXPECT_FALSE(CopyFile(dir.File("missing"), dir.File("d")));
  EXPECT_FALSE(MoveFile(dir.File("missing"), dir.File("d")));
  EXPECT_FALSE(CopyFile(dir.File("c"), dir.File("nofolder/d")));
  // A folder as the source is refused.
  EXPECT_FALSE(CopyFile(dir.Path(), dir.File("d")));  // a folder is not copied
  // None of the four failed calls left a file named d behind.
  EXPECT_FALSE(FileExists(dir.File("d")));
  EXPECT_EQ(ReadBytes(dir.File("c")), "alpha");
}

TEST(MoveAndCopy, MoveAcrossFileSystemsCopiesAndRemoves) {
  // /dev/shm is a tmpfs apart from the temporary folder on most systems.
  struct stat shm, tmp;
  TempDir dir;
  // The test is skipped unless /dev/shm exists, lies on another device and is writable.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.Path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system to move across";
  // The process id keeps names of parallel runs apart on the shared tmpfs.
  std::string target = "/dev/shm/tessary-move-" + std::to_string(::getpid());
  std::string big(300000, 'x');  // more than one copy buffer
  // A single different byte deep in the data catches a chunk copied to the wrong place.
  big[123457] = 'y';
  WriteBytes(dir.File("src"), big);
  ::chmod(dir.File("src").c_str(), 0640);
  ASSERT_TRUE(MoveFile(dir.File("src"), target));
  EXPECT_FALSE(FileExists(dir.File("src")));
  EXPECT_EQ(ReadBytes(target), big);
  // The 0640 mode set on the source must survive the copy between file systems.
  EXPECT_EQ(ModeOf(target), 0640u);
  ::unlink(target.c_str());
}

TEST(OpenFileLimit, SoftLimitRisesToTheHardLimit) {
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "unlimited hard limit";
  struct rlimit lowered = before;
  // The soft limit is lowered to 64, or to the hard limit if that is smaller, so the raise is
  // observable.
  lowered.rlim_cur = before.rlim_max > 64 ? 64 : before.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  RaiseOpenFileLimit();
  struct rlimit after;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

}  // namespace
}  // namespace tessary::platform
