/*
 * Provides a temporary folder made with mkdtemp and removed with its contents, whole-file byte
 * reads and writes that throw std::runtime_error on failure, UTF-16 encoders that write each code
 * unit as two bytes, and EndsWithin, which runs work on its own thread and, past a time limit,
 * keeps giving named pipes a brief writer until the work ends.
 */
#include "support/TestFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>

#include "platform/TempFiles.h"

namespace tessary::test {

TempDir::TempDir() {
  std::string templ = platform::TempFolder() + "tessary-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Utf16LeBytes(const std::u16string& text, bool bom) {
  std::string bytes;
  bytes.reserve(text.size() * 2 + 2);
  if (bom) bytes += "\xFF\xFE";
  for (char16_t c : text) {
    // Low byte first: u'A' (0x0041) becomes 0x41 0x00, and surrogate halves pass through as
    // separate units.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

std::string Utf16BeBytes(const std::u16string& text) {
  std::string bytes = "\xFE\xFF";
  for (char16_t c : text) {
    bytes += static_cast<char>(c >> 8);
    bytes += static_cast<char>(c & 0xFF);
  }
  return bytes;
}

void WriteUtf16File(const std::string& path, const std::u16string& text, bool bom) {
  WriteBytes(path, Utf16LeBytes(text, bom));
}

bool EndsWithin(double ASeconds, const std::function<void()>& AWork,
                const std::vector<std::string>& APipes) {
  // Exceptions from the work are dropped; capturing by reference holds because this function does
  // not return before the work ends.
  std::future<void> work = std::async(std::launch::async, [&] {
    try {
      AWork();
    } catch (...) {
    }
  });
  const auto limit = std::chrono::duration<double>(ASeconds);
  if (work.wait_for(limit) == std::future_status::ready) return true;
  // Opening a pipe for reading and writing never waits, and wakes whoever
  // waits for a writer; closing it again ends a read that waits for data.
  while (work.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (const std::string& pipe : APipes) {
      const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  return false;
}

}  // namespace tessary::test
