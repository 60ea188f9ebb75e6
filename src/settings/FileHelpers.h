// Small file and text operations shared across the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"
#include "settings/Config.h"
#include "settings/Languages.h"

namespace tessary {

// ---- File access ----

// A read-only file handle with a position of its own. Sizes and positions are
// 64-bit, so files beyond 2 GB are measured correctly.
class TFileHandle {
 public:
  bool IsGood() const { return good; }
  int64_t Length() const { return FLength; }
  // Reads up to Count bytes at Pos (at the current position when Pos is
  // negative) and advances by the bytes read. Negative on failure.
  int64_t ReadAt(int64_t Pos, size_t Count, void* Buf);
  void Close();

  platform::File handle;
  int64_t filepos = 0;
  int64_t FLength = -1;
  bool good = false;
};

// Never fails by itself: a handle whose file did not open is not good.
std::unique_ptr<TFileHandle> OpenFileHandle(const std::string& FileName);

// True when the first 256 bytes hold fewer than five control characters:
// read as UTF-16 units when they begin with a UTF-16 byte-order mark, else as
// bytes (where a zero byte counts too). A file that cannot be read counts as
// text; a folder, pipe or device reads nothing.
bool IsTextFile(const std::string& FileName);
// The reason a folder, pipe or device cannot be read as a file:
// "It is a folder, not a regular file."
std::u16string NotRegularReason(const std::string& FileName);
// The message for a name that is a folder, pipe or device:
// "Unable to open file: <name>. It is a folder, not a regular file."
std::u16string NotRegularFileText(const std::string& FileName);

// Creates a new private temporary file whose name begins with Prefix and
// returns its path. Raises EError when the temporary folder refuses.
std::string MakeTempFileName(const std::string& Prefix);

// Cleans a file name the user typed: DefaultExt when it has no extension, no
// extension when it ends in a full stop, no invalid characters in the name,
// and an absolute folder when a folder was given.
std::string NormalizeFileName(const std::string& FileName, const std::string& DefaultExt);

// Sum of the stream sizes of the loaded corpus files, in 64 bits. A template
// so that this header does not need the stream class; call it as
// TotalCorpusSize() where the stream class is known.
template <class Streams = decltype(FileStreams)>
int64_t TotalCorpusSize(const Streams& streams = FileStreams) {
  int64_t total = 0;
  for (const auto& stream : streams) total += stream->StreamSize();
  return total;
}

// ---- Text ----

// Token := the text of S before its first unit of Delims, and S := the text
// after that unit; without one, Token := S and S := empty.
void CutToken(std::u16string& S, const TCharSet& Delims, std::u16string& Token);
// Removes every unit of Chars from S.
void RemoveChars(std::u16string& S, const TCharSet& Chars);
std::u16string LowerCaseText(const std::u16string& S);
int DigitCount(int64_t Value, int Base);
int32_t StrToIntSafe(const std::u16string& S);
std::u16string TrimSpaces(const std::u16string& S);
// Checks the syntax of Config->equalchars: groups separated by ';', each a
// character, '=', a character and so on.
bool ParseEqualChars();
const char16_t* FindWideChar(const char16_t* Buf, char16_t Ch, size_t Count);
bool IsUrl(const std::u16string& S);
// Size in bytes, kbytes or mbytes with two decimals; empty for a negative size.
std::u16string FormatByteSize(int64_t Size, bool WithUnit);
// N with the user's thousands separator, a space and Noun, plural unless 1.
std::u16string FormatCount(int64_t N, const std::u16string& Noun);

}  // namespace tessary
