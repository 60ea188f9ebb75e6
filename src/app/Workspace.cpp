#include "app/Workspace.h"

#include <filesystem>
#include <system_error>

#include "platform/IniFile.h"
#include "platform/Unicode.h"
#include "settings/IniValues.h"

namespace tessary {

namespace {

constexpr char16_t kCorpusSection[] = u"Corpus files";
constexpr char16_t kFilePrefix[] = u"File";
constexpr char16_t kFlagsPrefix[] = u"File flags";

// Start of the extension within the file-name part, or npos.
size_t ExtensionStart(const std::string& FileName) {
  const size_t slash = FileName.rfind('/');
  const size_t dot = FileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::string::npos;
  return dot;
}

}  // namespace

bool IsWorkspaceFileName(const std::string& FileName) {
  const size_t dot = ExtensionStart(FileName);
  if (dot == std::string::npos) return false;
  std::string ext = FileName.substr(dot);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext == ".TWS";
}

std::string WorkspaceFolderOf(const std::string& WorkspaceFileName) {
  const size_t dot = ExtensionStart(WorkspaceFileName);
  return dot == std::string::npos ? WorkspaceFileName : WorkspaceFileName.substr(0, dot);
}

std::u16string WorkspaceTitle(const std::string& WorkspaceFileName) {
  const std::string folderless = WorkspaceFolderOf(WorkspaceFileName);
  const size_t slash = folderless.rfind('/');
  std::u16string title =
      platform::Utf8ToUtf16(slash == std::string::npos ? folderless : folderless.substr(slash + 1));
  for (char16_t& c : title)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (title.size() >= 2 && title[0] >= u'a' && title[0] <= u'z')
    title[0] = static_cast<char16_t>(title[0] - u'a' + u'A');
  return title;
}

std::string FolderOf(const std::string& FileName) {
  const size_t slash = FileName.rfind('/');
  return slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
}

bool MakeFolders(const std::string& Folder) {
  std::error_code error;
  std::filesystem::create_directories(Folder, error);
  return std::filesystem::is_directory(Folder, error);
}

std::string ExecutablePath() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.string();
}

std::vector<std::string> ReadWorkspaceCorpus(const std::string& WorkspaceFileName,
                                             std::vector<std::u16string>& Flags) {
  const platform::TIniFile ini(WorkspaceFileName);
  std::vector<std::u16string> names;
  ReadIniStrings(ini, kCorpusSection, kFilePrefix, names);
  ReadIniStrings(ini, kCorpusSection, kFlagsPrefix, Flags);
  std::vector<std::string> files;
  files.reserve(names.size());
  for (const std::u16string& name : names) files.push_back(platform::Utf16ToUtf8(name));
  return files;
}

void WriteWorkspaceCorpus(const std::string& WorkspaceFileName,
                          const std::vector<std::string>& Files,
                          const std::vector<std::u16string>& Flags) {
  platform::TIniFile ini(WorkspaceFileName);
  std::vector<std::u16string> names;
  names.reserve(Files.size());
  for (const std::string& file : Files) names.push_back(platform::Utf8ToUtf16(file));
  // A shorter list must not leave the names of a longer one behind.
  ini.EraseSection(kCorpusSection);
  WriteIniStrings(ini, kCorpusSection, kFilePrefix, names);
  WriteIniStrings(ini, kCorpusSection, kFlagsPrefix, Flags);
  ini.UpdateFile();
}

}  // namespace tessary
