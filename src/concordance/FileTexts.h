// The characters of the corpus files as the concordance's lines need them.
//
// A concordance keeps a handle on every corpus file from the moment it finds
// its lines: the file its stream reads, the one that was indexed. A file
// replaced or renamed under its name is still read through it, and nothing is
// ever opened by name again (a pipe put in a file's place cannot hold anything
// up). Before each use the file's size and times are checked against those it
// had then; a file that has changed gives no more text, so that no line shows,
// saves or prints other words at the old places.
//
// Text is read with pread, never through a mapping of the file: a file cut
// short under a mapping would stop the program when a line touched the pages
// it lost. An export or a printout reads the pages its lines need once, into
// memory of its own, before it makes them (TTextSnapshot).
//
// Safe for several threads at once: the window draws lines while an export or
// a printout makes its text on other threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/File.h"

namespace tessary::concordance {

// Whether corpus file AFile is loaded, with a reader and a stream.
bool FileLoaded(int AFile);

// A line's part with carriage returns and U+0000 dropped and line feeds
// flattened as FlattenLineBreaks does, appended to AOut without a string of
// its own in between. The part starts at the end of AOut as it is.
void AppendFlat(const char16_t* AFrom, const char16_t* ATo, std::u16string& AOut);

// Every character but U+0000, which ends a text everywhere else in the program.
void AppendChars(const char16_t* AFrom, const char16_t* ATo, std::u16string& AOut);

// Characters From to To - 1 of a file's text; Data[0] is the character at
// From. No Data: nothing could be read.
struct TChars {
  const char16_t* Data = nullptr;
  int64_t From = 0;
  int64_t To = 0;
};

// The handles on the corpus files of one concordance, taken when it finds its
// lines, and what each file was then.
class TFileTexts {
 public:
  TFileTexts();
  ~TFileTexts();
  TFileTexts(const TFileTexts&) = delete;
  TFileTexts& operator=(const TFileTexts&) = delete;

  // Takes a handle on every loaded corpus file and notes its size and times;
  // the handles taken before are let go. A file whose size is no longer the
  // one it was loaded with counts as changed from the start.
  void Take();
  // Lets every handle go: no text until the next Take.
  void Release();

  // Whether AFile has a handle and is as it was at Take: the same size and
  // modification time. When only the inode's change time moved (a rename, a
  // link made or removed, or a rewrite whose times were put back) its content
  // is compared with what it was. A file found changed stays changed.
  bool Unchanged(int AFile) const;
  // True for the first caller after AFile was found changed, which then says
  // so; false for every other, on whatever thread.
  bool FirstToTell(int AFile) const;
  // The name of AFile when it was taken.
  std::string FileName(int AFile) const;

  // Characters AFrom to ATo - 1 of AFile's text as it was at Take (fewer at
  // its end), read into ABuffer through the file's handle. Nothing for a file
  // without a handle, places outside its text, or a read that fails or comes
  // up short.
  TChars Read(int AFile, int64_t AFrom, int64_t ATo, std::vector<char16_t>& ABuffer) const;
  // The characters of AFile's text at Take; -1 without a handle.
  int64_t TextSize(int AFile) const;

 private:
  friend class TTextSnapshot;
  struct TFile;
  // The content hashes of the files as they were at Take, made on a thread
  // of their own so that finding the lines does not wait for them.
  struct THashes;
  // Compares the content of file AFile, whose change time alone moved, with
  // its hash at Take.
  bool SameContent(size_t AFile) const;

  std::vector<std::unique_ptr<TFile>> FFiles;
  std::shared_ptr<THashes> FHashes;
  std::jthread FHasher;
  // Checks that look into a file's content take turns.
  mutable std::mutex FCheckLock;
};

// The characters an export or a printout needs, read from the files into
// memory before any of its lines is made: the pages that hold them, each read
// once, in file order, through the handles of a TFileTexts. Lines are then
// made from memory, on any number of threads, whatever happens to the files
// meanwhile; a file that changed while it was read is found by the check that
// follows the reading.
class TTextSnapshot {
 public:
  explicit TTextSnapshot(const TFileTexts& ATexts);
  ~TTextSnapshot();
  TTextSnapshot(const TTextSnapshot&) = delete;
  TTextSnapshot& operator=(const TTextSnapshot&) = delete;

  // Asks for characters AFrom to ATo - 1 of AFile's text (within its text as
  // it was at Take). Safe from several threads at once.
  void Need(int AFile, int64_t AFrom, int64_t ATo);
  // Reads what was asked for on up to AWorkers threads, after and before
  // checking that the files it reads are unchanged since Take. AGoOn is asked
  // on the calling thread every now and then whether to go on. Answers -1,
  // kStopped when AGoOn said no, or the first file that has changed, or gave
  // fewer bytes than it had (cut short, or unreadable).
  static constexpr int kStopped = -2;
  int Read(int AWorkers, const std::function<bool()>& AGoOn = {});
  // Characters asked for and read; nothing for others.
  TChars Chars(int AFile, int64_t AFrom, int64_t ATo) const;
  // Asks the processor to fetch those characters ahead of their use, so that
  // the memory's delay overlaps other work.
  void Prefetch(int AFile, int64_t AFrom, int64_t ATo) const {
    const TChars c = Chars(AFile, AFrom, ATo);
    for (const char16_t* p = c.Data; p && p < c.Data + (c.To - c.From); p += 32)
      __builtin_prefetch(p);
  }

 private:
  // A run of needed pages of a file, read to At in memory.
  struct TRun {
    int64_t Byte;
    int64_t Bytes;
    size_t At;
  };
  // Whether a file's page is needed; set by Need on any thread.
  bool Needed(size_t AFile, int64_t APage) const {
    return (FPages[AFile][size_t(APage / 64)] >> (APage % 64)) & 1;
  }
  // The first file that is asked for and has changed since Take; -1.
  int ChangedFile() const;

  const TFileTexts& FTexts;
  std::vector<std::vector<uint64_t>> FPages;  // per file: a bit for each page
  std::vector<std::vector<TRun>> FRuns;       // per file, in file order
  std::byte* FMemory = nullptr;
  size_t FSize = 0;
};

}  // namespace tessary::concordance
