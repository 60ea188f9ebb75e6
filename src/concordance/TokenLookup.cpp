#include "concordance/TokenLookup.h"

#include "settings/Config.h"

namespace tessary::concordance {

TIndexTokenTypes CountedTypes() {
  return Config && Config->Skip_Normal_Tags ? TIndexTokenTypes{ttWord}
                                            : TIndexTokenTypes{ttWord, ttTagStart, ttTag};
}

bool TagBefore() { return Config && Config->WordTag == wtOutside && Config->wTagBefore; }

// The text of a token ID, empty for an ID the index does not have.
const std::u16string& TokenText(int32_t AID) {
  static const std::u16string kNone;
  if (!CorpusIndex || AID < 0 || AID >= CorpusIndex->Count()) return kNone;
  return CorpusIndex->GetItem(AID).Token();
}

// The text of the token at a position, empty for a position the index does
// not have.
std::u16string TokenTextAt(int32_t APos) {
  if (!CorpusIndex) return {};
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  if (APos < 0 || APos >= seq.Count()) return {};
  return TokenText(seq.GetTokenID(APos));
}

}  // namespace tessary::concordance
