/*
 * Answers what the concordance counts and shows, reading the global Config and CorpusIndex, and
 * falls back to defaults and empty text when either is missing.
 */
#include "concordance/TokenLookup.h"

#include "settings/Config.h"

namespace tessary::concordance {

TIndexTokenTypes CountedTypes() {
  return Config && Config->Skip_Normal_Tags ? TIndexTokenTypes{ttWord}
                                            : TIndexTokenTypes{ttWord, ttTagStart, ttTag};
}

bool TagBefore() { return Config && Config->WordTag == wtOutside && Config->wTagBefore; }

std::u16string TokenTextAt(int32_t APos) {
  if (!CorpusIndex) return {};
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  if (APos < 0 || APos >= seq.Count()) return {};
  // Maps the sequence position to its token ID, then to that ID's text.
  return TokenText(seq.GetTokenID(APos));
}

}  // namespace tessary::concordance
