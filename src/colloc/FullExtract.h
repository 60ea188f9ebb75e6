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

}  // namespace tessary
