#include "platform/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <new>

namespace tessary::platform {
namespace {

// ICU counts in int32_t, so texts are converted in pieces of this many units.
constexpr size_t kChunk = size_t{1} << 16;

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

template <typename Map>
void MapInPlace(char16_t* text, size_t length, Map map) {
  const std::u16string_view view(text, length);
  size_t i = 0;
  while (i < length) {
    const size_t start = i;
    const char32_t c = NextCodePoint(view, i);
    const char32_t m = KeepLength(static_cast<UChar32>(c), map(static_cast<UChar32>(c)));
    if (m == c) continue;
    if (i - start == 1) {
      text[start] = static_cast<char16_t>(m);
    } else {
      text[start] = static_cast<char16_t>(U16_LEAD(m));
      text[start + 1] = static_cast<char16_t>(U16_TRAIL(m));
    }
  }
}

// Converts text piece by piece, because ICU counts in int32_t. cut(rest, n)
// shortens a piece of n units that does not reach the end so that it ends
// between characters; convert is the ICU conversion with substitution.
template <typename Out, typename In, typename Cut, typename Convert>
void ConvertInChunks(In text, size_t outPerUnit, Cut cut, Convert convert, Out& out) {
  out.resize(text.size() * outPerUnit);
  size_t done = 0, written = 0;
  while (done < text.size()) {
    size_t n = std::min(kChunk, text.size() - done);
    if (done + n < text.size()) n = cut(text.substr(done), n);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    convert(out.data() + written, static_cast<int32_t>(n * outPerUnit), &len, text.data() + done,
            static_cast<int32_t>(n), &err);
    CheckIcu(err);
    written += static_cast<size_t>(len);
    done += n;
  }
  out.resize(written);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Every byte gives at most one UTF-16 unit.
  ConvertInChunks(
      text, 1,
      [](std::string_view rest, size_t n) {
        // Do not cut a sequence in two: back up to its lead byte.
        size_t back = 0;
        while (back < 3 && back < n && U8_IS_TRAIL(static_cast<uint8_t>(rest[n - back]))) ++back;
        return n - back;
      },
      [](char16_t* dest, int32_t capacity, int32_t* len, const char* src, int32_t n,
         UErrorCode* err) {
        u_strFromUTF8WithSub(dest, capacity, len, src, n, 0xFFFD, nullptr, err);
      },
      out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  Utf16ToUtf8(text, out);
  return out;
}

void Utf16ToUtf8(std::u16string_view text, std::string& out) {
  // Every unit gives at most three bytes (a pair gives four for two units).
  // Written here rather than by ICU's converter: exports spend much of their
  // time here, and most of their characters are single bytes.
  out.resize(text.size() * 3);
  char* const dest = out.data();
  const char16_t* const src = text.data();
  const size_t n = text.size();
  size_t i = 0;
  size_t written = 0;
  while (i < n) {
    if (src[i] < 0x80) {
      dest[written++] = static_cast<char>(src[i++]);
      continue;
    }
    UChar32 c;
    U16_NEXT(src, i, n, c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    U8_APPEND_UNSAFE(dest, written, c);
  }
  out.resize(written);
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
