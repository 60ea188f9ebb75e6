// Private temporary files: created exclusively with mkstemp, mode 0600.
#pragma once

#include <string>

namespace tessary::platform {

// $TMPDIR when set and not empty, else /tmp; with a trailing '/'.
std::string TempFolder();

// Creates a new empty file folder + prefix + six random characters and returns
// its path. An empty folder means TempFolder(). Raises EError on failure.
std::string CreateTempFile(const std::string& folder, const std::string& prefix);

}  // namespace tessary::platform
