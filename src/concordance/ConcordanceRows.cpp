#include "concordance/ConcordanceRows.h"

namespace tessary::concordance {

TRowPattern PatternOf(const TCollocationList& AList, int ARow) {
  TRowPattern p;
  // Whether tags take part is the row's own matter: a row without tags in a
  // list whose other rows have them matches by its words.
  p.HasTags = AList.TagsExists(ARow);
  for (int c = 0; c < AList.Span(); ++c) {
    const int32_t w = AList.GetWord(c, ARow);
    if (w == -1) break;
    p.Words.push_back(w);
    p.Tags.push_back(p.HasTags ? AList.GetTag(c, ARow) : -1);
  }
  return p;
}

}  // namespace tessary::concordance
