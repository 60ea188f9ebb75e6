/*
 * Gives each fuzz process one private folder, made on the first Folder() call and removed with its
 * contents at exit, and writes input bytes into named files there for the targets to open; failing
 * to make the folder or write a file aborts.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <filesystem>

#include "platform/File.h"
#include "platform/TempFiles.h"

namespace tessary::fuzz {

namespace {

struct TFolder {
  std::string Path;
  TFolder() {
    // In memory where there is such a folder: the targets write files on
    // every run.
    const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : platform::TempFolder();
    std::string templ = base + "tessary-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    Path = templ + "/";
  }
  ~TFolder() {
    // The error_code overload keeps a failed removal at exit from throwing.
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

}  // namespace

const std::string& Folder() {
  // Made on first call, destroyed at process exit, which runs the removal.
  static TFolder folder;
  return folder.Path;
}

std::string WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = Folder() + name;
  platform::File f;
  // An empty input skips the write.
  if (!f.Open(path, platform::OpenMode::Create) || (size > 0 && f.WriteAt(0, data, size) < 0)) {
    std::abort();
  }
  return path;
}

}  // namespace tessary::fuzz
