// A record of a collocation list: Span word IDs (-1 ends a shorter sequence,
// -2 is the slot of a phrase frame) and, when it carries tags, Span tag IDs
// (-1 = no tag). Lists of millions of records are normal, so a record is its
// fixed fields followed by its ID arrays in one block of memory (see
// colloclist::TRecordArena), and the match mask is a bit set.
#pragma once

#include <cstdint>
#include <type_traits>

namespace tessary {

// Longest sequence a list can hold (the extractions use 2..12).
inline constexpr int kMaxCollocSpan = 32;

struct TCollocationRecord {
  double Score = 0;
  int32_t FoundInFiles = 0;
  // The fields a count touches sit last, next to the words, so that a count
  // mostly reads one cache line.
  int32_t Freq = 0;
  uint32_t MatchMask = 0;  // bit i set: window place i matched a pattern term
  // The record was counted in the file being scanned when this equals the
  // list's file generation (see TCollocationList::ResetFoundThisFile).
  uint16_t FoundGeneration = 0;
  int8_t TermStart = 0;  // a place of the window: below kMaxCollocSpan
  bool HasTags = false;

  // The ID arrays follow the record in the same block of memory (and after
  // them the record's object, in a list that holds objects: see
  // TCollocationList::SetObject).
  int32_t* Words() { return reinterpret_cast<int32_t*>(this + 1); }
  const int32_t* Words() const { return reinterpret_cast<const int32_t*>(this + 1); }
  // Span entries after the words; nullptr for a record without tags.
  int32_t* Tags(int span) { return HasTags ? Words() + span : nullptr; }
  const int32_t* Tags(int span) const { return HasTags ? Words() + span : nullptr; }
};
// Lists of tens of millions of records are normal: every byte of the fixed
// part counts.
static_assert(sizeof(TCollocationRecord) == 24);
static_assert(alignof(TCollocationRecord) == 8);
static_assert(sizeof(TCollocationRecord) % alignof(int32_t) == 0);
static_assert(std::is_trivially_copyable_v<TCollocationRecord>);

using PCollocationRecord = TCollocationRecord*;

}  // namespace tessary
