#include "index/RegExpr.h"

#include "platform/Unicode.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <utility>

namespace tessary {

namespace {

// Backtracking frames live on the heap; with many capture groups a deep
// nesting could still take gigabytes, so the heap gets a bound too (KiB).
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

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

}  // namespace

// Owners of PCRE2's objects. TRegExpr::TImpl holds them, and a type of the
// unnamed namespace inside a class with linkage draws a warning when the
// sources are compiled together.
namespace pcre2_owners {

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

}  // namespace pcre2_owners

using pcre2_owners::CodeFree;
using pcre2_owners::CompileContextFree;
using pcre2_owners::MatchContextFree;
using pcre2_owners::MatchDataFree;

ERegExprError::ERegExprError(const std::string& APcreMessage, size_t AOffset)
    : EError("Error in regular expression at offset " + std::to_string(AOffset) + ": " +
             APcreMessage),
      FPcreMessage(APcreMessage),
      FOffset(AOffset) {}

struct TRegExpr::TImpl {
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::unique_ptr<pcre2_match_context, MatchContextFree> matchContext;
  std::unique_ptr<pcre2_match_data, MatchDataFree> matchData;
};

TRegExpr::TRegExpr(std::u16string_view APattern, bool AIgnoreCase)
    : FImpl(std::make_unique<TImpl>()) {
  const std::string pattern = platform::Utf16ToUtf8(APattern);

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
  const std::string subject = platform::Utf16ToUtf8(AToken);
  // Only a first match at offset 0 can count, and an unanchored search finds
  // a match at offset 0 first whenever there is one: so an anchored attempt
  // gives the same answer without trying every later start.
  const int rc =
      pcre2_match(r.code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                  PCRE2_ANCHORED, r.matchData.get(), r.matchContext.get());
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    // Name the token, shortened, without cutting a surrogate pair in two.
    size_t shown = std::min<size_t>(AToken.size(), 40);
    if (shown < AToken.size() && AToken[shown - 1] >= 0xD800 && AToken[shown - 1] <= 0xDBFF) {
      --shown;
    }
    std::string token = platform::Utf16ToUtf8(AToken.substr(0, shown));
    if (shown < AToken.size()) token += "...";
    throw ERegExprLimit("The regular expression is too complex for the token \"" + token +
                        "\": " + PcreErrorText(rc));
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(r.matchData.get());
  return ov[0] == 0 && ov[1] == subject.size();
}

}  // namespace tessary
