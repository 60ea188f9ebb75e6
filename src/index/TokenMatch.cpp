#include "index/TokenMatch.h"

#include <algorithm>
#include <array>

namespace tessary {

namespace {

enum : uint16_t { kStayRow, kSkipRow, kAnyRow, kNoneRow, kFirstLiteralRow };

// out = in << 1 across words (position i moves to i + 1).
void ShiftUp(const uint64_t* in, uint64_t* out, size_t words) {
  uint64_t carry = 0;
  for (size_t w = 0; w < words; ++w) {
    out[w] = (in[w] << 1) | carry;
    carry = in[w] >> 63;
  }
}

}  // namespace

bool CharsEqual(char16_t a, char16_t b, const TPatternChars& AChars) {
  if (a == b) return true;
  if (!AChars.UseEqualChars || a > 255 || b > 255) return false;
  return std::any_of(AChars.EqualCharSets.begin(), AChars.EqualCharSets.end(),
                     [&](const TCharSet& set) { return set.Contains(a) && set.Contains(b); });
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
  masks_.reserve((kFirstLiteralRow + steps_) * words_);
  masks_.assign(kFirstLiteralRow * words_, 0);
  literalRow_.fill(kNoneRow);
  auto set = [&](size_t row, size_t pos) {
    masks_[row * words_ + pos / 64] |= uint64_t{1} << (pos % 64);
  };
  auto takeLiteral = [&](char16_t c, size_t pos) {
    if (literalRow_[c] == kNoneRow) {
      literalRow_[c] = static_cast<uint16_t>(masks_.size() / words_);
      masks_.resize(masks_.size() + words_, 0);
    }
    set(literalRow_[c], pos);
  };
  for (size_t i = 0; i < steps_; ++i) {
    const Step& s = steps[i];
    switch (s.kind) {
      case kStar:
        set(kStayRow, i);
        set(kSkipRow, i);
        break;
      case kOpt:
        set(kSkipRow, i);
        set(kAnyRow, i);
        break;
      case kOne:
        set(kAnyRow, i);
        break;
      case kLit: {
        if (s.ch > 255) {
          high_.push_back({s.ch, i});
          break;
        }
        // Every character that shares a group with the literal takes it.
        TCharSet takes;
        takes.Include(s.ch);
        if (AChars.UseEqualChars) {
          for (const TCharSet& group : AChars.EqualCharSets) {
            if (group.Contains(s.ch)) takes += group;
          }
        }
        if (takes.Count() == 1) {
          takeLiteral(s.ch, i);
        } else {
          for (char16_t c = 0; c < 256; ++c) {
            if (takes.Contains(c)) takeLiteral(c, i);
          }
        }
        break;
      }
    }
  }
}

void TWildcardPattern::Close(uint64_t* set) const {
  // Binary addition does the walk along runs of skippable steps: adding the
  // set's skippable positions to the skippable mask starts a carry at each of
  // them, and the carry runs up through the rest of the run and one past it.
  // The carries are exactly the positions to add.
  const uint64_t* skip = Row(kSkipRow);
  uint64_t carry = 0;
  for (size_t w = 0; w < words_; ++w) {
    const uint64_t e = skip[w], a = set[w] & e;
    const uint64_t sum = e + a;
    const uint64_t total = sum + carry;
    set[w] |= total ^ e ^ a;
    carry = (sum < e) | (total < sum);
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

  const uint64_t* stay = Row(kStayRow);
  const uint64_t* any = Row(kAnyRow);
  cur[0] = 1;
  Close(cur);
  for (char16_t c : AWord) {
    // Positions whose step takes c.
    if (c <= 255) {
      const uint64_t* lit = Row(literalRow_[c]);
      for (size_t w = 0; w < words_; ++w) scratch[w] = cur[w] & (any[w] | lit[w]);
    } else {
      for (size_t w = 0; w < words_; ++w) scratch[w] = cur[w] & any[w];
      for (const HighLiteral& h : high_) {
        if (h.ch == c) scratch[h.pos / 64] |= cur[h.pos / 64] & (uint64_t{1} << (h.pos % 64));
      }
    }
    ShiftUp(scratch, next, words_);
    bool alive = false;
    for (size_t w = 0; w < words_; ++w) {
      next[w] |= cur[w] & stay[w];
      alive = alive || next[w] != 0;
    }
    if (!alive) return false;
    Close(next);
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
