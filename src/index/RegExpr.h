// Regular expressions for tokens, on PCRE2.
//
// One compiled expression tests many tokens. It is compiled as typed, for
// 8-bit code units in UTF mode, with any newline convention, and caseless when
// asked. A token matches when the first match PCRE2 finds covers the whole
// token: "walk(s|ed)?" matches "walked" but neither "sidewalk" nor "walker",
// and "a|ab" does not match "ab" because the first match is "a". No later
// alternative is tried once that first match falls short.
//
// Tokens are UTF-16; each is turned into UTF-8 before matching, and a lone
// surrogate (which UTF-8 cannot hold) becomes U+FFFD on the way, in the
// expression as in the tokens.
//
// Limits: one test of a token may take at most kMatchLimit steps of PCRE2's
// matcher and nest backtracking at most kDepthLimit deep. An expression that
// needs more on some token (catastrophic backtracking such as "(a+)+b") does
// not answer "no match": the test raises ERegExprLimit, so a search ends with a
// message instead of hanging or quietly counting too little.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/EError.h"

namespace tessary {

// The expression does not compile. what() reads
//   Error in regular expression at offset 3: missing closing parenthesis
// PcreMessage() is PCRE2's text alone; Offset() counts UTF-16 units of the
// expression as typed, so it points into the text the user sees.
class ERegExprError : public EError {
 public:
  ERegExprError(const std::string& APcreMessage, size_t AOffset);
  const std::string& PcreMessage() const { return FPcreMessage; }
  size_t Offset() const { return FOffset; }

 private:
  std::string FPcreMessage;
  size_t FOffset;
};

// Testing a token failed: a limit was reached (or PCRE2 reported another
// matching error). what() names the cause in PCRE2's words, e.g.
//   The regular expression is too complex for the token "aaaa": match limit exceeded
class ERegExprLimit : public EError {
 public:
  using EError::EError;
};

class TRegExpr {
 public:
  static constexpr uint32_t kMatchLimit = 1'000'000;
  static constexpr uint32_t kDepthLimit = 100'000;

  // Compiles APattern; raises ERegExprError when PCRE2 cannot.
  explicit TRegExpr(std::u16string_view APattern, bool AIgnoreCase = false);
  ~TRegExpr();
  TRegExpr(TRegExpr&&) noexcept;
  TRegExpr& operator=(TRegExpr&&) noexcept;
  TRegExpr(const TRegExpr&) = delete;
  TRegExpr& operator=(const TRegExpr&) = delete;

  // Whether the first match in AToken starts at its first character and ends
  // at its last. Raises ERegExprLimit as described above. Keeps working buffers
  // in the object: one object serves one thread at a time.
  bool MatchToken(std::u16string_view AToken);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace tessary
