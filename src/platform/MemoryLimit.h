// How much memory the program may still take. Before a structure takes a
// large piece of memory it asks for it here, so that one too large for the
// machine ends with an error of its own instead of the system stopping the
// program when memory runs out. An ask is refused when the memory the
// system has available would not exceed it by a reserve for the smaller
// allocations made between two asks, or when it would take the memory held
// past the limit set. The system's figure is read again only after every
// 16 MB asked for, so that an ask costs next to nothing.
//
// One count for the whole program, kept in atomics: the counting threads of
// an extraction take their memory side by side.
#pragma once

#include <cstdint>

namespace tessary::platform {

// True when ABytes may be taken; the caller then takes them and, when it
// keeps them, adds them to the memory held.
[[nodiscard]] bool AskForMemory(uint64_t ABytes);
// Held: the memory kept by what lives (negative ABytes: given back).
void AddHeldMemory(int64_t ABytes);
// Refuses every ask that would take the memory held past ABytes, as if the
// machine could spare no more; 0 lifts the limit.
void SetMemoryLimit(uint64_t ABytes);

}  // namespace tessary::platform
