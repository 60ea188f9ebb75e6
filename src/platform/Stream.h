// A byte stream with a position, as the index writes its tables through it:
// the token table and the pair table go to chains of the page file, the list
// of file starts to the sequence file's header. MemoryStream serves tests and
// callers that assemble bytes before writing them in one go.
#pragma once

#include <cstdint>
#include <string>

#include "platform/EError.h"

namespace tessary::platform {

// A stream ended before the bytes that a reader needed: stored data is cut
// short or damaged.
class EReadError : public EError {
 public:
  EReadError() : EError("Stream read error.") {}
};

enum class SeekOrigin { Beginning, Current, End };

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads up to count bytes; answers the bytes read (fewer only at the end).
  virtual int64_t Read(void* buf, int64_t count) = 0;
  // Writes count bytes; answers count or raises.
  virtual int64_t Write(const void* buf, int64_t count) = 0;
  // Moves the position; answers the new position.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

  // Read exactly count bytes, raising "Stream read error." when the stream ends
  // first: a short read of stored data means the data is damaged.
  void ReadBuffer(void* buf, int64_t count);
  void WriteBuffer(const void* buf, int64_t count);
};

class MemoryStream : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  int64_t Read(void* buf, int64_t count) override;
  int64_t Write(const void* buf, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  const std::string& Bytes() const { return data_; }
  int64_t Position() const { return pos_; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

}  // namespace tessary::platform
