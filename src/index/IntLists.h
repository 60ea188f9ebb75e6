// Growable lists of plain integers: TDWordsList (unsigned 32-bit) and
// TQWordsList (signed 64-bit). A list can carry a parallel array of object
// slots, remembers whether its values are in ascending order, sorts only when
// asked and finds values by binary search. The index keeps posting lists,
// search results and file starts in them.
//
// Object slots hold pointers by default. Where a caller keeps a number per
// value (the pair counts of the index) it names an integer slot type instead,
// so no integer ever travels inside a pointer.
//
// The list owns its arrays, never what the object pointers point to.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/EError.h"
#include "platform/Stream.h"

namespace tessary {

namespace dwordlist_detail {
// Elements of a comma text split as the settings' string lists split it; each
// element converted to a signed 32-bit number (raising the conversion error).
void ParseCommaText(std::string_view text, void (*add)(void*, int32_t), void* target);
}  // namespace dwordlist_detail

template <typename T, typename TObj = void*>
class TWordsList {
  static_assert(std::is_same_v<T, uint32_t> || std::is_same_v<T, int64_t>);
  static_assert(std::is_trivially_copyable_v<TObj>);
  // The stream form is little-endian and copied as a block.
  static_assert(std::endian::native == std::endian::little);

 public:
  static constexpr int32_t kDelta = 8192;

  explicit TWordsList(const int32_t ACapacity = 0) {
    if (ACapacity > 0) SetCapacity(ACapacity);
  }
  ~TWordsList() {
    std::free(FItems);
    std::free(FObjects);
  }
  TWordsList(const TWordsList&) = delete;
  TWordsList& operator=(const TWordsList&) = delete;
  TWordsList(TWordsList&& other) noexcept { Swap(other); }
  TWordsList& operator=(TWordsList&& other) noexcept {
    if (this != &other) {
      TWordsList gone(std::move(other));
      Swap(gone);
    }
    return *this;
  }

  void Clear() {
    FCount = 0;
    FIsSorted = true;
    if (FCapacity > kDelta) SetCapacity(kDelta);
  }

  T GetItem(const int32_t Index) const {
    CheckIndex(Index);
    return FItems[Index];
  }
  void SetItem(const int32_t Index, const T AValue) {
    CheckIndex(Index);
    FItems[Index] = AValue;
  }
  // A list without objects answers the empty slot for any index.
  TObj GetObject(const int32_t Index) const {
    if (!FHasObjects) return TObj{};
    CheckIndex(Index);
    return FObjects[Index];
  }
  void SetObject(const int32_t Index, const TObj AObj) {
    SetHasObjects(true);
    CheckIndex(Index);
    FObjects[Index] = AObj;
  }

  void Sort() {
    if (FIsSorted) return;
    if (FCount < 2) {
      // Nothing to move; an empty or one-value list is in order.
    } else if (FHasObjects) {
      QuickSort(0, FCount - 1);
    } else {
      // Equal values cannot be told apart, so any sort gives the same list.
      std::sort(FItems, FItems + FCount);
    }
    FIsSorted = true;
  }

  // Binary search. Found: Index is the first equal value the bisection meets
  // (not necessarily the first of a run). Not found: where aItem would go.
  bool Find(const T aItem, int32_t& Index) const {
    if (!FIsSorted) RaiseUnsorted();
    int32_t low = 0;
    int32_t high = FCount - 1;
    bool result = false;
    while (low <= high) {
      const int32_t middle =
          static_cast<int32_t>((static_cast<uint32_t>(low) + static_cast<uint32_t>(high)) >> 1);
      if (FItems[middle] < aItem) {
        low = middle + 1;
      } else {
        high = middle - 1;
        if (FItems[middle] == aItem) {
          result = true;
          low = middle;
        }
      }
    }
    Index = low;
    return result;
  }

  int32_t IndexOf(const T aItem) const {
    if (FIsSorted) {
      int32_t index;
      return Find(aItem, index) ? index : -1;
    }
    for (int32_t i = 0; i < FCount; ++i) {
      if (FItems[i] == aItem) return i;
    }
    return -1;
  }

  int32_t Add(const T aItem) {
    if (FSorted) {
      int32_t index;
      if (Find(aItem, index)) {
        while (index < FCount && FItems[index] == aItem) ++index;
      }
      InsertAt(aItem, index);
      return index;
    }
    if (FIsSorted && FCount > 0) FIsSorted = FItems[FCount - 1] <= aItem;
    if (FCount == FCapacity) Grow(FCount + 1);
    FItems[FCount] = aItem;
    if (FHasObjects) FObjects[FCount] = TObj{};
    return FCount++;
  }
  int32_t AddObject(const T aItem, const TObj aObj) {
    const int32_t index = Add(aItem);
    SetObject(index, aObj);
    return index;
  }

  int32_t Insert(const T aItem, const int32_t aIndex) {
    if (aIndex >= FCount || FSorted) return Add(aItem);
    if (aIndex < 0) RaiseIndex();
    InsertAt(aItem, aIndex);
    FIsSorted = false;
    return aIndex;
  }
  int32_t InsertObject(const T aItem, const TObj aObj, const int32_t aIndex) {
    const int32_t index = Insert(aItem, aIndex);
    SetObject(index, aObj);
    return index;
  }

  void Delete(const int32_t aIndex, const int32_t ACount) {
    if (FCount <= 0 || aIndex >= FCount) return;
    if (aIndex < 0 || ACount < 0) RaiseIndex();
    if (static_cast<int64_t>(aIndex) + ACount < FCount) {
      const size_t moved = static_cast<size_t>(FCount - aIndex - ACount);
      std::memmove(FItems + aIndex, FItems + aIndex + ACount, moved * sizeof(T));
      if (FHasObjects) {
        std::memmove(FObjects + aIndex, FObjects + aIndex + ACount, moved * sizeof(TObj));
      }
      FCount -= ACount;
    } else {
      FCount = aIndex;
    }
  }

  std::string AsText(const std::string_view ASeparator) const {
    std::string result;
    if (FCount == 0) return result;
    result.reserve(static_cast<size_t>(FCount) * (ASeparator.size() + 6));
    for (int32_t i = 0; i < FCount; ++i) {
      if (i > 0) result.append(ASeparator);
      result.append(std::to_string(FItems[i]));
    }
    return result;
  }

  // Stream form: Int32 count, then the values (4 or 8 bytes each), little-endian.
  void ReadFromStream(platform::Stream& aStream) {
    Clear();
    int32_t count = 0;
    aStream.ReadBuffer(&count, sizeof count);
    if (count < 0) throw EError(std::string(Name()) + ": Invalid stream format.");
    // Read in blocks, so that a damaged count cannot make us allocate far more
    // than the stream holds.
    constexpr int32_t kBlock = 65536;
    while (FCount < count) {
      const int32_t n = std::min(kBlock, count - FCount);
      const int32_t at = FCount;
      SetCount(at + n);
      aStream.ReadBuffer(FItems + at, static_cast<int64_t>(n) * sizeof(T));
    }
  }
  void WriteToStream(platform::Stream& aStream) const {
    const int32_t count = FCount;
    aStream.WriteBuffer(&count, sizeof count);
    aStream.WriteBuffer(FItems, static_cast<int64_t>(FCount) * sizeof(T));
  }

  void Assign(const TWordsList& ASource) {
    Clear();
    for (int32_t i = 0; i < ASource.FCount; ++i) {
      AddObject(ASource.FItems[i], ASource.FHasObjects ? ASource.FObjects[i] : TObj{});
    }
  }

  T* PData() { return FItems; }
  const T* PData() const { return FItems; }
  TObj* PObjects() { return FObjects; }
  const TObj* PObjects() const { return FObjects; }

  bool HasObjects() const { return FHasObjects; }
  void SetHasObjects(const bool AValue) {
    if (AValue == FHasObjects) return;
    if (AValue) {
      FObjects = static_cast<TObj*>(std::calloc(std::max<int32_t>(FCapacity, 1), sizeof(TObj)));
      if (!FObjects) throw std::bad_alloc();
      for (int32_t i = 0; i < FCapacity; ++i) FObjects[i] = TObj{};
    } else {
      std::free(FObjects);
      FObjects = nullptr;
    }
    FHasObjects = AValue;
  }

  int32_t Count() const { return FCount; }
  // Grows as needed; new slots are not initialised (the caller fills them).
  void SetCount(const int32_t AValue) {
    if (AValue < 0) RaiseIndex();
    if (AValue > FCapacity) Grow(AValue);
    FCount = AValue;
  }
  int32_t Capacity() const { return FCapacity; }

  bool DynamicDelta() const { return FDynamicDelta; }
  void SetDynamicDelta(const bool AValue) { FDynamicDelta = AValue; }

  bool Sorted() const { return FSorted; }
  void SetSorted(const bool AValue) {
    if (AValue == FSorted) return;
    if (AValue && !FIsSorted) Sort();
    FSorted = AValue;
  }

  // Whether the values in use are known to be ascending. Callers that fill
  // PData themselves set it without sorting.
  bool IsSorted() const { return FIsSorted; }
  void SetIsSorted(const bool AValue) { FIsSorted = AValue; }

  std::string CommaText() const requires std::is_same_v<T, uint32_t> { return AsText(","); }
  void SetCommaText(const std::string_view AValue) requires std::is_same_v<T, uint32_t> {
    Clear();
    dwordlist_detail::ParseCommaText(
        AValue,
        [](void* self, int32_t v) { static_cast<TWordsList*>(self)->Add(static_cast<T>(v)); },
        this);
  }

 private:
  void Swap(TWordsList& other) noexcept {
    std::swap(FItems, other.FItems);
    std::swap(FObjects, other.FObjects);
    std::swap(FCapacity, other.FCapacity);
    std::swap(FCount, other.FCount);
    std::swap(FHasObjects, other.FHasObjects);
    std::swap(FIsSorted, other.FIsSorted);
    std::swap(FSorted, other.FSorted);
    std::swap(FDynamicDelta, other.FDynamicDelta);
  }
  static constexpr const char* Name() {
    return std::is_same_v<T, uint32_t> ? "TDWordsList" : "TQWordsList";
  }
  [[noreturn]] static void RaiseIndex() {
    throw EError(std::string(Name()) + ": List index out of bounds.");
  }
  [[noreturn]] static void RaiseUnsorted() {
    throw EError(std::string(Name()) + ": Can't use binary search on unsorted list.");
  }
  // A negative index is caught as well: it turns into a large unsigned one.
  void CheckIndex(const int32_t Index) const {
    if (static_cast<uint32_t>(Index) >= static_cast<uint32_t>(FCount)) RaiseIndex();
  }

  void Grow(const int32_t ANeeded) {
    int64_t cap = FCapacity;
    if (FDynamicDelta) {
      while (cap < ANeeded) {
        if (cap < 9) {
          cap += 4;
        } else if (cap < 65) {
          cap += 16;
        } else {
          cap += cap / 4;
        }
      }
    } else {
      cap = (static_cast<int64_t>(ANeeded) + kDelta - 1) / kDelta * kDelta;
    }
    SetCapacity(static_cast<int32_t>(std::min<int64_t>(cap, std::numeric_limits<int32_t>::max())));
  }

  void SetCapacity(const int32_t ACapacity) {
    if (ACapacity == FCapacity) return;
    const size_t room = static_cast<size_t>(std::max<int32_t>(ACapacity, 1));
    auto* items = static_cast<T*>(std::realloc(FItems, room * sizeof(T)));
    if (!items) throw std::bad_alloc();
    FItems = items;
    if (FHasObjects) {
      auto* objects = static_cast<TObj*>(std::realloc(FObjects, room * sizeof(TObj)));
      if (!objects) throw std::bad_alloc();
      FObjects = objects;
      for (int32_t i = FCapacity; i < ACapacity; ++i) FObjects[i] = TObj{};
    }
    FCapacity = ACapacity;
    if (FCount > FCapacity) FCount = FCapacity;
  }

  void InsertAt(const T aItem, const int32_t aIndex) {
    if (FCount == FCapacity) Grow(FCount + 1);
    const size_t moved = static_cast<size_t>(FCount - aIndex);
    std::memmove(FItems + aIndex + 1, FItems + aIndex, moved * sizeof(T));
    FItems[aIndex] = aItem;
    if (FHasObjects) {
      std::memmove(FObjects + aIndex + 1, FObjects + aIndex, moved * sizeof(TObj));
      FObjects[aIndex] = TObj{};
    }
    ++FCount;
  }

  // The quicksort whose swaps decide where objects of equal values end up.
  void QuickSort(int32_t low, const int32_t high) {
    while (low < high) {
      int32_t i = low;
      int32_t j = high;
      const T pivot = FItems[(static_cast<uint32_t>(low) + static_cast<uint32_t>(high)) >> 1];
      do {
        while (FItems[i] < pivot) ++i;
        while (FItems[j] > pivot) --j;
        if (i <= j) {
          std::swap(FItems[i], FItems[j]);
          std::swap(FObjects[i], FObjects[j]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (low < j) QuickSort(low, j);
      low = i;
    }
  }

  T* FItems = nullptr;
  TObj* FObjects = nullptr;
  int32_t FCapacity = 0;
  int32_t FCount = 0;
  bool FHasObjects = false;
  bool FIsSorted = true;
  bool FSorted = false;
  bool FDynamicDelta = false;
};

using TDWordsList = TWordsList<uint32_t>;
using TQWordsList = TWordsList<int64_t>;

}  // namespace tessary
