// A read-only view of a folder, as a disk mounted read-only shows it: the
// folder bound, read-only, at a mount point of its own for the life of the
// object. Only where the system lets the test mount (as root); Made() tells,
// and a test without it skips.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

namespace tessary::test {

class ReadOnlyView {
 public:
  // AMountPoint: an empty folder, with a trailing '/' or not.
  ReadOnlyView(const std::string& AFolder, const std::string& AMountPoint) : point_(AMountPoint) {
    ::mkdir(point_.c_str(), 0700);
    made_ = ::mount(AFolder.c_str(), point_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (made_ &&
        ::mount(nullptr, point_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount2(point_.c_str(), MNT_DETACH);
      made_ = false;
    }
  }
  ~ReadOnlyView() {
    if (made_) ::umount2(point_.c_str(), MNT_DETACH);
  }
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;
  bool Made() const { return made_; }

 private:
  std::string point_;
  bool made_ = false;
};

}  // namespace tessary::test
