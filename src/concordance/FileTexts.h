// The characters of the corpus files as the concordance's lines need them,
// read through a file's stream or from the file mapped into memory, and the
// ways a line takes them over. A file that is gone or no longer holds a
// place gives no characters, never an error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/Config.h"
#include "textio/BufferedReader.h"
#include "textio/SharedFileStream.h"

namespace tessary::concordance {

// Whether corpus file AFile is loaded, with a reader and a stream.
bool FileLoaded(int AFile);

// A line's part with carriage returns and U+0000 dropped and line feeds
// flattened as FlattenLineBreaks does, appended to AOut without a string of
// its own in between. The part starts at the end of AOut as it is.
void AppendFlat(const char16_t* AFrom, const char16_t* ATo, std::u16string& AOut);

// Every character but U+0000, which ends a text everywhere else in the program.
void AppendChars(const char16_t* AFrom, const char16_t* ATo, std::u16string& AOut);

// The characters of the corpus files as the lines need them: read through a
// file's stream for a few lines at a time, or, for an export or a printout of
// many lines in any order, from the file mapped into memory, which costs no
// copy of the text the system already keeps in its cache.
class TFileTexts {
 public:
  explicit TFileTexts(bool AMapped) : FMapped(AMapped) {}
  // A reader for another thread that reads through the maps of *AMapsOf,
  // which MapAll has made, and maps no file itself. *AMapsOf must outlive it.
  explicit TFileTexts(const TFileTexts* AMapsOf) : FMapped(true), FShared(&AMapsOf->FMaps) {}
  TFileTexts(const TFileTexts&) = delete;
  TFileTexts& operator=(const TFileTexts&) = delete;
  ~TFileTexts();

  // The characters AFrom to ATo - 1 of file AFile, as far as its text
  // reaches; Data[0] is the character at From. Nothing when the file is
  // gone or AFrom lies outside its text.
  struct TChars {
    const char16_t* Data = nullptr;
    int64_t From = 0;
    int64_t To = 0;
  };
  TChars Read(int AFile, int64_t AFrom, int64_t ATo) {
    TChars c;
    if (!FileLoaded(AFile)) return c;
    const int64_t stop = std::min(ATo, BufStreams[size_t(AFile)]->BStreamSize());
    if (AFrom < 0 || AFrom >= stop) return c;
    c.From = AFrom;
    if (const char16_t* text = Mapped(AFile)) {
      c.Data = text + AFrom;
      c.To = stop;
      return c;
    }
    FBuffer.resize(static_cast<size_t>(stop - AFrom));
    int64_t at = 2 + 2 * AFrom;
    const int64_t got =
        FileStreams[size_t(AFile)]->SynchroRead(FBuffer.data(), 2 * (stop - AFrom), at);
    c.Data = FBuffer.data();
    c.To = AFrom + std::max<int64_t>(got, 0) / 2;
    return c;
  }
  // Asks the processor to fetch the characters AFrom to ATo - 1 of a mapped
  // file ahead of their use, so that the memory's delay overlaps other work.
  // Maps every loaded corpus file now, for readers that share the maps.
  void MapAll();
  void Prefetch(int AFile, int64_t AFrom, int64_t ATo) {
    if (!FMapped || !FileLoaded(AFile)) return;
    const char16_t* text = Mapped(AFile);
    if (!text) return;
    const int64_t stop = std::min(ATo, BufStreams[size_t(AFile)]->BStreamSize());
    for (int64_t p = std::max<int64_t>(AFrom, 0); p < stop; p += 32) __builtin_prefetch(text + p);
  }

 private:
  struct TMap {
    void* Base = nullptr;
    size_t Size = 0;
    bool Tried = false;
  };

  // The text of the file mapped, or null: not asked for, or the file under
  // its name is no longer the one the stream has open (another size).
  const char16_t* Mapped(int AFile) {
    if (!FMapped) return nullptr;
    const TMap* m = nullptr;
    if (FShared) {
      if (size_t(AFile) >= FShared->size()) return nullptr;
      m = &(*FShared)[size_t(AFile)];
    } else {
      if (FMaps.size() <= size_t(AFile)) FMaps.resize(size_t(AFile) + 1);
      if (!FMaps[size_t(AFile)].Tried) Map(AFile, FMaps[size_t(AFile)]);
      m = &FMaps[size_t(AFile)];
    }
    return m->Base ? reinterpret_cast<const char16_t*>(static_cast<const char*>(m->Base) + 2)
                   : nullptr;
  }
  // Maps the file once, when its stream's file is still the one of its name.
  static void Map(int AFile, TMap& AMap);

  bool FMapped;
  std::vector<TMap> FMaps;
  const std::vector<TMap>* FShared = nullptr;
  std::vector<char16_t> FBuffer;
};

}  // namespace tessary::concordance
