#include "platform/TextFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/File.h"
#include "platform/Locale.h"

namespace tessary::platform {

namespace {

// Characters gathered before they are encoded and written.
constexpr size_t kPieceChars = size_t{1} << 18;

}  // namespace

TTextFileWriter::~TTextFileWriter() { Discard(); }

void TTextFileWriter::Fail(int AError) {
  if (FError == 0) FError = AError != 0 ? AError : EIO;
}

bool TTextFileWriter::Open(const std::string& AFileName) {
  Discard();
  FError = 0;
  FFileName = AFileName;
  FTempName = AFileName + ".XXXXXX";
  FFd = ::mkstemp(FTempName.data());
  if (FFd < 0) {
    Fail(errno);
    FTempName.clear();
    return false;
  }
  return true;
}

bool TTextFileWriter::WriteLine(std::u16string_view ALine) {
  if (FFd < 0 || FError != 0) return false;
  FPending += ALine;
  FPending += u"\r\n";
  // Pieces end at a line's end, so no character is split between two of them.
  return FPending.size() < kPieceChars || Flush();
}

bool TTextFileWriter::Flush() {
  if (FFd < 0 || FError != 0) return false;
  const std::string bytes = EncodeLocale(FPending);
  FPending.clear();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(FFd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TTextFileWriter::Commit() {
  if (FFd < 0) {
    Fail(EBADF);
    return false;
  }
  int error = 0;
  if (!Flush()) {
    error = FError != 0 ? FError : EIO;
    ::close(FFd);
    ::unlink(FTempName.c_str());
  } else {
    error = CommitReplacement(FFd, FTempName, FFileName);
  }
  FFd = -1;
  FTempName.clear();
  if (error != 0) Fail(error);
  return error == 0;
}

void TTextFileWriter::Discard() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  if (!FTempName.empty()) ::unlink(FTempName.c_str());
  FTempName.clear();
  FPending.clear();
}

}  // namespace tessary::platform
