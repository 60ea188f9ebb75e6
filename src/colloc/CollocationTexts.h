// The texts of a list's rows: a record's words joined by blanks, "*" for the
// slot of a phrase frame, and a tag upper-cased after its word. The texts of
// the tokens come from the corpus index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessary {

class TCollocationList;

namespace colloclist {

// The text of a token ID; raises when there is no corpus index or no such
// token.
std::u16string TokenText(int32_t AID);

}  // namespace colloclist

// The display texts of many rows of one list in a row, as a save or a copy
// makes them: each token's text is taken from the index once, kept in one
// block, and a row's text is appended to the caller's buffer, so that a list
// of millions of rows costs no string of its own per row or per word. Made
// for one such pass: the list's rows and the index must stay as they are
// while it lives.
class TCollocationTexts {
 public:
  explicit TCollocationTexts(const TCollocationList& AList);
  // Appends AList.GetCollocation(AInd) to AOut; raises as it does.
  void Append(int AInd, std::u16string& AOut);

 private:
  // AUpper: the text upper-cased, as a tag after its word shows.
  void AppendToken(int32_t AID, bool AUpper, std::u16string& AOut);

  struct TPlace {
    uint32_t Start;
    uint32_t Length;  // kUnknown until the text is taken
  };
  static constexpr uint32_t kUnknown = UINT32_MAX;
  const TCollocationList& FList;
  int32_t FIds = 0;             // IDs of the index
  std::vector<TPlace> FPlaces;  // 2 per ID: the text, the text upper-cased
  std::u16string FUnits;
};

}  // namespace tessary
