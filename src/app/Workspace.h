// The Qt-free parts of workspaces: names, the index folder beside the
// workspace file and its section "Corpus files".
#pragma once

#include <string>
#include <vector>

namespace tessary {

// The name has the workspace extension ".TWS", in any case.
bool IsWorkspaceFileName(const std::string& FileName);
// The workspace file's name without its extension: the folder of its index
// files (no trailing separator). Empty for an empty name.
std::string WorkspaceFolderOf(const std::string& WorkspaceFileName);
// The file name without folder and extension, A to Z in lower case, then the
// first letter upper case when it is a to z and the title is at least two long.
std::u16string WorkspaceTitle(const std::string& WorkspaceFileName);
// The folder of FileName with a trailing '/'; empty when it has none.
std::string FolderOf(const std::string& FileName);
// Makes Folder with its missing parents; false when it is not a folder after.
bool MakeFolders(const std::string& Folder);
// The full path of the running program.
std::string ExecutablePath();

// Reads the corpus file list of the workspace and its flags list into Flags.
// Raises EError when the file cannot be read.
std::vector<std::string> ReadWorkspaceCorpus(const std::string& WorkspaceFileName,
                                             std::vector<std::u16string>& Flags);
// Writes the section "Corpus files" into the workspace, replacing the file in
// one step. Raises EError when it cannot be written.
void WriteWorkspaceCorpus(const std::string& WorkspaceFileName,
                          const std::vector<std::string>& Files,
                          const std::vector<std::u16string>& Flags);

}  // namespace tessary
