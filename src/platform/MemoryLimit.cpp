#include "platform/MemoryLimit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tessary::platform {

namespace {

std::atomic<uint64_t> MemoryLimit{0};
std::atomic<uint64_t> HeldMemory{0};
// Asked for since the system's figure was last read.
std::atomic<uint64_t> AskedSinceRead{0};
constexpr uint64_t kReadEvery = uint64_t{16} << 20;

// A number from a line "Name: value kB" of /proc/meminfo, in bytes; 0 when
// there is none.
uint64_t MemInfoBytes(const std::string& AText, const char* AName) {
  const size_t at = AText.find(AName);
  if (at == std::string::npos) return 0;
  return std::strtoull(AText.c_str() + at + std::strlen(AName), nullptr, 10) * 1024;
}

std::string ReadSmallFile(const char* AName) {
  std::string text;
  if (FILE* f = std::fopen(AName, "re")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// What the system can still give without swapping, and what an ask leaves
// free: the smaller allocations of the program are not asked for one by
// one.
void SystemMemory(uint64_t& AAvailable, uint64_t& AReserve) {
  const std::string info = ReadSmallFile("/proc/meminfo");
  AAvailable = MemInfoBytes(info, "MemAvailable:");
  const uint64_t total = MemInfoBytes(info, "MemTotal:");
  // A memory limit of the control group the program runs in counts too.
  const std::string max = ReadSmallFile("/sys/fs/cgroup/memory.max");
  if (!max.empty() && max[0] >= '0' && max[0] <= '9') {
    const uint64_t limit = std::strtoull(max.c_str(), nullptr, 10);
    const uint64_t used =
        std::strtoull(ReadSmallFile("/sys/fs/cgroup/memory.current").c_str(), nullptr, 10);
    AAvailable = std::min(AAvailable, limit > used ? limit - used : 0);
  }
  AReserve = std::max<uint64_t>(uint64_t{256} << 20, total / 16);
}

}  // namespace

void SetMemoryLimit(uint64_t ABytes) { MemoryLimit = ABytes; }

void AddHeldMemory(int64_t ABytes) { HeldMemory += static_cast<uint64_t>(ABytes); }

bool AskForMemory(uint64_t ABytes) {
  const uint64_t limit = MemoryLimit;
  if (limit != 0 && HeldMemory + ABytes > limit) return false;
  // One of the threads that pass the mark reads the system's figure.
  const uint64_t asked = AskedSinceRead.fetch_add(ABytes) + ABytes;
  if (asked < kReadEvery) return true;
  AskedSinceRead = 0;
  uint64_t available = 0, reserve = 0;
  SystemMemory(available, reserve);
  // No figure (no /proc): nothing to go by.
  return available == 0 || available >= ABytes + reserve;
}

}  // namespace tessary::platform
