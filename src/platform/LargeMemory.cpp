/*
 * Hands out zeroed blocks on 2 MB boundaries by mapping 2 MB more than asked and unmapping both
 * ends, and hints huge pages for heap blocks. ReturnFreedMemory trims the glibc heap unless a
 * TKeepFreedMemory lives on the calling thread; the hold is a per-thread counter, so guards may
 * nest.
 */
#include "platform/LargeMemory.h"

#include <cstdint>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tessary::platform {

std::byte* MapLarge(size_t ABytes) {
#if defined(__linux__)
  constexpr size_t kAlign = size_t{2} << 20;
  const size_t mapped = ABytes + kAlign;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(p);
  // Rounds up to the next boundary; the extra 2 MB keeps ABytes inside. A mapping 1 MB past a
  // boundary loses its first 1 MB here and its last 1 MB below.
  const uintptr_t block = (start + kAlign - 1) & ~uintptr_t{kAlign - 1};
  if (block > start) munmap(p, block - start);
  if (const size_t tail = start + mapped - (block + ABytes); tail != 0) {
    munmap(reinterpret_cast<void*>(block + ABytes), tail);
  }
  madvise(reinterpret_cast<void*>(block), ABytes, MADV_HUGEPAGE);  // a hint only
  return reinterpret_cast<std::byte*>(block);
#else
  return new std::byte[ABytes]();
#endif
}

void UnmapLarge(std::byte* AMemory, size_t ABytes) noexcept {
#if defined(__linux__)
  munmap(AMemory, ABytes);
#else
  (void)ABytes;
  delete[] AMemory;
#endif
}

void AdviseHugePages(void* AMemory, size_t ABytes) noexcept {
#if defined(__linux__)
  constexpr uintptr_t kAlign = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(AMemory);
  // first rounds up and last rounds down, so a range holding no whole 2 MB piece is not advised.
  const uintptr_t first = (start + kAlign - 1) & ~(kAlign - 1);
  const uintptr_t last = (start + ABytes) & ~(kAlign - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)AMemory;
  (void)ABytes;
#endif
}

namespace {

thread_local int KeepingFreedMemory = 0;

}  // namespace

TKeepFreedMemory::TKeepFreedMemory() { ++KeepingFreedMemory; }

TKeepFreedMemory::~TKeepFreedMemory() { --KeepingFreedMemory; }

void ReturnFreedMemory() {
  // Guards on other threads do not stop this one.
  if (KeepingFreedMemory != 0) return;
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tessary::platform
