// Makes a small text index the corpus index (CorpusIndex) for the life of the
// object, and puts back whatever was there before.
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "index/TextIndex.h"
#include "settings/Config.h"
#include "support/TestIndex.h"

namespace tessary::test {

class CorpusIndexScope {
 public:
  explicit CorpusIndexScope(const std::vector<TestToken>& ATokens, bool APOSMarked = false)
      : index_(ATokens, APOSMarked), saved_(std::move(CorpusIndex)) {
    CorpusIndex = index_.Release();
  }
  // The released index goes first, while its files are still there.
  ~CorpusIndexScope() { CorpusIndex = std::move(saved_); }
  CorpusIndexScope(const CorpusIndexScope&) = delete;
  CorpusIndexScope& operator=(const CorpusIndexScope&) = delete;

  // The ID of a token that is in the index.
  static int32_t Id(std::u16string_view AText, TIndexTokenType AType = ttWord) {
    const TIndexToken* t = CorpusIndex->FindToken(AText, AType);
    if (!t) throw EError("no such test token");
    return t->TokenID();
  }

 private:
  TestIndex index_;
  std::unique_ptr<TTextIndex> saved_;
};

// ACount copies of the tokens, one after the other.
inline std::vector<TestToken> Repeated(const std::vector<TestToken>& ATokens, int ACount) {
  std::vector<TestToken> out;
  for (int i = 0; i < ACount; ++i) out.insert(out.end(), ATokens.begin(), ATokens.end());
  return out;
}

// The token lists one after the other.
inline std::vector<TestToken> Joined(std::initializer_list<std::vector<TestToken>> AParts) {
  std::vector<TestToken> out;
  for (const auto& part : AParts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace tessary::test
