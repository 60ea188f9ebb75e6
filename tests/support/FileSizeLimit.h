// A limit on the size of the files the process writes, for the life of the
// object: writes beyond it fail with "File too large" (EFBIG), even for root,
// who passes every permission check. Its signal is ignored meanwhile.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace tessary::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t ABytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_;
    small.rlim_cur = ABytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // Whether the limit holds.
  bool Set() const { return set_; }

 private:
  struct rlimit old_ {};
  void (*handler_)(int) = nullptr;
  bool set_ = false;
};

}  // namespace tessary::test
