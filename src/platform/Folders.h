// The program's folders and the folder and file operations the engine needs
// beyond plain reads and writes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessary::platform {

// Folder of the running executable (/proc/self/exe), with a trailing '/'.
// Empty when it cannot be found.
std::string ProgramFolder();

// $XDG_CONFIG_HOME/tessary/ (default ~/.config/tessary/), with a trailing '/'.
// Created with mode 0700 when missing; a failure to create it is left to the
// first write there to report.
std::string ConfigFolder();

// $XDG_CACHE_HOME/tessary/ (default ~/.cache/tessary/), with a trailing '/'.
// Created like ConfigFolder.
std::string CacheFolder();

// Creates one folder (not its parents) with the given mode. True when it was
// made or already is a folder (not a link to one).
bool MakeFolder(const std::string& path, unsigned mode = 0700);

// True when path is a folder the process may create files in.
bool IsWritableFolder(const std::string& path);

// Deletes every entry of folder that is not a folder, descends into the
// subfolders for which descend(name) holds, then removes folder itself.
// Symbolic links are removed as links and never followed, also when folder
// itself is one (then nothing is touched). Failures are ignored: what cannot
// be removed stays.
void RemoveFolderTree(const std::string& folder,
                      const std::function<bool(std::string_view name)>& descend);

// Moves a file: rename, else (across file systems) copy and remove the
// source. An existing target is replaced. Moving a file onto itself changes
// nothing. False with errno set on failure; then the source is kept.
bool MoveFile(const std::string& from, const std::string& to);

// Copies a file, replacing an existing target; the copy is written beside the
// target and renamed over it, so a failed copy leaves the old target. Copying
// a file onto itself changes nothing. False with errno set on failure.
bool CopyFile(const std::string& from, const std::string& to);

// Raises the soft limit of open files to the hard limit, so that a corpus of
// thousands of files can stay open. Failure is ignored (the old limit holds).
void RaiseOpenFileLimit();

}  // namespace tessary::platform
