// Small helpers for tests that need files: a private temporary folder removed
// at the end of the test, and writers for UTF-16 fixtures.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tessary::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder, with a trailing '/'.
  const std::string& Path() const { return path_; }
  // Path() + name.
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool FileExists(const std::string& path);

// UTF-16LE bytes of text, with the byte-order mark first when bom is set.
std::string Utf16LeBytes(const std::u16string& text, bool bom = true);
// UTF-16BE bytes of text, with its byte-order mark first.
std::string Utf16BeBytes(const std::u16string& text);
// Writes text as a corpus file is loaded: UTF-16LE with byte-order mark.
void WriteUtf16File(const std::string& path, const std::u16string& text, bool bom = true);

// Runs AWork on a thread of its own and waits for it at most ASeconds; true
// when it ended in time. Work that is still blocked then on the pipes named
// in APipes (an open or read waiting for a writer) is let go: the pipes get a
// writer for a moment, again and again, until the work ends. So a test of
// something that must never wait on a pipe fails instead of hanging.
bool EndsWithin(double ASeconds, const std::function<void()>& AWork,
                const std::vector<std::string>& APipes = {});

}  // namespace tessary::test
