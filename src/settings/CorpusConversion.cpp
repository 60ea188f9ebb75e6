#include "settings/CorpusConversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "platform/EError.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "platform/TempFiles.h"
#include "platform/Unicode.h"
#include "settings/FileHelpers.h"

namespace tessary {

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
