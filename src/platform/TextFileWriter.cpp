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
// Bytes written after which the system is asked to start putting them on
// the disk, so that the sync at the end waits for the last of them only.
constexpr int64_t kWriteBackBytes = int64_t{8} << 20;

}  // namespace

TTextFileWriter::~TTextFileWriter() { Discard(); }

void TTextFileWriter::Fail(TWriteFailure::TStep AStep, int AError) {
  if (!FFailure) FFailure = {AStep, AError != 0 ? AError : EIO, FWritten};
}

bool TTextFileWriter::Open(const std::string& AFileName) {
  Discard();
  FFailure = {};
  FFileName = AFileName;
  FWritten = FWrittenBack = 0;
  FFd = CreateReplacement(AFileName, FTempName);
  if (FFd < 0) {
    Fail(TWriteFailure::wsCreate, errno);
    return false;
  }
  return true;
}

bool TTextFileWriter::WriteLine(std::u16string_view ALine) {
  if (FFd < 0 || FFailure) return false;
  FPending += ALine;
  FPending += u"\r\n";
  // Pieces end at a line's end, so no character is split between two of them.
  return FPending.size() < kPieceChars || Flush();
}

bool TTextFileWriter::WriteEncoded(std::string_view ABytes) { return Flush() && WriteAll(ABytes); }

bool TTextFileWriter::Flush() {
  if (FFd < 0 || FFailure) return false;
  if (FPending.empty()) return true;
  const std::string bytes = EncodeLocale(FPending);
  FPending.clear();
  return WriteAll(bytes);
}

bool TTextFileWriter::WriteAll(std::string_view ABytes) {
  size_t done = 0;
  while (done < ABytes.size()) {
    const ssize_t n = ::write(FFd, ABytes.data() + done, ABytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FWritten += static_cast<int64_t>(done);
      Fail(TWriteFailure::wsWrite, n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  FWritten += static_cast<int64_t>(ABytes.size());
  if (FWritten - FWrittenBack >= kWriteBackBytes) {
    // A hint: where it is refused the sync at the end does all the work.
    ::sync_file_range(FFd, FWrittenBack, FWritten - FWrittenBack, SYNC_FILE_RANGE_WRITE);
    FWrittenBack = FWritten;
  }
  return true;
}

bool TTextFileWriter::Commit() {
  if (FFd < 0) {
    Fail(TWriteFailure::wsCreate, EBADF);
    return false;
  }
  bool ok = Flush();
  if (!ok) {
    DiscardReplacement(FFd, FTempName);
  } else if (const TWriteFailure failure = CommitReplacement(FFd, FTempName, FFileName)) {
    FFailure = failure;
    ok = false;
  }
  FFd = -1;
  FTempName.clear();
  return ok;
}

void TTextFileWriter::Discard() {
  DiscardReplacement(FFd, FTempName);
  FFd = -1;
  FTempName.clear();
  FPending.clear();
}

}  // namespace tessary::platform
