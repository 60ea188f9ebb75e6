// Full extract: the sequences grown from the strongly associated pairs through
// the extension trees.
#pragma once

#include <memory>

#include "colloc/CollocationList.h"

namespace tessary {

// ---- Full extract ----

// Sequences of Min_Span to Max_Span words grown from the strongly associated
// pairs; nullptr when the user declined to go on or cancelled.
std::unique_ptr<TCollocationList> MakeFullExtractList();
// Full extract counts its pairs in one pass while their list takes at most
// this much memory, and the rest of the corpus in two passes once it takes
// more. ABytes 0 sets the usual budget again.
void SetFullExtractOnePassBudget(uint64_t ABytes);
// On several cores full extract records where its kept pairs occur chunk by
// chunk of the corpus, of this many positions each, so that chunk seams can
// be tried on a small corpus. 0 sets the usual size again.
void SetFullExtractRecordChunk(int32_t APositions);

}  // namespace tessary
