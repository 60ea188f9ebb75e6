// The user guide: HTML pages that the build puts in the folder "help" beside
// the program, opened in the desktop's browser by F1 and by the Help button of
// the message dialog.
#pragma once

#include <string>

namespace tessary {

// The guide's first page: "help/index.html" in the program's folder.
std::string UserGuideFile();

// Opens the guide in the desktop's browser. When the file is missing or no
// browser takes it, an error message names the file, so that the user can open
// it by hand. Answers false when that is known at once; the desktop's opener
// answers later, and its failure is reported when it ends.
bool OpenUserGuide();

}  // namespace tessary
