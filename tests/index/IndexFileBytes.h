// Byte-level helpers of the index file tests: reading and patching the raw
// bytes of a page or sequence file, and checking the errors damaged copies give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/EError.h"
#include "support/TestFiles.h"

namespace tessary::test {

inline int32_t Int32At(const std::string& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

inline void PutInt32At(std::string& bytes, size_t at, int32_t v) {
  std::memcpy(bytes.data() + at, &v, 4);
}

struct Extent {
  int type, size, next;
  std::string data;
};

// An extent as the file holds it, parsed from the raw bytes.
inline Extent ExtentAt(const std::string& file, int32_t page) {
  const size_t at = static_cast<size_t>(page) * 32;
  Extent e{static_cast<uint8_t>(file[at]), static_cast<uint8_t>(file[at + 1]),
           Int32At(file, at + 4), ""};
  e.data = file.substr(at + 8, static_cast<size_t>(e.size) * 32 - 8);
  return e;
}

// The free chain as a reader of the file finds it: (page, size) from the
// header's first free extent on.
inline std::vector<std::pair<int32_t, int>> FreeChainOnDisk(const std::string& file) {
  std::vector<std::pair<int32_t, int>> chain;
  for (int32_t page = Int32At(file, 16); page != 0 && chain.size() < 1000;) {
    const Extent e = ExtentAt(file, page);
    EXPECT_EQ(e.type, 0) << page;
    chain.emplace_back(page, e.size);
    page = e.next;
  }
  return chain;
}

inline std::string Pattern(size_t n, int seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7) % 251 + 1);
  return s;
}

inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EError& e) {
    return e.what();
  }
  return "(no error)";
}

// A damaged copy of a good file, and the start of the error opening it gives.
struct DamageCase {
  const char* what;
  std::function<void(std::string&)> damage;
  std::string error;
};

inline void ExpectDamageErrors(const std::string& path, const std::string& good,
                               const std::vector<DamageCase>& cases,
                               const std::function<void()>& open) {
  for (const auto& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    WriteBytes(path, bytes);
    const std::string error = ErrorOf(open);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
  }
  WriteBytes(path, good);
}

}  // namespace tessary::test
