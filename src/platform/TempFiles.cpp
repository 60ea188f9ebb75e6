#include "platform/TempFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/EError.h"

namespace tessary::platform {

std::string TempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env && *env) ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
  std::string dir = folder.empty() ? TempFolder() : folder;
  if (dir.back() != '/') dir += '/';
  std::string path = dir + prefix + "XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    throw EError("Unable to create a temporary file in " + dir + ": " + std::strerror(errno));
  }
  ::close(fd);
  return path;
}

}  // namespace tessary::platform
