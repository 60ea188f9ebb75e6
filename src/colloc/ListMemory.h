// The memory of the collocation lists and of what they are built with: every
// large piece (blocks of records, slot arrays, sketches, sort keys, the
// extension trees' nodes) is asked for first (platform/MemoryLimit), and a
// refusal ends the step with ENotEnoughMemory.
#pragma once

#include <cstdint>

#include "platform/EError.h"
#include "platform/MemoryLimit.h"

namespace tessary {

// Raised when a list would need more memory than the machine can spare; the
// list is left as it was before the failing step.
class ENotEnoughMemory : public EError {
 public:
  ENotEnoughMemory()
      : EError(
            "not enough memory to build this list; raise the minimum frequency or use a smaller "
            "corpus") {}
};

namespace colloclist {

// Asks for ABytes before they are taken; raises ENotEnoughMemory when the
// machine cannot spare them. What a list keeps while it lives is counted as
// held (AddHeldMemory).
inline void ReserveMemory(uint64_t ABytes) {
  if (!platform::AskForMemory(ABytes)) throw ENotEnoughMemory();
}
using platform::AddHeldMemory;
// Makes the lists act as if the machine could spare them no more than ABytes
// in all; 0 lifts the limit.
using platform::SetMemoryLimit;

}  // namespace colloclist

}  // namespace tessary
