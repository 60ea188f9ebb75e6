// A small stand-in for the corpus index: tokens with texts, types and
// frequencies, and part-of-speech pair counts. Installed for the lifetime of
// the object.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "colloc/collocList.h"

namespace tessary::test {

class TFakeCollocIndex final : public TCollocIndex {
 public:
  struct TToken {
    std::u16string Text;
    int Type;
    int32_t Freq;
  };
  static constexpr int kWord = 1, kTagStart = 2, kTag = 3, kPOSTagValue = 5;

  TFakeCollocIndex() { SetCollocIndex(this); }
  ~TFakeCollocIndex() override { SetCollocIndex(nullptr); }

  // Adds a token and answers its ID.
  int32_t Add(std::u16string AText, int32_t AFreq, int AType = kWord) {
    Tokens.push_back({std::move(AText), AType, AFreq});
    return static_cast<int32_t>(Tokens.size() - 1);
  }

  std::u16string TokenText(int32_t AID) const override { return Tokens.at(AID).Text; }
  int32_t TokenFrequency(int32_t AID) const override { return Tokens.at(AID).Freq; }
  int32_t POSPairFrequency(int32_t AWord, int32_t ATag) const override {
    if (ATag < 0) return TokenFrequency(AWord);
    auto it = Pairs.find({AWord, ATag});
    return it == Pairs.end() ? 0 : it->second;
  }
  int32_t FindTokenID(const std::u16string& AText, int AType) const override {
    for (size_t i = 0; i < Tokens.size(); ++i)
      if (Tokens[i].Text == AText && Tokens[i].Type == AType) return static_cast<int32_t>(i);
    return -1;
  }

  std::vector<TToken> Tokens;
  std::map<std::pair<int32_t, int32_t>, int32_t> Pairs;
};

}  // namespace tessary::test
