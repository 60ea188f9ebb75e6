// The settings file "TESSARY_UNICODE.INI" and the settings part of
// workspaces: where the file is, every section read into Config,
// FullExtractSettings, the global paths, fonts and language, and written back
// in a fixed order.
//
// Every write builds the whole file in memory and replaces the old one in one
// step (a temporary file beside it, renamed over it), so a failed write leaves
// the previous file as it was.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace tessary {

inline constexpr char kSettingsFileName[] = "TESSARY_UNICODE.INI";

// S without the units of code U+0020 or below at either end.
std::u16string TrimText(std::u16string_view S);
// The value of a one-character key: that character, or empty for the null
// character.
std::u16string OneCharText(char16_t C);

// ---- Location ----

// True when FileName can take a settings file: it is a regular file that
// opens for reading and writing, or it does not exist; and its folder lets a
// new file be made and renamed in it. Unlike a plain open test it leaves no
// empty file behind.
bool CanOpenReadWrite(const std::string& FileName);

// The two folders the settings file may live in, each empty or ending in '/'.
struct TSettingsFolders {
  std::string ExeDir;
  std::string WindowsDir;
  // Whether a settings file can be written there; CanOpenReadWrite when empty.
  std::function<bool(const std::string&)> CanWrite;
};

// ExeDir and WindowsDir of the program, with CanOpenReadWrite.
TSettingsFolders ProgramSettingsFolders();

// The file in the program's folder when it exists there, else the one in the
// config folder. A program-folder file that cannot be written gives way to a
// config-folder file, which is where the saves of such a setup went.
std::string SettingsFileForReading(const TSettingsFolders& Folders = ProgramSettingsFolders());
// The file in the program's folder when it exists and can be written, else
// the one in the config folder when it can be written, else empty.
std::string SettingsFileForWriting(const TSettingsFolders& Folders = ProgramSettingsFolders());

// ---- Sections ----

// Reads every section through Ini. Missing keys get their defaults;
// enumerations outside their range read as their defaults and spans are cut
// into 2..12. Ends with the language applied.
void ReadConfiguration(const platform::TIniFile& Ini);
// Writes every section through Ini, in the fixed section and key order.
void WriteConfiguration(platform::TIniFile& Ini);

// ---- Whole files ----

// Reads the file. A file that does not exist gives every default. On failure
// shows "Could not read from configuration file <name>!" with the reason on
// a line of its own and answers false; what was read before the failure
// stays.
bool LoadSettingsFrom(const std::string& FileName);
// Replaces the file with the settings. On failure shows "Could not write to
// configuration file <name>!" with the reason (the step that failed and the
// system's words) on a line of its own, and answers false; the old file stays
// as it was.
bool SaveSettingsTo(const std::string& FileName);

// LoadSettingsFrom on the file for reading.
bool LoadSettings(const TSettingsFolders& Folders = ProgramSettingsFolders());
// When there is a file for writing: the full write, with "WorkspacePath" and
// "SaveOnExit" kept in it. Nothing without a writable location.
void SaveSettings(const TSettingsFolders& Folders = ProgramSettingsFolders());

// The settings part of a workspace. A workspace file that does not exist is a
// read failure: its defaults must not pass for the user's settings.
bool LoadWorkspaceSettings(const std::string& FileName);
// Replaces the whole workspace file; its corpus section is written after.
bool SaveWorkspaceSettings(const std::string& FileName);

// ---- Single keys of the settings file ----
// They never report anything: a failure leaves the variable or the file as
// it was.

// WorkspacePath from the file for reading, empty when the key is missing.
void ReadWorkspacePath(const TSettingsFolders& Folders = ProgramSettingsFolders());
// SaveOnExit from the file for reading, false when the key is missing.
void ReadSaveOnExit(const TSettingsFolders& Folders = ProgramSettingsFolders());
void WriteWorkspacePath(const TSettingsFolders& Folders = ProgramSettingsFolders());
void WriteSaveOnExit(const TSettingsFolders& Folders = ProgramSettingsFolders());

}  // namespace tessary
