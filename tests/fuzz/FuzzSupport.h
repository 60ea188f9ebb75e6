// Shared by the fuzz targets: a private folder for the files a target writes,
// made once per process and removed at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessary::fuzz {

// The folder, with a trailing '/'.
const std::string& Folder();
// Replaces the file name in Folder() with the bytes.
std::string WriteFile(const std::string& name, const uint8_t* data, size_t size);

}  // namespace tessary::fuzz
