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
  if (locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
    const char* s = ::nl_langinfo_l(THOUSEP, loc);
    if (s && *s) {
      UErrorCode err = U_ZERO_ERROR;
      int32_t len = 0;
      char16_t buf[16];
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
  return controls < 5;
}

std::u16string NotRegularFileText(const std::string& FileName) {
  std::string kind = platform::FileKindText(FileName);
  if (kind.empty()) kind = "not a regular file";
  return u"Unable to open file: " + platform::Utf8ToUtf16(FileName) + u". It is " +
         platform::Utf8ToUtf16(kind) + u", not a regular file.";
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
    std::filesystem::path abs = std::filesystem::absolute(FileName, ec);
    Full = ec ? FileName : abs.lexically_normal().string();
  }
  std::string ext;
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
  S.erase(0, i + 1);
}

void RemoveChars(std::u16string& S, const TCharSet& Chars) {
  std::erase_if(S, [&](char16_t c) { return Chars.Contains(c); });
}

std::u16string LowerCaseText(const std::u16string& S) { return LangLowerCase(S); }

int DigitCount(int64_t Value, int Base) {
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
  if (text.back() != u';') text += u';';
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u';', start);
    if (end == start) return false;  // empty group
    for (size_t k = start; k < end; ++k) {
      bool charPlace = (k - start) % 2 == 0;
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
    if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') text += sep;
    text += static_cast<char16_t>(digits[i]);
  }
  text += u' ';
  text += Noun;
  if (digits != "1") text += u's';
  return text;
}

// ---- Conversion ----

namespace {

constexpr size_t kChunk = 1 << 20;

std::string FilePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes a converted copy: UTF-16LE units, each line ended by CR LF, whatever
// ended it in the source (CR LF, LF or a lone CR).
class TCopyWriter {
 public:
  TCopyWriter(int fd, const std::string& name) : fd_(fd), name_(name) {
    out_.reserve(kBufferUnits + 2);
    out_.push_back(0xFEFF);
  }

  void Add(std::u16string_view text) {
    for (char16_t u : text) {
      if (pendingCR_) {
        pendingCR_ = false;
        if (u == u'\n') continue;  // the LF of a CR LF pair
      }
      if (u == u'\r' || u == u'\n') {
        EndLine();
        pendingCR_ = u == u'\r';
      } else {
        out_.push_back(u);
        lineOpen_ = true;
      }
      if (out_.size() >= kBufferUnits) Flush();
    }
  }

  // The last line ends in CR LF too, even when the source's did not.
  void Finish() {
    if (lineOpen_) EndLine();
    Flush();
  }

 private:
  static constexpr size_t kBufferUnits = 1 << 16;

  void EndLine() {
    out_.push_back(u'\r');
    out_.push_back(u'\n');
    lineOpen_ = false;
  }

  void Flush() {
    std::string bytes;
    bytes.reserve(out_.size() * 2);
    for (char16_t u : out_) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>(u >> 8));
    }
    out_.clear();
    const char* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw EError("Unable to write file: " + name_ + ".");
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

  int fd_;
  const std::string& name_;
  std::u16string out_;
  bool pendingCR_ = false;
  bool lineOpen_ = false;
};

bool IsUtf8CodeSet(const std::string& codeSet) {
  std::string name;
  for (char c : codeSet)
    if (c != '-' && c != '_') name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return name == "UTF8";
}

// Length of the head of a UTF-8 chunk that ends on a character boundary, so
// that no character is split between two chunks.
size_t Utf8Boundary(std::string_view bytes) {
  size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

// Reads the source and feeds its text to the writer. The encoding comes from
// the byte-order mark, else from the user's locale.
void ConvertText(platform::File& in, const std::string& source, TCopyWriter& writer) {
  auto fail = [&] { throw EError("Unable to read file: " + source + "."); };
  unsigned char mark[3] = {0, 0, 0};
  int64_t got = in.ReadAt(0, mark, 3);
  if (got < 0) fail();
  std::string codeSet = platform::LocaleCodeSet();
  int64_t pos = 0;
  if (got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
    codeSet = "UTF-8";
    pos = 3;
  } else if (got >= 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
    codeSet = "UTF-16BE";
    pos = 2;
  }
  const bool utf8 = IsUtf8CodeSet(codeSet);
  const bool utf16be = codeSet == "UTF-16BE";
  if (!utf8 && !utf16be) {
    // A code set of several bytes per character may not be cut anywhere:
    // decode the file whole.
    std::string bytes;
    int64_t size = in.Size();
    if (size < 0) fail();
    bytes.resize(static_cast<size_t>(size));
    int64_t n = in.ReadAt(0, bytes.data(), bytes.size());
    if (n < 0) fail();
    bytes.resize(static_cast<size_t>(n));
    writer.Add(platform::DecodeCodeSet(bytes, codeSet));
    return;
  }
  std::string buf;
  std::string carry;
  for (;;) {
    buf.resize(carry.size() + kChunk);
    std::copy(carry.begin(), carry.end(), buf.begin());
    int64_t n = in.ReadAt(pos, buf.data() + carry.size(), kChunk);
    if (n < 0) fail();
    pos += n;
    buf.resize(carry.size() + static_cast<size_t>(n));
    const bool last = n == 0;
    size_t cut = buf.size();
    if (!last) {
      if (utf8) {
        cut = Utf8Boundary(buf);
      } else {
        // Whole units, and a surrogate pair is not parted.
        cut = buf.size() & ~size_t{1};
        if (cut >= 2 && (static_cast<unsigned char>(buf[cut - 2]) & 0xFC) == 0xD8) cut -= 2;
      }
    }
    writer.Add(platform::DecodeCodeSet(std::string_view(buf).substr(0, cut), codeSet));
    carry.assign(buf, cut);
    if (last) break;
  }
}

// Creates the copy under a name no other file has: the name given, else the
// same with "-2", "-3", ... before the extension. Returns the descriptor and
// sets name to the name used.
int CreateUniqueCopy(std::string& name) {
  const std::string wanted = name;
  size_t slash = wanted.rfind('/');
  size_t dot = wanted.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = wanted.size();
  for (int n = 1; n < 10000; ++n) {
    name = n == 1 ? wanted : wanted.substr(0, dot) + "-" + std::to_string(n) + wanted.substr(dot);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST && errno != EINTR) break;
  }
  throw EError("Unable to create file: " + wanted + ".");
}

}  // namespace

std::string ConvertedFolder() {
  std::string exe = ExeDir.empty() ? WithTrailingBackslash(platform::ProgramFolder()) : ExeDir;
  if (!exe.empty()) {
    std::string beside = exe + "_converted";
    struct stat st;
    if (::lstat(beside.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode) && platform::IsWritableFolder(beside)) return beside + "/";
    } else if (errno == ENOENT && platform::IsWritableFolder(exe)) {
      return beside + "/";
    }
  }
  return platform::CacheFolder() + "_converted/";
}

void EnsureConvertedFolder() {
  std::string folder = ConvertedFolder();
  folder.pop_back();
  platform::MakeFolder(folder, 0700);
}

std::string ConvertedFileName(const std::string& FileName) {
  std::string name = FilePart(FileName);
  size_t dot = name.rfind('.');
  std::string ext;
  if (dot != std::string::npos && dot > 0) {
    ext = name.substr(dot);
    name.erase(dot);
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  int second = local.tm_min * 60 + local.tm_sec;
  return ConvertedFolder() + name + "-utf16-" + std::to_string(second) + ext;
}

bool IsUnicodeFile(const std::string& FileName) {
  platform::File f;
  unsigned char mark[2];
  return platform::OpenOutsideFile(f, FileName) == platform::OutsideFile::Regular &&
         f.ReadAt(0, mark, 2) == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
}

bool IsFileLocked(const std::string& FileName) {
  struct stat st;
  if (::stat(FileName.c_str(), &st) != 0) return false;
  int fd = ::open(FileName.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

std::vector<std::string> ConvertCorpusFiles(const std::vector<std::string>& Files) {
  EnsureConvertedFolder();
  std::vector<std::string> result;
  for (const std::string& source : Files) {
    std::string copy = ConvertedFileName(source);
    if (IsUnicodeFile(source)) {
      result.push_back(source);
      continue;
    }
    platform::File in;
    switch (platform::OpenOutsideFile(in, source)) {
      case platform::OutsideFile::Regular:
        break;
      case platform::OutsideFile::NotRegular:
        throw EError(platform::Utf16ToUtf8(NotRegularFileText(source)));
      default:
        throw EError("Unable to open file: " + source + ".");
    }
    int fd = CreateUniqueCopy(copy);
    try {
      TCopyWriter writer(fd, copy);
      ConvertText(in, source, writer);
      writer.Finish();
      if (::close(fd) != 0) {
        fd = -1;
        throw EError("Unable to write file: " + copy + ".");
      }
    } catch (...) {
      // No half-written copy is left to be loaded later.
      if (fd >= 0) ::close(fd);
      ::unlink(copy.c_str());
      throw;
    }
    result.push_back(copy);
  }
  return result;
}

void RemoveFolder(const std::string& Folder) {
  // Subfolders with a full stop in their name are not ours to remove.
  platform::RemoveFolderTree(Folder, [](std::string_view name) {
    return name.find('.') == std::string_view::npos;
  });
}

}  // namespace tessary
