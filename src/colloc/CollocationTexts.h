// The texts of a list's rows. A row's text is its words joined by blanks, up
// to the first -1, with "*" for the slot of a phrase frame (-2) and, after a
// word that has one, its tag upper-cased; its tags text (the sort key of the
// part-of-speech column) is its tags alone, one blank between places. The
// texts of the tokens come from the corpus index, which must stay as it is
// while anything here that keeps texts lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colloc/CollocationRecord.h"

namespace tessary {

class TCollocationList;

namespace colloclist {

// The text of a token ID; raises when there is no corpus index or no such
// token.
std::u16string TokenText(int32_t AID);
// Appends TokenText(AID) to AOut, upper-cased with AUpper.
void AppendTokenText(int32_t AID, bool AUpper, std::u16string& AOut);

// The row text of R, a record of ASpan places, appended to AOut; the text
// of a token goes through AAppendToken(ID, AUpper, AOut) (as AppendTokenText).
template <class TAppendToken>
void AppendRowText(const TCollocationRecord& R, int ASpan, TAppendToken&& AAppendToken,
                   std::u16string& AOut) {
  const int32_t* words = R.Words();
  const int32_t* tags = R.Tags(ASpan);
  for (int i = 0; i < ASpan; ++i) {
    const int32_t w = words[i];
    if (w == -1) break;
    if (i > 0) AOut += u' ';
    if (w == -2)
      AOut += u'*';
    else
      AAppendToken(w, false, AOut);
    if (tags && tags[i] >= 0) {
      AOut += u' ';
      AAppendToken(tags[i], true, AOut);
    }
  }
}

// The tags text of R, appended to AOut as AppendRowText does.
template <class TAppendToken>
void AppendTagsText(const TCollocationRecord& R, int ASpan, TAppendToken&& AAppendToken,
                    std::u16string& AOut) {
  const int32_t* tags = R.Tags(ASpan);
  for (int i = 0; i < ASpan; ++i) {
    if (i > 0) AOut += u' ';
    if (tags && tags[i] >= 0) AAppendToken(tags[i], false, AOut);
  }
}

// The texts of the tokens for the rows of a whole list: each token's text is
// taken from the index once and kept in one block, so that a list of
// millions of rows costs no string of its own per row or per word.
class TTokenTexts {
 public:
  TTokenTexts();
  // As AppendTokenText; raises as it does.
  void Append(int32_t AID, bool AUpper, std::u16string& AOut);

 private:
  struct TPlace {
    uint32_t Start;
    uint32_t Length;  // kUnknown until the text is taken
  };
  static constexpr uint32_t kUnknown = UINT32_MAX;
  int32_t FIds = 0;             // IDs of the index
  std::vector<TPlace> FPlaces;  // 2 per ID: the text, the text upper-cased
  std::u16string FUnits;
};

}  // namespace colloclist

// The display texts of many rows of one list in a row, as a save or a copy
// makes them. Made for one such pass: the list's rows and the index must stay
// as they are while it lives.
class TCollocationTexts {
 public:
  explicit TCollocationTexts(const TCollocationList& AList);
  // Appends AList.GetCollocation(AInd) to AOut; raises as it does.
  void Append(int AInd, std::u16string& AOut);

 private:
  const TCollocationList& FList;
  colloclist::TTokenTexts FTokens;
};

}  // namespace tessary
