#include "app/Workspace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/File.h"
#include "platform/IniFile.h"
#include "platform/Unicode.h"
#include "settings/IniValues.h"

namespace tessary {

namespace {

constexpr char16_t kCorpusSection[] = u"Corpus files";
constexpr char16_t kFilePrefix[] = u"File";
constexpr char16_t kFlagsPrefix[] = u"File flags";
constexpr char16_t kSizePrefix[] = u"File size";
constexpr char16_t kTimePrefix[] = u"File time";
constexpr char16_t kHashPrefix[] = u"File hash";
constexpr char16_t kNoHash[] = u"-";
constexpr char16_t kSeqHashKey[] = u"Sequence file hash";
constexpr char16_t kPageHashKey[] = u"Page file hash";
constexpr char16_t kGeneralSection[] = u"GeneralConfiguration";

std::u16string NumberText(int64_t Value) { return platform::Utf8ToUtf16(std::to_string(Value)); }

// A stored number; nothing for a text that is not one.
std::optional<int64_t> NumberOf(const std::u16string& Text) {
  const std::string text = platform::Utf16ToUtf8(Text);
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// 16 lower-case hexadecimal digits.
std::u16string HashText(uint64_t Hash) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(Hash));
  return platform::Utf8ToUtf16(digits);
}

// A stored hash; nothing for a text that is not one (the mark of a hash not
// known, or a value changed by hand).
std::optional<uint64_t> HashOf(const std::u16string& Text) {
  const std::string text = platform::Utf16ToUtf8(Text);
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
  if (text.size() != 16 || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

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

TFileStamp FileStampOf(const std::string& FileName) {
  struct stat st;
  if (::stat(FileName.c_str(), &st) != 0) return {};
  return {static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, std::nullopt};
}

TFileStamp FileStampWithHashOf(const std::string& FileName) {
  TFileStamp stamp = FileStampOf(FileName);
  if (stamp.Known()) stamp.Hash = platform::ContentHash(FileName);
  return stamp;
}

bool ChangedSince(const std::string& FileName, const TFileStamp& Stamp) {
  const TFileStamp now = FileStampOf(FileName);
  if (!Stamp.Known() || !now.Known()) return false;
  if (!now.SameSizeAndTime(Stamp)) return true;
  if (!Stamp.Hash) return false;
  const std::optional<uint64_t> hash = platform::ContentHash(FileName);
  return hash && *hash != *Stamp.Hash;
}

bool ReadsAsWorkspace(const std::string& FileName) {
  try {
    const platform::TIniFile ini(FileName);
    return ini.SectionExists(kGeneralSection) && ini.SectionExists(kCorpusSection);
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> ReadWorkspaceCorpus(const std::string& WorkspaceFileName,
                                             std::vector<std::u16string>& Flags,
                                             std::vector<TFileStamp>* Stamps) {
  const platform::TIniFile ini(WorkspaceFileName);
  std::vector<std::u16string> names;
  ReadIniStrings(ini, kCorpusSection, kFilePrefix, names);
  ReadIniStrings(ini, kCorpusSection, kFlagsPrefix, Flags);
  std::vector<std::string> files;
  files.reserve(names.size());
  for (const std::u16string& name : names) files.push_back(platform::Utf16ToUtf8(name));
  if (Stamps) {
    Stamps->assign(files.size(), TFileStamp{});
    std::vector<std::u16string> sizes, times;
    ReadIniStrings(ini, kCorpusSection, kSizePrefix, sizes);
    ReadIniStrings(ini, kCorpusSection, kTimePrefix, times);
    // Stamps that do not pair up with the names (a name left out, a list cut
    // short by hand) cannot be told apart: none is used.
    if (sizes.size() == files.size() && times.size() == files.size()) {
      for (size_t i = 0; i < files.size(); ++i) {
        const auto size = NumberOf(sizes[i]);
        const auto time = NumberOf(times[i]);
        if (size && time && *size >= 0) (*Stamps)[i] = {*size, *time, std::nullopt};
      }
    }
    // Workspaces written before hashes were kept have none: their files are
    // compared by size and time alone.
    std::vector<std::u16string> hashes;
    ReadIniStrings(ini, kCorpusSection, kHashPrefix, hashes);
    if (hashes.size() == files.size()) {
      for (size_t i = 0; i < files.size(); ++i)
        if ((*Stamps)[i].Known()) (*Stamps)[i].Hash = HashOf(hashes[i]);
    }
  }
  return files;
}

std::vector<std::string> WriteWorkspaceCorpus(const std::string& WorkspaceFileName,
                                              const std::vector<std::string>& Files,
                                              const std::vector<std::u16string>& Flags,
                                              const std::vector<TFileStamp>& Stamps) {
  platform::TIniFile ini(WorkspaceFileName);
  ini.LeaveOutUnstorableValues();
  std::vector<std::u16string> names;
  names.reserve(Files.size());
  for (const std::string& file : Files) names.push_back(platform::Utf8ToUtf16(file));
  // A shorter list must not leave the names of a longer one behind.
  ini.EraseSection(kCorpusSection);
  WriteIniStrings(ini, kCorpusSection, kFilePrefix, names);
  // The keys left out are the names' item keys, prefix and number.
  std::vector<std::string> leftOut;
  for (const std::u16string& key : ini.LeftOutKeys()) {
    const auto item = NumberOf(key.substr(std::size(kFilePrefix) - 1));
    if (item && *item >= 0 && *item < static_cast<int64_t>(Files.size()))
      leftOut.push_back(Files[*item]);
  }
  WriteIniStrings(ini, kCorpusSection, kFlagsPrefix, Flags);
  if (!Stamps.empty() && Stamps.size() == Files.size()) {
    std::vector<std::u16string> sizes, times, hashes;
    for (const TFileStamp& stamp : Stamps) {
      // An unknown stamp is stored as a size of -1, which reads as unknown.
      sizes.push_back(NumberText(stamp.Size));
      times.push_back(NumberText(stamp.Time));
      hashes.push_back(stamp.Hash ? HashText(*stamp.Hash) : kNoHash);
    }
    WriteIniStrings(ini, kCorpusSection, kSizePrefix, sizes);
    WriteIniStrings(ini, kCorpusSection, kTimePrefix, times);
    WriteIniStrings(ini, kCorpusSection, kHashPrefix, hashes);
  }
  // The index as it is on disk now belongs to the workspace: opening it
  // again checks every byte of it against these.
  if (const std::optional<TIndexHashes> index = TextIndexHashes(
          WorkspaceSeqIndexFile(WorkspaceFileName), WorkspacePageIndexFile(WorkspaceFileName),
          WorkspaceSumsFile(WorkspaceFileName))) {
    ini.WriteString(kCorpusSection, kSeqHashKey, HashText(index->Seq));
    ini.WriteString(kCorpusSection, kPageHashKey, HashText(index->Page));
  }
  ini.UpdateFile();
  return leftOut;
}

std::string WorkspaceSeqIndexFile(const std::string& WorkspaceFileName) {
  return WorkspaceFolderOf(WorkspaceFileName) + "/SEQ_IDX.tmp";
}

std::string WorkspacePageIndexFile(const std::string& WorkspaceFileName) {
  return WorkspaceFolderOf(WorkspaceFileName) + "/PAGE_IDX.tmp";
}

std::string WorkspaceSumsFile(const std::string& WorkspaceFileName) {
  return WorkspaceFolderOf(WorkspaceFileName) + "/SUMS_IDX.tmp";
}

std::optional<TIndexHashes> ReadWorkspaceIndexHashes(const std::string& WorkspaceFileName) {
  try {
    const platform::TIniFile ini(WorkspaceFileName);
    const std::optional<uint64_t> seq = HashOf(ini.ReadString(kCorpusSection, kSeqHashKey, u""));
    const std::optional<uint64_t> page = HashOf(ini.ReadString(kCorpusSection, kPageHashKey, u""));
    if (seq && page) return TIndexHashes{*seq, *page};
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string WorkspaceWriteProblem(const std::string& WorkspaceFileName) {
  // A save makes a new file in the folder and renames it over the old one.
  std::string folder = FolderOf(WorkspaceFileName);
  if (folder.empty()) folder.push_back('.');  // not = ".": GCC 12 misjudges that copy
  for (const std::string& name : {WorkspaceFileName, folder}) {
    if (::access(name.c_str(), W_OK) != 0 && errno != ENOENT) return std::strerror(errno);
  }
  return {};
}

TWorkspaceLock::TResult TWorkspaceLock::Lock(const std::string& WorkspaceFileName) {
  Unlock();
  struct stat st;
  if (::stat(WorkspaceFileName.c_str(), &st) != 0 && errno == ENOENT) {
    FLock.Await(WorkspaceFileName);
  } else {
    switch (FLock.Lock(WorkspaceFileName)) {
      case platform::TFileLock::Locked:
        break;
      case platform::TFileLock::HeldElsewhere:
        return wlOpenElsewhere;
      default:
        return wlNoLock;
    }
  }
  const TResult folder = LockFolder(WorkspaceFolderOf(WorkspaceFileName));
  if (folder != wlLocked) FLock.Unlock();
  return folder;
}

TWorkspaceLock::TResult TWorkspaceLock::LockFolder(const std::string& Folder) {
  // The workspace open in this program may keep its index in this very
  // folder (the new workspace's folder is a link to it): the lock it holds
  // serves both.
  if (this != &OpenWorkspaceLock() && OpenWorkspaceLock().FFolderLock.Holds(Folder)) {
    FFolderLock = OpenWorkspaceLock().FFolderLock.Share();
    if (FFolderLock.Holds(Folder)) return wlLocked;
  }
  // The index goes into the folder: one that is missing is made now, so that
  // it is locked before anything is written there. Where none can be made,
  // no index can be written either, and there is nothing to lock.
  MakeFolders(Folder);
  if (FFolderLock.LockFolder(Folder) == platform::TFileLock::HeldElsewhere) {
    FFolderInUse = Folder;
    return wlNoLock;
  }
  return wlLocked;
}

void TWorkspaceLock::Unlock() {
  FFolderLock.Unlock();
  FLock.Unlock();
  FFolderInUse.clear();
}

bool TWorkspaceLock::Holds(const std::string& WorkspaceFileName) const {
  return FLock.Holds(WorkspaceFileName);
}

std::string TWorkspaceLock::FailureReason() const {
  if (!FFolderInUse.empty())
    return "Its index folder " + FFolderInUse +
           " is locked by another Tessary, which has a workspace open there.";
  switch (FLock.Error()) {
    case EISDIR:
      return "It is a folder.";
    case ESPIPE:
      return "It is a pipe.";
    case ENODEV:
      return "It is not a regular file.";
    default:
      return std::string(std::strerror(FLock.Error())) + ".";
  }
}

TWorkspaceLock& OpenWorkspaceLock() {
  static TWorkspaceLock lock;
  return lock;
}

}  // namespace tessary
