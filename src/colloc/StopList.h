// The stop list: words the extractions leave out. Its words come from a
// stop-list file (one word per line) or, when it has no file, from the
// settings file itself. The extractions use it as the sorted token IDs of its
// words in the corpus index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "index/IntLists.h"
#include "platform/IniFile.h"

namespace tessary {

class TStopList {
 public:
  TStopList() = default;
  TStopList(const TStopList&) = delete;
  TStopList& operator=(const TStopList&) = delete;

  // The stop-list file the words came from; empty when the settings keep them.
  const std::string& FileName() const { return FFileName; }
  // Clears the words, then stores the name; Valid stays as it is.
  void SetFileName(const std::string& Value);
  // The words in file order (duplicates possible); the editor changes them.
  std::vector<std::u16string>& Words() { return FItems; }
  const std::vector<std::u16string>& Words() const { return FItems; }
  // In use: true only while the list holds at least one word.
  bool Valid() const { return FValid; }
  void SetValid(bool Value);

  // Replaces the words by the lines of FileName(). A file that cannot be
  // read is reported with the message dialog and leaves no words.
  void Load();
  // "FrequencyConfiguration"/"StopListFileName" and the "StopList" section.
  void ReadConfig(const platform::TIniFile& ConfigFile);
  void WriteConfig(platform::TIniFile& ConfigFile) const;
  // Whether a valid list holds the word, ignoring case.
  bool Find(const std::u16string& wrd) const;
  // The sorted token IDs of the words in the corpus index; the caller owns
  // the list.
  std::unique_ptr<TDWordsList> GetStopWordIDS() const;

 private:
  std::string FFileName;
  std::vector<std::u16string> FItems;
  bool FValid = false;
};

// Splits a stop-list file's bytes into its lines. A byte-order mark (UTF-8,
// UTF-16LE, UTF-16BE) decides the encoding, else the locale's code set; lines
// end in CR LF, LF or CR, and a break at the end adds no empty line.
std::vector<std::u16string> StopListLines(const std::string& ABytes);

// A stop list is a few thousand words at most; a file beyond this is not one,
// and reading it whole would take the memory of the machine.
inline constexpr int64_t kMaxStopListBytes = int64_t{64} << 20;

// Reads a stop-list file: only a regular file of at most kMaxStopListBytes.
// False when it cannot be read; Reason is then empty, or a line that says why
// ("\r\nIt is a pipe, not a regular file." or "\r\nIt is larger than 64 MB.")
// to be added to the caller's message.
bool ReadStopListFile(const std::string& AFileName, std::vector<std::u16string>& AWords,
                      std::u16string& AReason);

}  // namespace tessary
