// Large blocks of memory straight from the kernel, and freed heap memory
// given back to it. Tables of millions of entries read at scattered places
// spend much of their time on page faults and on misses of the address
// cache; memory on 2 MB boundaries may be backed by huge pages, which cost
// one fault for 512 small pages and miss that cache far less often.
#pragma once

#include <cstddef>

namespace tessary::platform {

// ABytes of zeroed memory on a 2 MB boundary, with the kernel asked to back
// it with huge pages. Raises std::bad_alloc when there is no memory. Given
// back with UnmapLarge.
std::byte* MapLarge(size_t ABytes);

// Gives back a block of MapLarge; ABytes as it was asked for.
void UnmapLarge(std::byte* AMemory, size_t ABytes) noexcept;

// Asks the kernel to back the whole 2 MB pieces of a large heap allocation
// with huge pages, as MapLarge does; a hint only, ignored where not
// supported.
void AdviseHugePages(void* AMemory, size_t ABytes) noexcept;

// The heap allocator keeps the blocks it is given back; this returns them to
// the system at once, so that a program that has just freed a large
// structure does not carry it into the peak of what it makes next.
void ReturnFreedMemory();

// While one lives on a thread, ReturnFreedMemory does nothing on that
// thread. The workers of a count free their tables side by side, and each
// return walks every arena of the heap under its lock, so that theirs
// would wait for one another at the end of the count (on 8 cores some 20
// ms each): the count returns the memory once, when its workers are done.
class TKeepFreedMemory {
 public:
  TKeepFreedMemory();
  ~TKeepFreedMemory();
  TKeepFreedMemory(const TKeepFreedMemory&) = delete;
  TKeepFreedMemory& operator=(const TKeepFreedMemory&) = delete;
};

}  // namespace tessary::platform
