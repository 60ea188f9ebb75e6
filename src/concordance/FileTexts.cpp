#include "concordance/FileTexts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace tessary::concordance {

bool FileLoaded(int AFile) {
  return AFile >= 0 && static_cast<size_t>(AFile) < BufStreams.size() &&
         static_cast<size_t>(AFile) < FileStreams.size() && BufStreams[size_t(AFile)] &&
         FileStreams[size_t(AFile)];
}

namespace {

// Whether any of the four characters in AWord is below 14, the characters
// AppendFlat changes (U+0000, LF, CR) among them. Exact for the word as a
// whole, though not for which character it is.
inline bool AnyBelow14(uint64_t AWord) {
  constexpr uint64_t kOnes = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
  return ((AWord - 14 * kOnes) & ~AWord & kHigh) != 0;
}

}  // namespace

void AppendFlat(const char16_t* AFrom, const char16_t* ATo, std::u16string& AOut) {
  const size_t start = AOut.size();
  // Runs of characters that stay as they are go in whole; they are passed
  // over four at a time while none of the four can be one that changes.
  const char16_t* run = AFrom;
  const char16_t* p = AFrom;
  while (p < ATo) {
    if (ATo - p >= 4) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (!AnyBelow14(word)) {
        p += 4;
        continue;
      }
    }
    const char16_t c = *p++;
    if (c > u'\r' || (c != 0 && c != u'\n' && c != u'\r')) continue;
    AOut.append(run, p - 1);
    run = p;
    if (c == u'\n' && !(AOut.size() > start && AOut.back() == u' ')) AOut.push_back(u' ');
  }
  AOut.append(run, ATo);
}

void AppendChars(const char16_t* AFrom, const char16_t* ATo, std::u16string& AOut) {
  for (const char16_t* p = AFrom; p < ATo; ++p)
    if (*p != 0) AOut.push_back(*p);
}

TFileTexts::~TFileTexts() {
  for (const TMap& m : FMaps)
    if (m.Base) ::munmap(m.Base, m.Size);
}

void TFileTexts::MapAll() {
  if (!FMapped || FShared) return;
  for (int f = 0; f < int(FileStreams.size()); ++f)
    if (FileLoaded(f)) Mapped(f);
}

void TFileTexts::Map(int AFile, TMap& AMap) {
  AMap.Tried = true;
  const TFileSynchroStream& stream = *FileStreams[size_t(AFile)];
  const int fd = ::open(stream.FileName().c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == stream.StreamSize() + 2) {
    void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) {
      AMap.Base = p;
      AMap.Size = size_t(st.st_size);
    }
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace tessary::concordance
