// One open corpus file shared by several readers on several threads. No reader
// owns the file position: each keeps its own byte offset and reads through
// SynchroRead, which seeks and reads in one step under the stream's lock.
//
// Corpus files are UTF-16LE with a 2-byte byte-order mark. Byte offsets given to
// the stream count from the start of the file, mark included; StreamSize leaves
// the mark out.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/File.h"

namespace tessary {

class TSynchroStream {
 public:
  TSynchroStream() = default;
  virtual ~TSynchroStream() = default;
  TSynchroStream(const TSynchroStream&) = delete;
  TSynchroStream& operator=(const TSynchroStream&) = delete;

  // Bytes of text after the byte-order mark; never below 0.
  int64_t StreamSize() const { return GetStreamSize(); }

  // Under the lock: seeks to AInstancePos, reads up to ASize bytes and moves
  // AInstancePos by exactly the bytes delivered. A failed read delivers 0.
  int64_t SynchroRead(void* ABuffer, int64_t ASize, int64_t& AInstancePos);
  // Under the lock: AInstancePos := Seek(ADistance, AOrigin); returns it.
  int64_t SynchroSeek(int64_t ADistance, int AOrigin, int64_t& AInstancePos);

 protected:
  virtual int64_t GetStreamSize() const = 0;
  // Reads up to Count bytes at the current position; 0 at the end or on failure.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes Count bytes at the current position; returns the bytes written.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Origin 0 from the start, 1 from the current position, 2 from the end.
  // Returns the new position, or -1 (position unchanged) when it would be
  // negative.
  virtual int64_t Seek(int64_t Offset, int Origin) = 0;

  // Taken by every operation that touches the file position or handle.
  std::mutex FLock;
};

// Corpus files are opened for reading; others may write to them but not read
// (the mode word keeps the access in its low two bits, the sharing above).
inline constexpr uint16_t fmCorpusFile = 0x30;

class TFileSynchroStream : public TSynchroStream {
 public:
  // Opens the existing file; raises EError "Unable to open file: <name>." when
  // it cannot. Access: mode & 3 is 0 read, 1 write, 2 read and write.
  explicit TFileSynchroStream(const std::string& AFileName, uint16_t AMode = fmCorpusFile);
  ~TFileSynchroStream() override = default;

  const std::string& FileName() const { return FFileName; }
  // Another handle on the file this stream reads, whatever its name has
  // become since it was opened; not open when none can be made.
  platform::File DuplicateHandle();

  // Copies the whole file, mark included, to AFileName (created or emptied).
  void SaveToFile(const std::string& AFileName);
  // Goes on reading AFileName, which must hold the same bytes; the size stays.
  void ChangeFileName(const std::string& AFileName);

 protected:
  int64_t GetStreamSize() const override { return FFileSize; }
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;

 private:
  void OpenHandle(const std::string& AFileName, platform::File& AHandle) const;

  std::string FFileName;
  uint16_t FFileMode;
  int64_t FFileSize = 0;
  platform::File FHandle;
  int64_t FPosition = 0;  // the handle's own position, for Read/Write/Seek
};

}  // namespace tessary
