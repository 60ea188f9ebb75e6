// The workspace file type for the desktop: a freedesktop MIME type
// "application/x-tessary-workspace" for "*.tws" and a desktop entry that opens
// such files with this program, with the program's icon, all under
// $XDG_DATA_HOME (default ~/.local/share). Files are written only when missing
// or different, so a normal start touches nothing.
#pragma once

#include <string>

class QIcon;

namespace tessary {

inline constexpr char kWorkspaceMimeType[] = "application/x-tessary-workspace";

// The per-user data folder without a trailing '/'; empty when neither
// $XDG_DATA_HOME (absolute) nor $HOME is set.
std::string UserDataFolder();
// The contents of the two files for the program at ExePath.
std::string WorkspaceMimeXml();
// Empty when ExePath or IconPath (the icon's file) cannot be written into a
// desktop entry (a line break).
std::string WorkspaceDesktopEntry(const std::string& ExePath, const std::string& IconPath);

// The program's icon (SVG), built into the program: its text, and as the
// icon of every window of the application.
std::string ApplicationIconSvg();
QIcon ApplicationIcon();
void InstallApplicationIcon();

// Writes what is missing or different (the icon goes to tessary/tessary.svg,
// which the desktop entry names by its path, outside every icon theme); after a change of the MIME type runs
// "update-mime-database <data>/mime" when that program is on the PATH. Every
// failure is ignored. Answers whether a file was written.
bool RegisterWorkspaceFileType(const std::string& ExePath);

}  // namespace tessary
