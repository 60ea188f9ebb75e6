#include "settings/SettingsFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

// The one exception to the layers: the settings file holds the sections of the
// stop list (colloc/) and of the search history (query/) as well, and reads and
// writes them here with all the others, so that the file has one reader and one
// writer. Only this file of settings/ reaches up.
#include "colloc/StopList.h"
#include "platform/EError.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Unicode.h"
#include "query/SearchHistory.h"
#include "settings/Config.h"
#include "settings/FileHelpers.h"
#include "settings/IniValues.h"
#include "settings/Languages.h"
#include "settings/Messages.h"
#include "settings/PosTagSettings.h"

namespace tessary {

namespace {

using platform::TIniFile;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

constexpr std::u16string_view kGeneral = u"GeneralConfiguration";
constexpr std::u16string_view kTags = u"Tag Settings";
constexpr std::u16string_view kExtract = u"ExtractConfiguration";
constexpr std::u16string_view kFullExtract = u"FullExtractConfiguration";
constexpr std::u16string_view kCorpusSection = u"Corpus files";

constexpr std::u16string_view kWorkspacePathKey = u"WorkspacePath";
constexpr std::u16string_view kSaveOnExitKey = u"SaveOnExit";

constexpr std::u16string_view kIniDefaultDelimiters = u".,;:!#$^&()[]{}<>+=/\\|`~\"";

constexpr int kMinSpan = 2;
constexpr int kMaxSpan = 12;

// Missing: nothing there, but the folder is. Unreachable: the path cannot be
// looked at (a folder on the way is a file, or missing, or closed).
enum class TEntry { Missing, Unreachable, Regular, Other };

TEntry EntryKind(const std::string& FileName) {
  struct stat st;
  if (::stat(FileName.c_str(), &st) != 0)
    return errno == ENOENT ? TEntry::Missing : TEntry::Unreachable;
  return S_ISREG(st.st_mode) ? TEntry::Regular : TEntry::Other;
}

bool FileExists(const std::string& FileName) { return EntryKind(FileName) == TEntry::Regular; }

// A folder, a pipe or a device where the settings should be: reading it
// could block, and writing cannot replace it.
void RefuseOddEntry(const std::string& FileName) {
  if (EntryKind(FileName) == TEntry::Other) throw EError("Not a regular file: " + FileName);
}

std::string FolderOf(const std::string& FileName) {
  const size_t slash = FileName.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : FileName.substr(0, slash);
}

// A one-character key that is present gives its first character, or the null
// character when empty; only a missing key gives the default.
char16_t ReadChar(const TIniFile& Ini, std::u16string_view Section, std::u16string_view Key,
                  char16_t Default) {
  const std::u16string text = Ini.ReadString(Section, Key, std::u16string(1, Default));
  return text.empty() ? u'\0' : text.front();
}

std::string ReadPath(const TIniFile& Ini, std::u16string_view Section, std::u16string_view Key) {
  return Utf16ToUtf8(Ini.ReadString(Section, Key, u""));
}

void WritePath(TIniFile& Ini, std::u16string_view Section, std::u16string_view Key,
               const std::string& Path) {
  Ini.WriteString(Section, Key, Utf8ToUtf16(Path));
}

int ReadSpan(const TIniFile& Ini, std::u16string_view Section, std::u16string_view Key,
             int Default) {
  return std::clamp(Ini.ReadInteger(Section, Key, Default), kMinSpan, kMaxSpan);
}

// Scores are stored as one byte; a value beyond the known scores gives the
// default rather than a score nobody can compute.
TCollocScore ReadScore(const TIniFile& Ini, std::u16string_view Section, std::u16string_view Key,
                       TCollocScore Default) {
  const int value = Ini.ReadInteger(Section, Key, Default) & 0xFF;
  return value <= scLog_Likehood ? static_cast<TCollocScore>(value) : Default;
}

// Why FileName could not be read, in one sentence: what the file is, or what
// the system said when it was opened.
std::u16string ReadFailureReason(const std::string& FileName, const std::exception& Error) {
  struct stat st;
  if (::stat(FileName.c_str(), &st) != 0)
    return errno == ENOENT ? u"The file does not exist." : Utf8ToUtf16(std::strerror(errno)) + u".";
  if (!S_ISREG(st.st_mode)) return NotRegularReason(FileName);
  if (st.st_size > TIniFile::kMaxFileSize)
    return u"It is larger than " + Utf8ToUtf16(std::to_string(TIniFile::kMaxFileSize >> 20)) +
           u" MB.";
  platform::File file;
  if (!file.Open(FileName, platform::OpenMode::Read))
    return Utf8ToUtf16(std::strerror(file.Error())) + u".";
  return Utf8ToUtf16(Error.what());
}

// Why FileName could not be written, in one sentence: the step that failed
// and what the system said, or what is in the file's place.
std::u16string WriteFailureReasonOf(const std::string& FileName, const std::exception& Error) {
  if (const auto* write = dynamic_cast<const platform::EWriteError*>(&Error))
    return Utf8ToUtf16(platform::WriteFailureReason(write->Failure));
  if (EntryKind(FileName) == TEntry::Other) return NotRegularReason(FileName);
  return Utf8ToUtf16(Error.what());
}

bool LoadFrom(const std::string& FileName, bool MustExist) {
  try {
    RefuseOddEntry(FileName);
    if (MustExist && !FileExists(FileName)) throw EError("File not found: " + FileName);
    const TIniFile ini(FileName);
    ReadConfiguration(ini);
    return true;
  } catch (const std::exception& e) {
    MsgError(u"Could not read from configuration file " + Utf8ToUtf16(FileName) + u"!\r\n" +
             ReadFailureReason(FileName, e));
    return false;
  }
}

bool SaveTo(const std::string& FileName, const std::function<void(TIniFile&)>& WriteMore) {
  try {
    RefuseOddEntry(FileName);
    TIniFile ini(FileName);
    // The file is built anew; nothing of the old one survives but what is
    // written now.
    ini.Clear();
    // A value that cannot be stored costs that value, not the file.
    ini.LeaveOutUnstorableValues();
    WriteConfiguration(ini);
    if (WriteMore) WriteMore(ini);
    ini.UpdateFile();
    return true;
  } catch (const std::exception& e) {
    MsgError(u"Could not write to configuration file " + Utf8ToUtf16(FileName) + u"!\r\n" +
             WriteFailureReasonOf(FileName, e));
    return false;
  }
}

void WriteWorkspacePathKey(TIniFile& Ini) {
  WritePath(Ini, kGeneral, kWorkspacePathKey, WorkspacePath);
}

void WriteSaveOnExitKey(TIniFile& Ini) { Ini.WriteBool(kGeneral, kSaveOnExitKey, SaveOnExit); }

void ReadSingleKey(const TSettingsFolders& Folders, void (*Read)(const TIniFile&)) {
  const std::string name = SettingsFileForReading(Folders);
  if (name.empty()) return;
  try {
    RefuseOddEntry(name);
    const TIniFile ini(name);
    Read(ini);
  } catch (const std::exception&) {
    // Like the writes below: no message, the variable stays as it was.
  }
}

// Changes one key of the settings file and keeps the rest. When the file for
// writing is not there yet but another file is being read (a program-folder
// file that cannot be written), it starts as a copy of that one, so that the
// next start does not read a file that holds this one key alone.
void WriteSingleKey(const TSettingsFolders& Folders, void (*Write)(TIniFile&)) {
  const std::string name = SettingsFileForWriting(Folders);
  if (name.empty()) return;
  try {
    const std::string source = SettingsFileForReading(Folders);
    if (!FileExists(name) && source != name && FileExists(source)) platform::CopyFile(source, name);
    RefuseOddEntry(name);
    TIniFile ini(name);
    ini.LeaveOutUnstorableValues();
    Write(ini);
    ini.UpdateFile();
  } catch (const std::exception&) {
    // The single keys are a convenience; their failure is not worth a message.
  }
}

}  // namespace

std::u16string TrimText(std::u16string_view S) {
  while (!S.empty() && S.front() <= u' ') S.remove_prefix(1);
  while (!S.empty() && S.back() <= u' ') S.remove_suffix(1);
  return std::u16string(S);
}

std::u16string OneCharText(char16_t C) {
  return C == u'\0' ? std::u16string() : std::u16string(1, C);
}

// ---- Location ----

bool CanOpenReadWrite(const std::string& FileName) {
  switch (EntryKind(FileName)) {
    case TEntry::Unreachable:
    case TEntry::Other:
      return false;
    case TEntry::Regular: {
      platform::File file;
      if (!file.Open(FileName, platform::OpenMode::ReadWrite)) return false;
      break;
    }
    case TEntry::Missing:
      break;
  }
  // A file kept as a symbolic link is replaced in the folder of its target.
  std::error_code error;
  const std::filesystem::path target = std::filesystem::weakly_canonical(FileName, error);
  return platform::IsWritableFolder(FolderOf(error ? FileName : target.string()));
}

TSettingsFolders ProgramSettingsFolders() { return {ExeDir, WindowsDir, CanOpenReadWrite}; }

namespace {

// The candidate files; empty for a folder that is not known.
std::string InFolder(const std::string& Folder) {
  return Folder.empty() ? std::string() : Folder + kSettingsFileName;
}

bool CanWrite(const TSettingsFolders& Folders, const std::string& FileName) {
  if (FileName.empty()) return false;
  return Folders.CanWrite ? Folders.CanWrite(FileName) : CanOpenReadWrite(FileName);
}

}  // namespace

std::string SettingsFileForReading(const TSettingsFolders& Folders) {
  const std::string program = InFolder(Folders.ExeDir);
  const std::string config = InFolder(Folders.WindowsDir);
  if (program.empty() || !FileExists(program)) return config;
  if (!config.empty() && FileExists(config) && !CanWrite(Folders, program)) return config;
  return program;
}

std::string SettingsFileForWriting(const TSettingsFolders& Folders) {
  const std::string program = InFolder(Folders.ExeDir);
  if (!program.empty() && FileExists(program) && CanWrite(Folders, program)) return program;
  const std::string config = InFolder(Folders.WindowsDir);
  return CanWrite(Folders, config) ? config : std::string();
}

// ---- Sections ----

void ReadConfiguration(const TIniFile& Ini) {
  ConcordConfig& c = *Config;
  // A font missing from the file ends at its default, not at an earlier value.
  CreateDefaultFonts();

  ConcordancePath = ReadPath(Ini, kGeneral, u"ConcordancePath");
  FreqPath = ReadPath(Ini, kGeneral, u"FreqPath");
  CorpusFreqPath = ReadPath(Ini, kGeneral, u"CorpusFreqPath");
  ReadFontIni(Ini, kGeneral, u"CorpusFont", CorpusFont);
  ReadFontIni(Ini, kGeneral, u"SystemFont", SystemFont);

  // The markup tag characters cannot be blanks: a blank one would split
  // every word.
  std::u16string tag = TrimText(Ini.ReadString(kTags, u"TagStart", u"<"));
  c.TagStart = tag.empty() ? u'<' : tag.front();
  tag = TrimSpaces(Ini.ReadString(kTags, u"TagStop", u">"));
  c.TagStop = tag.empty() ? u'>' : tag.front();

  c.delimiters = Ini.ReadString(kExtract, u"NonWordChars", kIniDefaultDelimiters);
  c.skippingchars = Ini.ReadString(kExtract, u"SkippingChars", u"-=");
  c.equalchars = Ini.ReadString(kExtract, u"EqualChars", u"");
  c.wild0orMore = ReadChar(Ini, kExtract, u"WildCard0orMore", u'*');
  c.wild0or1 = ReadChar(Ini, kExtract, u"WildCard0or1", u'%');
  c.wildExactly1 = ReadChar(Ini, kExtract, u"WildCardExactly1", u'?');
  c.tagSearchChar = ReadChar(Ini, kExtract, u"TagSearchSeparator", u'&');
  c.tagUnorderedChar = ReadChar(Ini, kExtract, u"TagUnorderedChar", u'+');
  c.tagSubsequentChar = ReadChar(Ini, kExtract, u"TagSubsequentChar", u'>');
  c.SpanRange = ReadSpan(Ini, kExtract, u"SpanRange", 2);
  c.Skip_Normal_Tags = Ini.ReadBool(kExtract, u"SkipNormalTags", true);
  c.Min_Word_Freq = Ini.ReadInteger(kExtract, u"Min_Word_Freq", 2);
  // A file written before the bundles had a minimal frequency of their own
  // gave them this one.
  c.LexBundleMinFreq = Ini.ReadInteger(kExtract, u"LexBundleMinFreq", c.Min_Word_Freq);
  c.Last_Method_Selected = ReadScore(Ini, kExtract, u"Last_Method_Selected", scMutualInformation);
  c.ignoreCase = Ini.ReadBool(kExtract, u"ignoreCase", true);
  c.useStopList = Ini.ReadBool(kExtract, u"UseStoplist", false);
  ReadFontIni(Ini, kExtract, u"NormalFont", c.NormalFont);
  ReadFontIni(Ini, kExtract, u"HiliteFont", c.HiliteFont);
  // Without a stored font of its own, the search word is shown like the
  // highlight, in red.
  c.TessaryFont = c.HiliteFont;
  c.TessaryFont.Color = 255;
  ReadFontIni(Ini, kExtract, u"TessaryFont", c.TessaryFont);
  ReadExtractHistory(Ini);

  TFullExtractSettings& f = FullExtractSettings;
  f.UsePOSTags = Ini.ReadBool(kFullExtract, u"UsePOSTags", false);
  f.IF_Score_Method = ReadScore(Ini, kFullExtract, u"IF_Score_Method", scLog_Likehood);
  f.IFMin_T_Score = Ini.ReadFloat(kFullExtract, u"IFMin_T_Score", 0.5);
  f.IFMin_Mutual_Info = Ini.ReadFloat(kFullExtract, u"IFMin_Mutual_Info", 0.5);
  f.IFMin_Likehood = Ini.ReadFloat(kFullExtract, u"IFMin_Likehood", 1.0);
  f.EF_Score_Method = ReadScore(Ini, kFullExtract, u"EF_Score_Method", scCost_Criterion);
  f.EFMin_Cost_Criteria = Ini.ReadInteger(kFullExtract, u"EFMin_Cost_Criteria", 3);
  f.EFMin_Mutual_Info = Ini.ReadFloat(kFullExtract, u"EFMin_Mutual_Info", 0.5);
  f.Min_Span = ReadSpan(Ini, kFullExtract, u"Min_Span", 2);
  f.Max_Span = ReadSpan(Ini, kFullExtract, u"Max_Span", 7);

  WordTagsConfig::ReadConfig(Ini);
  if (CorpusStopList) CorpusStopList->ReadConfig(Ini);

  // A language without a row in the table falls back to the user's own,
  // which is kept even when it has no row.
  const LANGID user = DefaultLangID();
  LANGID lang = static_cast<LANGID>(Ini.ReadInteger(kGeneral, u"Language", static_cast<int>(user)));
  if (lang != user && LangNameByID(lang).empty()) lang = user;
  SetCurrentLanguage(lang);
}

void WriteConfiguration(TIniFile& Ini) {
  const ConcordConfig& c = *Config;
  WritePath(Ini, kGeneral, u"CorpusPath", CorpusPath);
  WritePath(Ini, kGeneral, u"StopListPath", StopListPath);
  WritePath(Ini, kGeneral, u"ConcordancePath", ConcordancePath);
  WritePath(Ini, kGeneral, u"FreqPath", FreqPath);
  WritePath(Ini, kGeneral, u"CorpusFreqPath", CorpusFreqPath);
  WriteFontIni(Ini, kGeneral, u"CorpusFont", CorpusFont);
  WriteFontIni(Ini, kGeneral, u"SystemFont", SystemFont);

  Ini.WriteString(kTags, u"TagStart", OneCharText(c.TagStart));
  Ini.WriteString(kTags, u"TagStop", OneCharText(c.TagStop));

  Ini.WriteString(kExtract, u"NonWordChars", c.delimiters);
  Ini.WriteString(kExtract, u"SkippingChars", c.skippingchars);
  Ini.WriteString(kExtract, u"EqualChars", c.equalchars);
  Ini.WriteString(kExtract, u"WildCard0orMore", OneCharText(c.wild0orMore));
  Ini.WriteString(kExtract, u"WildCard0or1", OneCharText(c.wild0or1));
  Ini.WriteString(kExtract, u"WildCardExactly1", OneCharText(c.wildExactly1));
  // Always written empty or 0, never read: they keep the file's known layout.
  Ini.WriteString(kExtract, u"WildCardMatchWords", u"");
  Ini.WriteInteger(kExtract, u"MatchWordsLo", 0);
  Ini.WriteInteger(kExtract, u"MatchWordsHi", 0);
  Ini.WriteString(kExtract, u"TagSearchSeparator", OneCharText(c.tagSearchChar));
  Ini.WriteString(kExtract, u"TagUnorderedChar", OneCharText(c.tagUnorderedChar));
  Ini.WriteString(kExtract, u"TagSubsequentChar", OneCharText(c.tagSubsequentChar));
  Ini.WriteInteger(kExtract, u"SpanRange", c.SpanRange);
  Ini.WriteBool(kExtract, u"SkipNormalTags", c.Skip_Normal_Tags);
  Ini.WriteBool(kExtract, u"ignoreCase", c.ignoreCase);
  Ini.WriteBool(kExtract, u"UseStoplist", c.useStopList);
  Ini.WriteInteger(kExtract, u"Min_Word_Freq", c.Min_Word_Freq);
  Ini.WriteInteger(kExtract, u"LexBundleMinFreq", c.LexBundleMinFreq);
  Ini.WriteInteger(kExtract, u"Last_Method_Selected", c.Last_Method_Selected);
  WriteFontIni(Ini, kExtract, u"NormalFont", c.NormalFont);
  WriteFontIni(Ini, kExtract, u"HiliteFont", c.HiliteFont);
  WriteFontIni(Ini, kExtract, u"TessaryFont", c.TessaryFont);
  WriteExtractHistory(Ini);

  const TFullExtractSettings& f = FullExtractSettings;
  Ini.WriteBool(kFullExtract, u"UsePOSTags", f.UsePOSTags);
  Ini.WriteInteger(kFullExtract, u"IF_Score_Method", f.IF_Score_Method);
  Ini.WriteFloat(kFullExtract, u"IFMin_T_Score", f.IFMin_T_Score);
  Ini.WriteFloat(kFullExtract, u"IFMin_Mutual_Info", f.IFMin_Mutual_Info);
  Ini.WriteFloat(kFullExtract, u"IFMin_Likehood", f.IFMin_Likehood);
  Ini.WriteInteger(kFullExtract, u"EF_Score_Method", f.EF_Score_Method);
  Ini.WriteInteger(kFullExtract, u"EFMin_Cost_Criteria", f.EFMin_Cost_Criteria);
  Ini.WriteFloat(kFullExtract, u"EFMin_Mutual_Info", f.EFMin_Mutual_Info);
  Ini.WriteInteger(kFullExtract, u"Min_Span", f.Min_Span);
  Ini.WriteInteger(kFullExtract, u"Max_Span", f.Max_Span);

  WordTagsConfig::WriteConfig(Ini);
  if (CorpusStopList) CorpusStopList->WriteConfig(Ini);

  // Last of all, though it lands at the end of the first section.
  Ini.WriteInteger(kGeneral, u"Language", static_cast<int>(CurLangID));
}

// ---- Whole files ----

bool LoadSettingsFrom(const std::string& FileName) { return LoadFrom(FileName, false); }

bool SaveSettingsTo(const std::string& FileName) { return SaveTo(FileName, nullptr); }

bool LoadSettings(const TSettingsFolders& Folders) {
  return LoadSettingsFrom(SettingsFileForReading(Folders));
}

void SaveSettings(const TSettingsFolders& Folders) {
  const std::string name = SettingsFileForWriting(Folders);
  if (name.empty()) return;
  // The last workspace folder and the save-on-exit switch belong to the
  // settings file too; a full write that dropped them would forget the
  // workspace folder at every end of the program.
  SaveTo(name, [](TIniFile& ini) {
    WriteWorkspacePathKey(ini);
    WriteSaveOnExitKey(ini);
  });
}

bool LoadWorkspaceSettings(const std::string& FileName) { return LoadFrom(FileName, true); }

bool SaveWorkspaceSettings(const std::string& FileName) {
  // The corpus section is written right after; until then the file keeps the
  // one it had, so that it still reads as a workspace should that write fail.
  std::vector<std::pair<std::u16string, std::u16string>> corpus;
  try {
    if (FileExists(FileName)) {
      const TIniFile old(FileName);
      for (const std::u16string& key : old.ReadSection(kCorpusSection))
        corpus.emplace_back(key, old.ReadString(kCorpusSection, key, u""));
    }
  } catch (const std::exception&) {
    // Unreadable: SaveTo below reports the file.
  }
  return SaveTo(FileName, [&corpus](TIniFile& ini) {
    if (corpus.empty()) {
      // A new workspace: the section exists from the start, empty until the
      // corpus list is written.
      ini.WriteInteger(kCorpusSection, u"FileCount", 0);
      return;
    }
    for (const auto& [key, value] : corpus) ini.WriteString(kCorpusSection, key, value);
  });
}

// ---- Single keys ----

void ReadWorkspacePath(const TSettingsFolders& Folders) {
  ReadSingleKey(Folders, [](const TIniFile& ini) {
    WorkspacePath = ReadPath(ini, kGeneral, kWorkspacePathKey);
  });
}

void ReadSaveOnExit(const TSettingsFolders& Folders) {
  ReadSingleKey(Folders, [](const TIniFile& ini) {
    SaveOnExit = ini.ReadBool(kGeneral, kSaveOnExitKey, false);
  });
}

void WriteWorkspacePath(const TSettingsFolders& Folders) {
  WriteSingleKey(Folders, WriteWorkspacePathKey);
}

void WriteSaveOnExit(const TSettingsFolders& Folders) {
  WriteSingleKey(Folders, WriteSaveOnExitKey);
}

}  // namespace tessary
