/*
 * Gives the settings code a read-only file handle with its own position, a check of whether a
 * file's head looks like text, messages for names that are not regular files, cleanup of typed
 * file names, and small helpers that cut, parse and format UTF-16 text. TFileHandle wraps
 * platform::File and carries the position from one read to the next. IsTextFile opens, reads and
 * closes a handle in a single call. Numbers are written with to_chars, so the decimal mark ignores
 * the locale, while FormatCount asks the user's locale for its thousands separator on every call.
 */
#include "settings/FileHelpers.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <filesystem>

#include "platform/EError.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "platform/TempFiles.h"
#include "platform/Unicode.h"

namespace tessary {

namespace {

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The user's thousands separator; English (",") where the locale has none.
std::u16string ThousandsSeparator() {
  std::u16string sep;
  // The empty name builds a separate locale object from the environment's numeric settings, so the
  // process locale is left unchanged; if it cannot be built, the comma below is used.
  if (locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
    const char* s = ::nl_langinfo_l(THOUSEP, loc);
    if (s && *s) {
      UErrorCode err = U_ZERO_ERROR;
      int32_t len = 0;
      char16_t buf[16];
      // The separator is read as UTF-8, and invalid bytes become U+FFFD. A separator longer than
      // the 16-unit buffer makes ICU report a failure, so sep stays empty and the comma is used.
      u_strFromUTF8WithSub(buf, 16, &len, s, -1, 0xFFFD, nullptr, &err);
      if (U_SUCCESS(err)) sep.assign(buf, static_cast<size_t>(len));
    }
    ::freelocale(loc);
  }
  return sep.empty() ? u"," : sep;
}

}  // namespace

// ---- File access ----

int64_t TFileHandle::ReadAt(int64_t Pos, size_t Count, void* Buf) {
  if (Pos >= 0 && Pos != filepos) filepos = Pos;
  int64_t n = handle.ReadAt(filepos, Buf, Count);
  if (n > 0) filepos += n;
  return n;
}

void TFileHandle::Close() {
  handle.Close();
  good = false;
}

std::unique_ptr<TFileHandle> OpenFileHandle(const std::string& FileName) {
  auto h = std::make_unique<TFileHandle>();
  // Only a regular file is opened: a pipe or a device would block or never end.
  h->good = platform::OpenOutsideFile(h->handle, FileName) == platform::OutsideFile::Regular;
  h->filepos = 0;
  h->FLength = h->good ? h->handle.Size() : -1;
  return h;
}

bool IsTextFile(const std::string& FileName) {
  auto h = OpenFileHandle(FileName);
  unsigned char buf[256];
  const int64_t n = h->ReadAt(0, sizeof buf, buf);
  h->Close();
  const auto control = [](unsigned u) {
    // Tab, LF, FF and CR are not counted, because plain text holds them; NUL, the other C0
    // controls, DEL and 0xFF are counted.
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F || u == 0xFF;
  };
  int controls = 0;
  const bool le = n >= 2 && buf[0] == 0xFF && buf[1] == 0xFE;
  const bool be = n >= 2 && buf[0] == 0xFE && buf[1] == 0xFF;
  if (le || be) {
    for (int64_t i = 0; i + 1 < n; i += 2) {
      const unsigned u = le ? (buf[i] | (buf[i + 1] << 8)) : ((buf[i] << 8) | buf[i + 1]);
      if (u == 0) break;
      if (control(u)) ++controls;
    }
  } else {
    // A file of bytes (UTF-8 or a code page), the kind that is converted
    // before loading: every byte is a character, and a text holds no zero
    // bytes, while a program file is full of them.
    for (int64_t i = 0; i < n; ++i)
      if (control(buf[i])) ++controls;
  }
  // A sample with four controls still counts as text. When nothing was read, n is zero or
  // negative, neither loop runs, and the result is true.
  return controls < 5;
}

std::u16string NotRegularReason(const std::string& FileName) {
  std::string kind = platform::FileKindText(FileName);
  if (kind.empty()) kind = "not a regular file";
  return u"It is " + platform::Utf8ToUtf16(kind) + u", not a regular file.";
}

std::u16string NotRegularFileText(const std::string& FileName) {
  return u"Unable to open file: " + platform::Utf8ToUtf16(FileName) + u". " +
         NotRegularReason(FileName);
}

std::string MakeTempFileName(const std::string& Prefix) {
  return platform::CreateTempFile(platform::TempFolder(), Prefix);
}

std::string NormalizeFileName(const std::string& FileName, const std::string& DefaultExt) {
  size_t slash = FileName.rfind('/');
  std::string Name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  std::string Full;
  if (slash != std::string::npos) {
    std::error_code ec;
    // absolute() joins a relative name to the current folder, and lexically_normal drops "." and
    // ".." by text alone. Neither touches the disk, and on an error the typed name is kept.
    std::filesystem::path abs = std::filesystem::absolute(FileName, ec);
    Full = ec ? FileName : abs.lexically_normal().string();
  }
  std::string ext;
  // The first full stop starts the extension, so "report.v2.txt" has the extension "v2.txt", cut
  // to 255 units. A name that ends in a full stop gets an empty extension and so keeps none.
  size_t dot = Name.find('.');
  if (dot == std::string::npos) {
    ext = DefaultExt;
  } else {
    ext = Name.substr(dot + 1, 255);
    Name.erase(dot);
  }
  // On Linux only '/' and NUL cannot stand in a name; '/' cannot be left in
  // the name part, NUL can.
  std::erase(Name, '\0');
  std::erase(ext, '\0');
  if (!ext.empty()) Name += "." + ext;
  if (Full.empty()) return Name;
  // Folder part of the expanded name, with exactly one trailing '/'.
  size_t fslash = Full.rfind('/');
  std::string folder = fslash == std::string::npos ? std::string() : Full.substr(0, fslash);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/" + Name;
}

// ---- Text ----

void CutToken(std::u16string& S, const TCharSet& Delims, std::u16string& Token) {
  size_t i = 0;
  while (i < S.size() && !Delims.Contains(S[i])) ++i;
  if (i == S.size()) {
    Token = std::move(S);
    S.clear();
    return;
  }
  Token = S.substr(0, i);
  // Erasing i + 1 units also drops the delimiter: "ab,cd" with ',' gives Token "ab" and S "cd",
  // and a leading delimiter gives an empty Token.
  S.erase(0, i + 1);
}

void RemoveChars(std::u16string& S, const TCharSet& Chars) {
  std::erase_if(S, [&](char16_t c) { return Chars.Contains(c); });
}

std::u16string LowerCaseText(const std::u16string& S) { return LangLowerCase(S); }

int DigitCount(int64_t Value, int Base) {
  // Negating in unsigned arithmetic gives the magnitude of INT64_MIN without overflow. The sign is
  // not counted, so -999 and 999 both give 3, and 0 gives 1.
  uint64_t v = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  uint64_t b = Base < 2 ? 10 : static_cast<uint64_t>(Base);
  int digits = 1;
  while (v >= b) {
    v /= b;
    ++digits;
  }
  return digits;
}

int32_t StrToIntSafe(const std::u16string& S) {
  size_t i = 0;
  bool negative = false;
  if (i < S.size() && S[i] == u'-') {
    negative = true;
    ++i;
  }
  if (i == S.size()) return 0;
  int64_t value = 0;
  for (; i < S.size(); ++i) {
    if (S[i] < u'0' || S[i] > u'9') return 0;
    value = value * 10 + (S[i] - u'0');
    // The bound is INT32_MAX + 1 so that "-2147483648" can still be read, and stopping here keeps
    // value far from int64 overflow however many digits follow. "2147483648" passes this test but
    // is rejected below, because it is not negated.
    if (value > int64_t{INT32_MAX} + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int32_t>(value);
}

std::u16string TrimSpaces(const std::u16string& S) {
  size_t first = S.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  size_t last = S.find_last_not_of(u' ');
  return S.substr(first, last - first + 1);
}

bool ParseEqualChars() {
  std::u16string text = Config ? TrimSpaces(Config->equalchars) : std::u16string();
  if (text.empty()) return true;
  std::erase(text, u' ');
  // With a ';' always last, find never returns npos for a start inside the text.
  if (text.back() != u';') text += u';';
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u';', start);
    if (end == start) return false;  // empty group
    for (size_t k = start; k < end; ++k) {
      bool charPlace = (k - start) % 2 == 0;
      // Even offsets in a group must be units from 'A' up, and odd offsets must be '='. So
      // "a=b;c=d" passes, "1=a" fails because '1' lies below 'A', and "a=" passes.
      if (charPlace ? text[k] < u'A' : text[k] != u'=') return false;
    }
    start = end + 1;
  }
  return true;
}

const char16_t* FindWideChar(const char16_t* Buf, char16_t Ch, size_t Count) {
  for (size_t i = 0; i < Count; ++i)
    if (Buf[i] == Ch) return Buf + i;
  return nullptr;
}

bool IsUrl(const std::u16string& S) {
  std::u16string head = S.substr(0, 7);
  for (char16_t& c : head)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return head.starts_with(u"http://") || head.starts_with(u"ftp://");
}

std::u16string FormatByteSize(int64_t Size, bool WithUnit) {
  if (Size < 0) return {};
  // to_chars: the decimal mark is a full stop whatever the locale says.
  char buf[64];
  std::to_chars_result r;
  const char* prefix = "";
  // 1023 gives "1023 bytes", 1536 gives "1.50 kbytes", and 1024 gives "1.00 kbytes" (plural,
  // because only the exact text "1" is singular). 1048575 gives "1024.00 kbytes", because the cut
  // at 1048576 is made before rounding.
  if (Size < 1024) {
    r = std::to_chars(buf, buf + sizeof buf, Size);
  } else if (Size < 1048576) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(Size) / 1024,
                      std::chars_format::fixed, 2);
    prefix = "k";
  } else {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(Size) / 1048576,
                      std::chars_format::fixed, 2);
    prefix = "m";
  }
  std::string number(buf, r.ptr);
  if (!WithUnit) return Ascii(number);
  std::string unit = std::string(prefix) + "byte" + (number == "1" ? "" : "s");
  return Ascii(number + " " + unit);
}

std::u16string FormatCount(int64_t N, const std::u16string& Noun) {
  std::string digits = std::to_string(N);
  std::u16string sep = ThousandsSeparator();
  std::u16string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before each digit that has a multiple of three digits after it, except
    // right after the sign. So 1234567 gives "1,234,567" and -123456 gives "-123,456". Only "1" is
    // singular, so 0 and -1 take the plural 's'.
    if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') text += sep;
    text += static_cast<char16_t>(digits[i]);
  }
  text += u' ';
  text += Noun;
  if (digits != "1") text += u's';
  return text;
}

}  // namespace tessary
