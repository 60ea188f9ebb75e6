// Writes a text file line by line in the locale's code set, CR LF after every
// line, through a new file beside the target that is renamed over it only
// when everything was written. Big lists and exports go to the file in pieces
// as they are made, so that their whole text never sits in memory; a write
// that fails or is abandoned leaves the old file as it was and no new one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/File.h"

namespace tessary::platform {

class TTextFileWriter {
 public:
  TTextFileWriter() = default;
  // Removes the new file unless Commit succeeded.
  ~TTextFileWriter();
  TTextFileWriter(const TTextFileWriter&) = delete;
  TTextFileWriter& operator=(const TTextFileWriter&) = delete;

  // Starts the new file beside AFileName. False when it cannot be made;
  // Error() then tells why.
  bool Open(const std::string& AFileName);
  // Adds a line. False once a write has failed.
  bool WriteLine(std::u16string_view ALine);
  // Adds text already in the locale's code set (EncodeLocale), its lines
  // ended with CR LF. False once a write has failed.
  bool WriteEncoded(std::string_view ABytes);
  // Writes what is left, keeps the permissions of the file replaced and puts
  // the new file in its place. False when any of it failed.
  bool Commit();
  // Drops the new file; the old one stays.
  void Discard();

  // The errno of the first failure, 0 without one.
  int Error() const { return FFailure.Error; }
  // The first failure: which step, and where a write stopped.
  const TWriteFailure& Failure() const { return FFailure; }

 private:
  bool Flush();
  bool WriteAll(std::string_view ABytes);
  void Fail(TWriteFailure::TStep AStep, int AError);

  std::string FFileName;
  std::string FTempName;
  int FFd = -1;
  TWriteFailure FFailure;
  std::u16string FPending;
  int64_t FWritten = 0;      // bytes written to the new file
  int64_t FWrittenBack = 0;  // of them, those the system was asked to put on the disk
};

}  // namespace tessary::platform
