#include "index/TokenMatch.h"

#include <algorithm>
#include <array>

namespace tessary {

namespace {

void SetBit(std::vector<uint64_t>& bits, size_t row, size_t words, size_t pos) {
  bits[row * words + pos / 64] |= uint64_t{1} << (pos % 64);
}

// out = in << 1 across words (position i moves to i + 1).
void ShiftUp(const uint64_t* in, uint64_t* out, size_t words) {
  uint64_t carry = 0;
  for (size_t w = 0; w < words; ++w) {
    const uint64_t v = in[w];  // in and out may be the same array
    out[w] = (v << 1) | carry;
    carry = v >> 63;
  }
}

}  // namespace

bool CharsEqual(char16_t a, char16_t b, const TPatternChars& AChars) {
  if (a == b) return true;
  if (!AChars.UseEqualChars || a > 255 || b > 255) return false;
  return std::any_of(AChars.EqualCharSets.begin(), AChars.EqualCharSets.end(),
                     [&](const std::bitset<256>& set) { return set.test(a) && set.test(b); });
}

TWildcardPattern::TWildcardPattern(std::u16string_view APattern, const TPatternChars& AChars) {
  enum Kind { kStar, kOpt, kOne, kLit };
  struct Step {
    Kind kind;
    char16_t ch;
  };
  std::vector<Step> steps;
  steps.reserve(APattern.size());
  // A run of "*" and "%" that holds a "*" takes any run of characters, just
  // like one "*": fold it so that long runs cost nothing.
  bool runHasStar = false;
  size_t runStart = 0;
  for (char16_t c : APattern) {
    Kind kind = c == AChars.Wild0orMore    ? kStar
                : c == AChars.Wild0or1     ? kOpt
                : c == AChars.WildExactly1 ? kOne
                                           : kLit;
    if (kind != kStar && kind != kOpt) {
      runHasStar = false;
      runStart = steps.size() + 1;
    } else if (kind == kStar || runHasStar) {
      steps.resize(runStart);
      runHasStar = true;
      kind = kStar;
    }
    steps.push_back({kind, c});
  }

  steps_ = steps.size();
  words_ = steps_ / 64 + 1;  // positions 0..steps_
  stay_.assign(words_, 0);
  skip_.assign(words_, 0);
  any_.assign(words_, 0);
  low_.assign(256 * words_, 0);
  for (size_t i = 0; i < steps_; ++i) {
    const Step& s = steps[i];
    switch (s.kind) {
      case kStar:
        SetBit(stay_, 0, words_, i);
        SetBit(skip_, 0, words_, i);
        break;
      case kOpt:
        SetBit(skip_, 0, words_, i);
        SetBit(any_, 0, words_, i);
        break;
      case kOne:
        SetBit(any_, 0, words_, i);
        break;
      case kLit:
        if (s.ch > 255) {
          high_.push_back({s.ch, i});
        } else {
          // Every character that shares a group with the literal takes it.
          std::bitset<256> takes;
          takes.set(s.ch);
          if (AChars.UseEqualChars) {
            for (const std::bitset<256>& set : AChars.EqualCharSets) {
              if (set.test(s.ch)) takes |= set;
            }
          }
          for (size_t c = 0; c < 256; ++c) {
            if (takes.test(c)) SetBit(low_, c, words_, i);
          }
        }
        break;
    }
  }
}

void TWildcardPattern::Close(uint64_t* set, uint64_t* scratch) const {
  // Each round crosses one more skippable step; runs of "%" are the only
  // runs left, so this ends after the longest of them.
  for (;;) {
    for (size_t w = 0; w < words_; ++w) scratch[w] = set[w] & skip_[w];
    ShiftUp(scratch, scratch, words_);
    bool grew = false;
    for (size_t w = 0; w < words_; ++w) {
      if (scratch[w] & ~set[w]) {
        set[w] |= scratch[w];
        grew = true;
      }
    }
    if (!grew) return;
  }
}

bool TWildcardPattern::Matches(std::u16string_view AWord) const {
  // Three sets: current, next, scratch. Small patterns stay on the stack.
  std::array<uint64_t, 3 * 4> small{};
  std::vector<uint64_t> big;
  uint64_t* mem = small.data();
  if (3 * words_ > small.size()) {
    big.assign(3 * words_, 0);
    mem = big.data();
  }
  uint64_t* cur = mem;
  uint64_t* next = mem + words_;
  uint64_t* scratch = mem + 2 * words_;

  cur[0] = 1;
  Close(cur, scratch);
  for (char16_t c : AWord) {
    // Positions whose step takes c.
    if (c <= 255) {
      const uint64_t* lit = &low_[c * words_];
      for (size_t w = 0; w < words_; ++w) scratch[w] = cur[w] & (any_[w] | lit[w]);
    } else {
      for (size_t w = 0; w < words_; ++w) scratch[w] = cur[w] & any_[w];
      for (const HighLiteral& h : high_) {
        if (h.ch == c) scratch[h.pos / 64] |= cur[h.pos / 64] & (uint64_t{1} << (h.pos % 64));
      }
    }
    ShiftUp(scratch, next, words_);
    bool alive = false;
    for (size_t w = 0; w < words_; ++w) {
      next[w] |= cur[w] & stay_[w];
      alive = alive || next[w] != 0;
    }
    if (!alive) return false;
    Close(next, scratch);
    std::swap(cur, next);
  }
  return (cur[steps_ / 64] >> (steps_ % 64)) & 1;
}

bool MatchPattern(std::u16string_view AWord, std::u16string_view APattern,
                  const TPatternChars& AChars) {
  return TWildcardPattern(APattern, AChars).Matches(AWord);
}

bool MatchPattern(std::u16string_view AWord, const char16_t* APattern,
                  const TPatternChars& AChars) {
  return APattern == nullptr || MatchPattern(AWord, std::u16string_view(APattern), AChars);
}

}  // namespace tessary
