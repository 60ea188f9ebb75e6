// What the concordance asks of the corpus index about its tokens: which
// token types a line counts, on which side of its word a part-of-speech tag
// stands, and a token's text by ID or by position. A text is empty for an ID
// or position the index does not have, since a concordance outlives changes
// of its corpus.
#pragma once

#include <cstdint>
#include <string>

#include "index/TextIndex.h"

namespace tessary::concordance {

// The token types a line counts: words, and markup tags unless they are
// skipped.
TIndexTokenTypes CountedTypes();
// Whether a word's part-of-speech tag stands before the word: tags outside
// the words, set before them.
bool TagBefore();
// The text of a token ID, empty for an ID the index does not have. Inline:
// the search asks it for every line it finds.
inline const std::u16string& TokenText(int32_t AID) {
  static const std::u16string kNone;
  if (!CorpusIndex || AID < 0 || AID >= CorpusIndex->Count()) return kNone;
  return CorpusIndex->GetItem(AID).Token();
}
// The text of the token at a position, empty for a position the index does
// not have.
std::u16string TokenTextAt(int32_t APos);

}  // namespace tessary::concordance
