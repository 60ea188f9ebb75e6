#include "platform/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/EError.h"

namespace tessary::platform {

namespace {

constexpr const char* kNewFolderPrefix = "tessary-new-";
constexpr const char* kLockName = "lock";

std::string FolderWithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

[[noreturn]] void RaiseCreate(const std::string& dir, int err) {
  throw EError("Unable to create a temporary file in " + dir + ": " + std::strerror(err));
}

// The run folders this process made, by parent folder. At the end of the
// process an emptied folder goes; one that still holds files stays for the
// next start, which finds its lock free.
struct TRunFolders {
  std::mutex Lock;
  std::map<std::string, std::pair<std::string, int>> ByParent;

  ~TRunFolders() {
    for (auto& [parent, run] : ByParent) {
      const auto& [folder, fd] = run;
      std::error_code ec;
      bool onlyLock = true;
      for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        if (e.path().filename() != kLockName) onlyLock = false;
      }
      if (!ec && onlyLock) {
        ::unlink((folder + kLockName).c_str());
        ::rmdir(folder.c_str());
      }
      ::close(fd);
    }
  }
};

TRunFolders& RunFolders() {
  static TRunFolders folders;
  return folders;
}

}  // namespace

std::string TempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env && *env) ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix, File& AFile) {
  const std::string dir = FolderWithSlash(folder.empty() ? TempFolder() : folder);
  std::string path = dir + prefix + "XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) RaiseCreate(dir, errno);
  AFile.Adopt(fd, path);
  return path;
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
  File file;
  return CreateTempFile(folder, prefix, file);
}

std::string MakeRunFolder(const std::string& AParent, int& ALockFd) {
  const std::string parent = FolderWithSlash(AParent);
  std::string made = parent + kNewFolderPrefix + "XXXXXX";
  if (!::mkdtemp(made.data())) RaiseCreate(parent, errno);
  const std::string lock = made + "/" + kLockName;
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) err = errno;
  // Only a locked folder takes the name that the clean-up looks at.
  const std::string run = parent + kRunFolderPrefix + made.substr(made.size() - 6);
  if (err == 0 &&
      ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, run.c_str(), RENAME_NOREPLACE) != 0) {
    err = errno;
  }
  if (err != 0) {
    if (fd >= 0) ::close(fd);
    ::unlink(lock.c_str());
    ::rmdir(made.c_str());
    RaiseCreate(parent, err);
  }
  ALockFd = fd;
  return run + "/";
}

std::string RunTempFolder() {
  const std::string parent = TempFolder();
  TRunFolders& folders = RunFolders();
  std::lock_guard<std::mutex> guard(folders.Lock);
  auto it = folders.ByParent.find(parent);
  if (it != folders.ByParent.end()) {
    // A folder removed from outside while the program runs is made anew.
    struct stat st;
    if (::lstat(it->second.first.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return it->second.first;
    }
    ::close(it->second.second);
    folders.ByParent.erase(it);
  }
  int fd = -1;
  std::string run = MakeRunFolder(parent, fd);
  folders.ByParent.emplace(parent, std::make_pair(run, fd));
  return run;
}

std::string CreateRunTempFile(const std::string& prefix, File& AFile) {
  if (std::find(std::begin(kRunFilePrefixes), std::end(kRunFilePrefixes), prefix) ==
      std::end(kRunFilePrefixes))
    throw EError("CreateRunTempFile: the prefix \"" + prefix +
                 "\" is not one of kRunFilePrefixes.");
  return CreateTempFile(RunTempFolder(), prefix, AFile);
}

bool IsRunFileName(const std::string& AName) {
  if (AName == kLockName) return true;
  for (const std::string prefix : kRunFilePrefixes) {
    if (AName.size() != prefix.size() + 6 || AName.compare(0, prefix.size(), prefix) != 0) continue;
    return std::all_of(AName.begin() + std::ptrdiff_t(prefix.size()), AName.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  }
  return false;
}

namespace {

// Removes the files a run made in the folder (its lock last), then the folder
// when nothing else is left in it. True when the folder went.
bool RemoveRunFiles(const std::string& AFolder) {
  DIR* dir = ::opendir(AFolder.c_str());
  if (!dir) return false;
  std::vector<std::string> ours;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != kLockName && IsRunFileName(name))
      ours.push_back(name);
  }
  ::closedir(dir);
  ours.push_back(kLockName);
  for (const std::string& name : ours) {
    const std::string file = AFolder + "/" + name;
    // Only files: a folder or a link under one of these names is none of ours.
    struct stat st;
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      ::unlink(file.c_str());
  }
  return ::rmdir(AFolder.c_str()) == 0;
}

}  // namespace

int RemoveStaleTempFolders(const std::string& AFolder) {
  const std::string parent = FolderWithSlash(AFolder.empty() ? TempFolder() : AFolder);
  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, kRunFolderPrefix, std::strlen(kRunFolderPrefix)) == 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : names) {
    const std::string folder = parent + name;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    const std::string lock = folder + "/" + kLockName;
    // Without blocking: a pipe planted under the lock's name would otherwise
    // hold up every start waiting for a writer.
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A run folder gets its name only once locked, so one without its lock
    // file was left by a run that ended with files still in it.
    bool gone = fd < 0 && errno == ENOENT;
    // A lock that is no regular file was not made by a run of ours: the
    // folder is left alone.
    struct stat lockSt;
    if (fd >= 0 && ::fstat(fd, &lockSt) == 0 && S_ISREG(lockSt.st_mode))
      gone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Locked while its files go, so that no start that looks at the same
    // moment takes it for gone.
    if (gone && RemoveRunFiles(folder)) ++removed;
    if (fd >= 0) ::close(fd);
  }
  return removed;
}

}  // namespace tessary::platform
