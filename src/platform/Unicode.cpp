#include "platform/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <new>

namespace tessary::platform {
namespace {

// ICU counts in int32_t; longer texts are converted in pieces of this size.
constexpr size_t kChunk = size_t{1} << 28;

// Raises std::bad_alloc for ICU's memory error; any other failure cannot
// happen with the buffer sizes below and substitution on.
void CheckIcu(UErrorCode err) {
  if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
}

// A mapped code point is used only when it takes as many UTF-16 units as the
// original, so that in-place mapping never moves the rest of the text.
char32_t KeepLength(UChar32 from, UChar32 to) {
  return U16_LENGTH(from) == U16_LENGTH(to) ? static_cast<char32_t>(to)
                                            : static_cast<char32_t>(from);
}

char32_t FoldCodePoint(UChar32 c) { return KeepLength(c, u_foldCase(c, U_FOLD_CASE_DEFAULT)); }

template <typename Map>
void MapInPlace(char16_t* text, size_t length, Map map) {
  size_t i = 0;
  while (i < length) {
    const size_t start = i;
    UChar32 c = text[i++];
    if (U16_IS_LEAD(c) && i < length && U16_IS_TRAIL(text[i])) {
      c = U16_GET_SUPPLEMENTARY(c, text[i]);
      ++i;
    }
    const char32_t m = KeepLength(c, map(c));
    if (m == static_cast<char32_t>(c)) continue;
    if (i - start == 1) {
      text[start] = static_cast<char16_t>(m);
    } else {
      text[start] = static_cast<char16_t>(U16_LEAD(m));
      text[start + 1] = static_cast<char16_t>(U16_TRAIL(m));
    }
  }
}

// Reads the code point at text[i] and advances i; a lone surrogate is read as
// itself.
char32_t NextCodePoint(std::u16string_view text, size_t& i) {
  char32_t c = text[i++];
  if (U16_IS_LEAD(c) && i < text.size() && U16_IS_TRAIL(text[i])) {
    c = U16_GET_SUPPLEMENTARY(c, text[i]);
    ++i;
  }
  return c;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Every byte gives at most one UTF-16 unit.
  out.resize(text.size());
  size_t done = 0, written = 0;
  while (done < text.size()) {
    size_t n = std::min(kChunk, text.size() - done);
    if (done + n < text.size()) {
      // Do not cut a sequence in two: back up to its lead byte.
      size_t back = 0;
      while (back < 3 && back < n && U8_IS_TRAIL(static_cast<uint8_t>(text[done + n - back])))
        ++back;
      n -= back;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8WithSub(out.data() + written, static_cast<int32_t>(out.size() - written), &len,
                         text.data() + done, static_cast<int32_t>(n), 0xFFFD, nullptr, &err);
    CheckIcu(err);
    written += static_cast<size_t>(len);
    done += n;
  }
  out.resize(written);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Every unit gives at most three bytes (a pair gives four for two units).
  out.resize(text.size() * 3);
  size_t done = 0, written = 0;
  while (done < text.size()) {
    size_t n = std::min(kChunk, text.size() - done);
    if (done + n < text.size() && U16_IS_LEAD(text[done + n - 1])) --n;
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8WithSub(out.data() + written, static_cast<int32_t>(out.size() - written), &len,
                       text.data() + done, static_cast<int32_t>(n), 0xFFFD, nullptr, &err);
    CheckIcu(err);
    written += static_cast<size_t>(len);
    done += n;
  }
  out.resize(written);
  return out;
}

void LowerCaseInPlace(char16_t* text, size_t length) {
  MapInPlace(text, length, [](UChar32 c) { return u_tolower(c); });
}

void UpperCaseInPlace(char16_t* text, size_t length) {
  MapInPlace(text, length, [](UChar32 c) { return u_toupper(c); });
}

void FoldCaseInPlace(char16_t* text, size_t length) {
  MapInPlace(text, length, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

std::u16string LowerCase(std::u16string_view text) {
  std::u16string s(text);
  LowerCaseInPlace(s.data(), s.size());
  return s;
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string s(text);
  UpperCaseInPlace(s.data(), s.size());
  return s;
}

std::u16string FoldCase(std::u16string_view text) {
  std::u16string s(text);
  FoldCaseInPlace(s.data(), s.size());
  return s;
}

char16_t LowerCaseUnit(char16_t unit) {
  if (U16_IS_SURROGATE(unit)) return unit;
  return static_cast<char16_t>(KeepLength(unit, u_tolower(unit)));
}

int CompareFolded(std::u16string_view a, std::u16string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = FoldCodePoint(static_cast<UChar32>(NextCodePoint(a, i)));
    const char32_t y = FoldCodePoint(static_cast<UChar32>(NextCodePoint(b, j)));
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool EqualFolded(std::u16string_view a, std::u16string_view b) {
  // Folding keeps the length, so texts of different lengths never match.
  return a.size() == b.size() && CompareFolded(a, b) == 0;
}

bool IsUpperCase(char32_t c) { return u_isupper(static_cast<UChar32>(c)); }

}  // namespace tessary::platform
