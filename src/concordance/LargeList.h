// Lists of millions of lines (the places of a concordance's hits, their
// order) in memory that the kernel may back with huge pages. A page of
// memory touched for the first time costs a fault, and on some machines the
// faults of small pages cost as much as the work that fills the list; a
// huge page takes one fault for 512 small ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/LargeMemory.h"

namespace tessary::concordance {

// Gives blocks of a megabyte and more in whole huge pages on their
// boundaries (platform::MapLarge), smaller ones from the heap. Items a list
// grows by are left as they are (new memory is zero, and the search writes
// every item it adds), so that a list made longer to be filled by several
// threads is not first written by one.
template <class T>
struct TLargeAllocator {
  static_assert(std::is_trivially_copyable_v<T>);
  using value_type = T;

  TLargeAllocator() noexcept = default;
  template <class U>
  TLargeAllocator(const TLargeAllocator<U>&) noexcept {}

  T* allocate(size_t ACount) {
    const size_t bytes = Mapped(ACount);
    if (bytes == 0) return std::allocator<T>().allocate(ACount);
    return reinterpret_cast<T*>(platform::MapLarge(bytes));
  }
  void deallocate(T* AItems, size_t ACount) noexcept {
    const size_t bytes = Mapped(ACount);
    if (bytes == 0)
      std::allocator<T>().deallocate(AItems, ACount);
    else
      platform::UnmapLarge(reinterpret_cast<std::byte*>(AItems), bytes);
  }
  template <class U>
  void construct(U* AItem) noexcept {
    ::new (static_cast<void*>(AItem)) U;
  }
  template <class U, class... TArgs>
  void construct(U* AItem, TArgs&&... AArgs) {
    ::new (static_cast<void*>(AItem)) U(std::forward<TArgs>(AArgs)...);
  }

  template <class U>
  bool operator==(const TLargeAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;
  // The bytes mapped for ACount items, whole huge pages; 0: from the heap.
  static size_t Mapped(size_t ACount) {
    if (ACount > (SIZE_MAX - kHugePage) / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = ACount * sizeof(T);
    return bytes < (size_t{1} << 20) ? 0 : (bytes + kHugePage - 1) & ~(kHugePage - 1);
  }
};

template <class T>
using TLargeList = std::vector<T, TLargeAllocator<T>>;

// Gives the memory of the whole huge pages that hold only items before AEnd
// back to the system; the list keeps its items, those given back read as 0.
// For a list whose first items were copied elsewhere and are not read again,
// so that the items are not held twice while the rest are copied.
template <class T>
void GiveBackBefore(TLargeList<T>& AList, size_t AEnd) noexcept {
#if defined(__linux__)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(AList.data());
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (start + std::min(AEnd, AList.size()) * sizeof(T)) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#else
  (void)AList;
  (void)AEnd;
#endif
}

}  // namespace tessary::concordance
