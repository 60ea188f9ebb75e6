#include "index/RegExpr.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <utility>

namespace tessary {

namespace {

// Backtracking frames live on the heap; with many capture groups a deep
// nesting could still take gigabytes, so the heap gets a bound too (KiB).
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 to UTF-8 into out (replaced). A surrogate without its partner
// becomes U+FFFD, so PCRE2 always gets valid UTF-8.
void ToUtf8(std::u16string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u < 0xD800 || u > 0xDFFF) {
      AppendUtf8(out, u);
    } else if (u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, 0xFFFD);
    }
  }
}

// The UTF-16 unit offset of a byte offset into valid UTF-8.
size_t Utf16Offset(const std::string& utf8, size_t byteOffset) {
  size_t units = 0;
  for (size_t i = 0; i < byteOffset && i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string PcreErrorText(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};

}  // namespace

ERegExprError::ERegExprError(const std::string& APcreMessage, size_t AOffset)
    : EError("Error in regular expression at offset " + std::to_string(AOffset) + ": " +
             APcreMessage),
      FPcreMessage(APcreMessage),
      FOffset(AOffset) {}

struct TRegExpr::TImpl {
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::unique_ptr<pcre2_match_context, MatchContextFree> matchContext;
  std::unique_ptr<pcre2_match_data, MatchDataFree> matchData;
  std::string subject;  // the current token in UTF-8, reused between tokens
};

TRegExpr::TRegExpr(std::u16string_view APattern, bool AIgnoreCase)
    : FImpl(std::make_unique<TImpl>()) {
  std::string pattern;
  ToUtf8(APattern, pattern);

  std::unique_ptr<pcre2_compile_context, CompileContextFree> cc(
      pcre2_compile_context_create(nullptr));
  if (!cc) throw std::bad_alloc();
  pcre2_set_newline(cc.get(), PCRE2_NEWLINE_ANY);
  uint32_t options = PCRE2_UTF;
  if (AIgnoreCase) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  FImpl->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  options, &error, &errorOffset, cc.get()));
  if (!FImpl->code) throw ERegExprError(PcreErrorText(error), Utf16Offset(pattern, errorOffset));

  FImpl->matchContext.reset(pcre2_match_context_create(nullptr));
  FImpl->matchData.reset(pcre2_match_data_create_from_pattern(FImpl->code.get(), nullptr));
  if (!FImpl->matchContext || !FImpl->matchData) throw std::bad_alloc();
  pcre2_set_match_limit(FImpl->matchContext.get(), kMatchLimit);
  pcre2_set_depth_limit(FImpl->matchContext.get(), kDepthLimit);
  pcre2_set_heap_limit(FImpl->matchContext.get(), kHeapLimitKiB);
}

TRegExpr::~TRegExpr() = default;
TRegExpr::TRegExpr(TRegExpr&&) noexcept = default;
TRegExpr& TRegExpr::operator=(TRegExpr&&) noexcept = default;

bool TRegExpr::MatchToken(std::u16string_view AToken) {
  TImpl& r = *FImpl;
  ToUtf8(AToken, r.subject);
  // Only a first match at offset 0 can count, and an unanchored search finds
  // a match at offset 0 first whenever there is one: so an anchored attempt
  // gives the same answer without trying every later start.
  const int rc =
      pcre2_match(r.code.get(), reinterpret_cast<PCRE2_SPTR>(r.subject.data()), r.subject.size(), 0,
                  PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK, r.matchData.get(), r.matchContext.get());
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    // Name the token, shortened, without cutting a surrogate pair in two.
    size_t shown = std::min<size_t>(AToken.size(), 40);
    if (shown < AToken.size() && AToken[shown - 1] >= 0xD800 && AToken[shown - 1] <= 0xDBFF) {
      --shown;
    }
    std::string token;
    ToUtf8(AToken.substr(0, shown), token);
    if (shown < AToken.size()) token += "...";
    throw ERegExprLimit("The regular expression is too complex for the token \"" + token +
                        "\": " + PcreErrorText(rc));
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(r.matchData.get());
  return ov[0] == 0 && ov[1] == r.subject.size();
}

}  // namespace tessary
