#include "concordance/FileTexts.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>

#include "platform/LargeMemory.h"
#include "platform/OrderedPieces.h"
#include "settings/Config.h"
#include "textio/BufferedReader.h"
#include "textio/SharedFileStream.h"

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

// The byte of a file where character AChar of its text begins: after the
// byte-order mark.
constexpr int64_t ByteOf(int64_t AChar) { return 2 + 2 * AChar; }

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

// ---- the files ----

struct TFileTexts::TFile {
  platform::File Handle;
  std::string Name;
  platform::TFileStat Taken;
  int64_t TextSize = -1;  // characters after the mark
  std::atomic<int64_t> HarmlessChange{0};
  std::atomic<bool> Changed{false};
  std::atomic<bool> Told{false};
};

namespace {

// Bytes of small files hashed when the lines are found rather than later.
constexpr int64_t kHashAtOnce = int64_t{4} << 20;

// The hash of a file whose inode changed last at ATakenChange; nothing when it
// has changed since, or changes meanwhile: the hash would not be that of the
// file as it was.
std::optional<uint64_t> HashAsTaken(platform::File& AFile, int64_t ATakenChange,
                                    std::stop_token AStop) {
  std::optional<uint64_t> hash = platform::ContentHash(AFile, AStop);
  platform::TFileStat after;
  if (!AFile.Stat(after) || after.ChangeTime != ATakenChange) hash.reset();
  return hash;
}

}  // namespace

struct TFileTexts::THashes {
  std::promise<std::vector<std::optional<uint64_t>>> Made;
  std::shared_future<std::vector<std::optional<uint64_t>>> Ready = Made.get_future().share();
};

TFileTexts::TFileTexts() = default;

TFileTexts::~TFileTexts() { Release(); }

void TFileTexts::Release() {
  // Stops and waits for the hashes before the handles they read go.
  FHasher = {};
  FHashes.reset();
  FFiles.clear();
}

void TFileTexts::Take() {
  Release();
  for (int f = 0; f < int(FileStreams.size()); ++f) {
    auto file = std::make_unique<TFile>();
    if (FileLoaded(f)) {
      TFileSynchroStream& stream = *FileStreams[size_t(f)];
      file->Handle = stream.DuplicateHandle();
      file->Name = f < int(CorpusFiles.size()) ? CorpusFiles[size_t(f)] : stream.FileName();
      if (file->Handle.IsOpen() && file->Handle.Stat(file->Taken)) {
        file->TextSize = BufStreams[size_t(f)]->BStreamSize();
        file->HarmlessChange = file->Taken.ChangeTime;
        // Its index was made from the file as it was loaded, mark included.
        if (file->Taken.Size != stream.StreamSize() + 2) file->Changed = true;
      } else {
        file->Handle.Close();
      }
    }
    FFiles.push_back(std::move(file));
  }
  // Small files are hashed at once, so that a rename right after the lines
  // were found never comes before their hash; the rest on a thread of their
  // own, with handles of their own, so that finding the lines does not wait.
  std::vector<std::optional<uint64_t>> made(FFiles.size());
  std::vector<platform::File> handles;
  std::vector<int64_t> taken;
  int64_t hashedAtOnce = 0;
  for (const auto& file : FFiles) {
    taken.push_back(file->Taken.ChangeTime);
    handles.push_back(file->Handle.Duplicate());
    if (!handles.back().IsOpen() || hashedAtOnce + file->Taken.Size > kHashAtOnce) continue;
    hashedAtOnce += file->Taken.Size;
    made[handles.size() - 1] = HashAsTaken(handles.back(), taken.back(), {});
    handles.back().Close();
  }
  FHashes = std::make_shared<THashes>();
  FHasher = std::jthread([hashes = FHashes, made = std::move(made), handles = std::move(handles),
                          taken = std::move(taken)](std::stop_token AStop) mutable {
    for (size_t f = 0; f < handles.size() && !AStop.stop_requested(); ++f)
      if (handles[f].IsOpen()) made[f] = HashAsTaken(handles[f], taken[f], AStop);
    hashes->Made.set_value(std::move(made));
  });
}

bool TFileTexts::SameContent(size_t AFile) const {
  if (!FHashes) return false;
  const std::vector<std::optional<uint64_t>>& taken = FHashes->Ready.get();
  if (AFile >= taken.size() || !taken[AFile]) return false;
  return platform::ContentHash(FFiles[AFile]->Handle) == taken[AFile];
}

bool TFileTexts::Unchanged(int AFile) const {
  if (AFile < 0 || size_t(AFile) >= FFiles.size()) return false;
  TFile& file = *FFiles[size_t(AFile)];
  if (!file.Handle.IsOpen() || file.Changed) return false;
  platform::TFileStat now;
  if (!file.Handle.Stat(now) || now.Size != file.Taken.Size ||
      now.ModifyTime != file.Taken.ModifyTime) {
    file.Changed = true;
    return false;
  }
  if (now.ChangeTime == file.HarmlessChange) return true;
  // Only the inode's time moved: a rename or a link does that, and so does a
  // rewrite whose times were put back (cp -p, touch -r). The content tells.
  std::lock_guard<std::mutex> guard(FCheckLock);
  if (file.Changed) return false;
  if (now.ChangeTime == file.HarmlessChange) return true;
  if (SameContent(size_t(AFile))) {
    file.HarmlessChange = now.ChangeTime;
    return true;
  }
  file.Changed = true;
  return false;
}

bool TFileTexts::FirstToTell(int AFile) const {
  if (AFile < 0 || size_t(AFile) >= FFiles.size()) return false;
  TFile& file = *FFiles[size_t(AFile)];
  return file.Changed && !file.Told.exchange(true);
}

std::string TFileTexts::FileName(int AFile) const {
  return AFile >= 0 && size_t(AFile) < FFiles.size() ? FFiles[size_t(AFile)]->Name : std::string();
}

int64_t TFileTexts::TextSize(int AFile) const {
  if (AFile < 0 || size_t(AFile) >= FFiles.size() || !FFiles[size_t(AFile)]->Handle.IsOpen())
    return -1;
  return FFiles[size_t(AFile)]->TextSize;
}

TChars TFileTexts::Read(int AFile, int64_t AFrom, int64_t ATo,
                        std::vector<char16_t>& ABuffer) const {
  const int64_t stop = std::min(ATo, TextSize(AFile));
  if (AFrom < 0 || AFrom >= stop) return {};
  ABuffer.resize(static_cast<size_t>(stop - AFrom));
  const int64_t bytes = 2 * (stop - AFrom);
  if (FFiles[size_t(AFile)]->Handle.ReadAt(ByteOf(AFrom), ABuffer.data(), size_t(bytes)) != bytes)
    return {};
  return {ABuffer.data(), AFrom, stop};
}

// ---- the text of an export ----

namespace {

// Pages of the files, as the snapshot reads them.
constexpr int64_t kPage = 4096;
// Bytes read at a time, and between two questions whether to go on.
constexpr int64_t kReadAtOnce = int64_t{1} << 20;

}  // namespace

TTextSnapshot::TTextSnapshot(const TFileTexts& ATexts)
    : FTexts(ATexts), FPages(ATexts.FFiles.size()), FRuns(ATexts.FFiles.size()) {
  for (size_t f = 0; f < FPages.size(); ++f) {
    const int64_t pages = (ATexts.FFiles[f]->Taken.Size + kPage - 1) / kPage;
    if (ATexts.TextSize(int(f)) >= 0) FPages[f].assign(size_t((pages + 63) / 64), 0);
  }
}

TTextSnapshot::~TTextSnapshot() {
  if (FMemory) platform::UnmapLarge(FMemory, FSize);
}

void TTextSnapshot::Need(int AFile, int64_t AFrom, int64_t ATo) {
  const int64_t stop = std::min(ATo, FTexts.TextSize(AFile));
  if (AFrom < 0 || AFrom >= stop) return;
  std::vector<uint64_t>& pages = FPages[size_t(AFile)];
  for (int64_t p = ByteOf(AFrom) / kPage; p <= (ByteOf(stop) - 1) / kPage; ++p) {
    const uint64_t bit = uint64_t{1} << (p % 64);
    std::atomic_ref<uint64_t> word(pages[size_t(p / 64)]);
    if (!(word.load(std::memory_order_relaxed) & bit))
      word.fetch_or(bit, std::memory_order_relaxed);
  }
}

int TTextSnapshot::ChangedFile() const {
  for (size_t f = 0; f < FPages.size(); ++f) {
    const std::vector<uint64_t>& pages = FPages[f];
    const bool asked = std::any_of(pages.begin(), pages.end(), [](uint64_t w) { return w != 0; });
    if (asked && !FTexts.Unchanged(int(f))) return int(f);
  }
  return -1;
}

int TTextSnapshot::Read(int AWorkers, const std::function<bool()>& AGoOn) {
  // A file that has changed since the lines were found is not read; one
  // that changes while it is read is found by the check after.
  if (const int f = ChangedFile(); f >= 0) return f;
  // The runs of pages asked for, laid out one after the other in memory, and
  // read a piece of at most kReadAtOnce bytes at a time.
  struct TPiece {
    size_t File;
    int64_t Byte;
    int64_t Bytes;
    size_t At;
  };
  std::vector<TPiece> pieces;
  size_t at = 0;
  for (size_t f = 0; f < FPages.size(); ++f) {
    // The text ends at a character's end: a file of odd length ends in half
    // a character, which is no part of its text (as the index has it) and is
    // not read, so that every run starts at a character's boundary.
    const int64_t end = ByteOf(std::max<int64_t>(FTexts.TextSize(int(f)), 0));
    const int64_t count = int64_t(FPages[f].size()) * 64;
    for (int64_t p = 0; p < count; ++p) {
      if (!Needed(f, p)) continue;
      int64_t q = p;
      while (q + 1 < count && Needed(f, q + 1)) ++q;
      const TRun run{p * kPage, std::min((q + 1) * kPage, end) - p * kPage, at};
      FRuns[f].push_back(run);
      for (int64_t done = 0; done < run.Bytes; done += kReadAtOnce)
        pieces.push_back(
            {f, run.Byte + done, std::min(kReadAtOnce, run.Bytes - done), run.At + size_t(done)});
      at += size_t(run.Bytes);
      p = q;
    }
  }
  if (at == 0) return -1;
  FSize = at;
  FMemory = platform::MapLarge(FSize);
  std::atomic<int> failed{-1};
  auto read = [&](int APiece, int, std::string&) {
    const TPiece& piece = pieces[size_t(APiece)];
    platform::File& handle = FTexts.FFiles[piece.File]->Handle;
    if (handle.ReadAt(piece.Byte, FMemory + piece.At, size_t(piece.Bytes)) != piece.Bytes) {
      int none = -1;
      failed.compare_exchange_strong(none, int(piece.File));
    }
  };
  bool stopped = false;
  auto goOn = [&](int, const std::string&) {
    if (failed >= 0) return false;
    stopped = AGoOn && !AGoOn();
    return !stopped;
  };
  platform::MakePiecesInOrder(int(pieces.size()), AWorkers, read, goOn);
  if (failed >= 0) {
    FTexts.Unchanged(failed);  // notes the change
    return failed;
  }
  if (stopped) return kStopped;
  return ChangedFile();
}

TChars TTextSnapshot::Chars(int AFile, int64_t AFrom, int64_t ATo) const {
  const int64_t stop = std::min(ATo, FTexts.TextSize(AFile));
  if (AFrom < 0 || AFrom >= stop) return {};
  const std::vector<TRun>& runs = FRuns[size_t(AFile)];
  const int64_t first = ByteOf(AFrom), last = ByteOf(stop);
  auto run = std::upper_bound(runs.begin(), runs.end(), first,
                              [](int64_t AByte, const TRun& ARun) { return AByte < ARun.Byte; });
  if (run == runs.begin()) return {};
  --run;
  if (last > run->Byte + run->Bytes) return {};
  return {reinterpret_cast<const char16_t*>(FMemory + run->At + (first - run->Byte)), AFrom, stop};
}

}  // namespace tessary::concordance
