// The conversion of corpus files into the UTF-16 copies the index reads, and
// the folder those copies live in.
#pragma once

#include <string>
#include <vector>

namespace tessary {

// ---- Conversion ----

// Folder of the converted copies, with a trailing '/': "_converted" beside
// the program when it may be written there, else in the per-user cache.
std::string ConvertedFolder();
void EnsureConvertedFolder();
// The copy's name for a source file, as of now.
std::string ConvertedFileName(const std::string& FileName);
// The file starts with the UTF-16 little-endian byte-order mark.
bool IsUnicodeFile(const std::string& FileName);
// The file exists and cannot be opened for writing.
bool IsFileLocked(const std::string& FileName);
// Converts every file without the UTF-16LE byte-order mark into a copy in
// ConvertedFolder() and returns the names to load, in the order of Files.
// Raises EError naming the file when a source cannot be read or a copy
// cannot be written; copies already written stay.
std::vector<std::string> ConvertCorpusFiles(const std::vector<std::string>& Files);
// Removes Folder with its files and the subfolders whose names hold no full
// stop. Never follows a symbolic link; failures are ignored.
void RemoveFolder(const std::string& Folder);

}  // namespace tessary
