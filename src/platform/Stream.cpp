/*
 * Builds the exact-count wrappers of Stream on its virtual Read and Write, and a MemoryStream that
 * keeps its bytes in a string with a position that may move past the end.
 */
#include "platform/Stream.h"

#include <algorithm>
#include <cstring>

#include "platform/EError.h"

namespace tessary::platform {

void Stream::ReadBuffer(void* buf, int64_t count) {
  // A count of zero or less reads nothing and never raises.
  if (count > 0 && Read(buf, count) != count) throw EReadError();
}

void Stream::WriteBuffer(const void* buf, int64_t count) {
  if (count > 0 && Write(buf, count) != count) throw EError("Stream write error.");
}

int64_t MemoryStream::Read(void* buf, int64_t count) {
  const int64_t size = static_cast<int64_t>(data_.size());
  if (count <= 0 || pos_ >= size) return 0;
  const int64_t n = std::min(count, size - pos_);
  std::memcpy(buf, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t MemoryStream::Write(const void* buf, int64_t count) {
  if (count <= 0) return 0;
  const size_t end = static_cast<size_t>(pos_ + count);
  // A position moved past the end grows the string with zero bytes: size 4, seek to 10, write 2
  // gives size 12 with bytes 4 to 9 zero.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + pos_, buf, static_cast<size_t>(count));
  pos_ += count;
  return count;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = 0;
  if (origin == SeekOrigin::Current) base = pos_;
  if (origin == SeekOrigin::End) base = static_cast<int64_t>(data_.size());
  if (base + offset < 0) throw EError("Stream seek error.");
  pos_ = base + offset;
  return pos_;
}

}  // namespace tessary::platform
