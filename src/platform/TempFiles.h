// Private temporary files: created exclusively with mkstemp, mode 0600, and
// used through the descriptor mkstemp returned, never reopened by name.
//
// The program keeps its own temporary files (index, tree and line-cache
// files) in a folder of its own run inside the temporary folder. The run holds
// a lock on a file in that folder until it ends, however it ends, so a later
// start can tell the folders of runs that are gone and remove them.
#pragma once

#include <string>

#include "platform/File.h"

namespace tessary::platform {

// $TMPDIR when set and not empty, else /tmp; with a trailing '/'.
std::string TempFolder();

// Creates a new empty file folder + prefix + six random characters and returns
// its path. An empty folder means TempFolder(). Raises EError on failure.
std::string CreateTempFile(const std::string& folder, const std::string& prefix);
// The same, with the file left open in AFile on the descriptor mkstemp gave.
std::string CreateTempFile(const std::string& folder, const std::string& prefix, File& AFile);

// This run's folder in TempFolder() (as it is set now), with a trailing '/':
// made on first use, mode 0700, holding the locked file "lock". Raises
// EError ("Unable to create a temporary file in ...") when it cannot be made.
std::string RunTempFolder();
// A new private file prefix + six random characters in RunTempFolder(); its
// path, with the file open in AFile. The prefix must be one of
// kRunFilePrefixes (EError otherwise), so that the clean-up of a later start
// knows the file for one of ours.
std::string CreateRunTempFile(const std::string& prefix, File& AFile);

// The prefixes of the files a run makes in its folder: index files, the
// extension trees' file, the line-start caches.
inline constexpr const char* kRunFilePrefixes[] = {"PGX", "SQX", "CT", "FST"};

// Whether a name in a run folder is one a run makes there: its lock, or one of
// kRunFilePrefixes followed by the six characters mkstemp chooses.
bool IsRunFileName(const std::string& AName);

// Cleans the run folders in AFolder (TempFolder() when empty) of runs that
// are gone: real folders of this user whose lock nobody holds. Only the
// regular files a run makes there (IsRunFileName) are removed, and the folder
// itself only when that leaves it empty; anything else in it keeps it.
// Folders of running programs, links and anything else stay. Answers how
// many folders went.
int RemoveStaleTempFolders(const std::string& AFolder = "");

// Makes a new run folder in AParent (ending in '/') and answers its path with
// a trailing '/'; ALockFd receives the descriptor that holds its lock. The
// folder only appears under its final name once it is locked.
std::string MakeRunFolder(const std::string& AParent, int& ALockFd);

// The start of the names of run folders.
inline constexpr const char* kRunFolderPrefix = "tessary-run-";

}  // namespace tessary::platform
