#include "BenchCore.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>

#include "platform/EError.h"
#include "platform/Unicode.h"

namespace tessary::bench {

namespace {

// A field of /proc/self/status in kB, as bytes; -1 when absent.
int64_t StatusField(const char* AName) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t result = -1;
  const size_t n = std::strlen(AName);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, AName, n) == 0 && line[n] == ':') {
      long long kb = 0;
      if (std::sscanf(line + n + 1, "%lld", &kb) == 1) result = kb * 1024;
      break;
    }
  }
  std::fclose(f);
  return result;
}

// The sampling of the resident size: the highest seen since the window
// began, while a window is open.
std::atomic<bool> gSampling{false};
std::atomic<int64_t> gSampledPeak{0};
int64_t gWindowHighWater = 0;
std::jthread gSampler;

double ProcessCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string Join(const std::vector<std::u16string>& AParts) {
  std::string out;
  for (size_t i = 0; i < AParts.size(); ++i) {
    if (i) out += ' ';
    out += platform::Utf16ToUtf8(AParts[i]);
  }
  return out;
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string Seconds(double s) { return Fixed(s, s < 10 ? 3 : 1); }

std::string MegaBytes(int64_t b) { return Fixed(static_cast<double>(b) / (1024.0 * 1024.0), 1); }

// Tokens per second, or MB per second for a step that reads bytes.
std::string Rate(const TStepResult& R) {
  if (R.Seconds <= 0) return "-";
  if (R.Tokens >= 0) return Fixed(static_cast<double>(R.Tokens) / R.Seconds / 1e6, 2) + " Mtok/s";
  if (R.Bytes >= 0)
    return Fixed(static_cast<double>(R.Bytes) / (1024.0 * 1024.0) / R.Seconds, 0) + " MB/s";
  return "-";
}

// The list's own bytes a row at rest.
double RowBytesAtRest(const TStepResult& R) {
  return R.Items > 0 ? double(R.RestBytes - R.StartBytes) / double(R.Items) : 0;
}

// What a step that keeps its list took at rest, and its peak against that.
std::string AtRestText(const TStepResult& R) {
  if (R.RestBytes <= 0) return "";
  return "at rest " + MegaBytes(R.RestBytes) + " MB, " + Fixed(RowBytesAtRest(R), 1) +
         " bytes a row of " + std::to_string(R.RowFieldBytes) + " in fields; peak " +
         Fixed(double(R.PeakBytes) / double(R.RestBytes), 2) + "× at rest";
}

std::string FilesText(const TStepResult& R) {
  std::string out;
  for (const auto& [name, size] : R.Files) {
    if (!out.empty()) out += ", ";
    out += name + " " + MegaBytes(size) + " MB";
  }
  return out.empty() ? "-" : out;
}

// The targets on the 10-million-token corpora. Times are multiples of the
// scan step of the same run (it walks the token IDs once, as the machine
// allows), so that a target holds on any machine; they were chosen from the
// figures of one core before the counts used every core (scan 0.17 s), each
// asking as much as its target in seconds then. They hold for the rows on
// all cores.
struct TTarget {
  const char* StepPrefix;  // a step whose name starts with this
  const char* StepSuffix;  // and ends with this
  double MaxScans;         // its seconds at most this many times the scan's; 0: none
  double MaxPeakMB;
  const char* Text;
  double MaxOwnMB = 0;  // the step's own memory (peak less the start); 0: none
  // A list at rest takes at most its records' fields and this many bytes a
  // row, and the step's peak is at most MaxPeakAtRest times the resident
  // size with the list at rest; 0: none.
  double MaxRowBytesOverFields = 0;
  double MaxPeakAtRest = 0;
};

// The targets of the larger corpora (--targets scale): a count takes at most
// 1.25 times its peak on one core in the same run, and gives the same list
// (and meets the targets of every count against its time on one core, see
// kCoreTargetSteps); phrase frames take at most 16.5 scans of the corpus
// (30 s for 100 million tokens when a scan took 0.18 s for 10 million); no
// peak reaches 1.5 GB.
constexpr TTarget kScaleTargets[] = {
    {"ngrams-", "", 0, 1536, "peak ≤ 1.25× 1 core, < 1.5 GB"},
    {"frames-", "", 16.5, 1536, "peak ≤ 1.25× 1 core, ≤ 16.5× scan, < 1.5 GB"},
    {"extract-", "", 0, 1536, "peak ≤ 1.25× 1 core, < 1.5 GB"},
};
bool gScaleTargets = false;

constexpr TTarget kTargets[] = {
    {"build", "", 12, 300, "≤ 12× scan, < 300 MB"},
    {"reopen", "", 1.8, 0, "≤ 1.8× scan"},
    {"ngrams-2", "", 12, 1024, "≤ 12× scan, < 1 GB"},
    {"ngrams-3", "", 18, 400, "≤ 18× scan, < 400 MB"},
    {"frames-4", "", 29, 1024, "≤ 29× scan, < 1 GB"},
    {"extract-6", "", 59, 1024, "≤ 59× scan, < 1 GB"},
    {"search-frequent-", "-s5", 6, 0, "≤ 6× scan"},
    {"longline-open", "", 12, 200, "≤ 12× scan, < 200 MB"},
    {"longline-unload", "", 6, 0, "≤ 6× scan"},
    {"conc-all", "", 3, 0, "≤ 3× scan, < 60 MB own", 60},
    {"conc-any-order", "", 3, 0, "≤ 3× scan"},
    {"conc-sort", "", 1.8, 0, "≤ 1.8× scan"},
    {"conc-export", "", 1.8, 0, "≤ 1.8× scan"},
    {"list-sort", "", 12, 0, "≤ 12× scan"},
    {"list-save", "", 12, 0, "≤ 12× scan, < 100 MB own", 100},
    {"list-window-save", "", 12, 0, "≤ 12× scan, < 100 MB own", 100},
    {"list-window-copy", "", 12, 0, "≤ 12× scan"},
    {"memory-frames-7", "", 0, 0, "at rest ≤ fields + 16 bytes a row, peak ≤ 1.25× at rest", 0, 16,
     1.25},
};

const TTarget* TargetOf(const std::string& AStep) {
  for (const TTarget& t : gScaleTargets ? std::span<const TTarget>(kScaleTargets)
                                        : std::span<const TTarget>(kTargets)) {
    const std::string prefix = t.StepPrefix, suffix = t.StepSuffix;
    const bool exact = suffix.empty() && prefix.back() != '-';
    if (exact ? AStep == prefix
              : AStep.size() >= prefix.size() + suffix.size() && AStep.starts_with(prefix) &&
                    AStep.ends_with(suffix))
      return &t;
  }
  return nullptr;
}

// The steps that count on every core (a name ending in "-" picks every step
// it starts). On N cores each takes at most max(0.3, 1.5/N) of its time on
// one core in the same run (0.75 on two cores, 0.3 on five or more), and on
// two cores at most 1.2 times the CPU time it took on one: the second core
// must pay for itself.
constexpr const char* kCoreTargetSteps[] = {"build",    "ngrams-",  "frames-",
                                            "bundles-", "extract-", "conc-all"};

// The target of R, a row on several cores, against the row on one core; AOk
// becomes false when R misses it.
std::string CoreTarget(const TStepResult& R, bool& AOk) {
  const int cores = std::max(1, R.Cores);
  const double most = std::max(0.3, 1.5 / cores);
  std::string text = "≤ " + Fixed(most, 2) + "×";
  if (R.Seconds > most * R.OneCoreSeconds) AOk = false;
  if (cores == 2) {
    text += ", cpu ≤ 1.2×";
    if (R.CpuSeconds > 1.2 * R.OneCoreCpuSeconds) AOk = false;
  }
  return text + " 1 core";
}

}  // namespace

namespace {

// Resident bytes from /proc/self/statm, cheaper to read than the status.
int64_t StatmResident() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}

}  // namespace

void TMemoryPeak::Start() {
  if (gSampler.joinable()) return;
  gSampler = std::jthread([](std::stop_token AStop) {
    while (!AStop.stop_requested()) {
      if (gSampling.load(std::memory_order_relaxed)) {
        const int64_t now = StatmResident();
        int64_t seen = gSampledPeak.load(std::memory_order_relaxed);
        while (now > seen && !gSampledPeak.compare_exchange_weak(seen, now)) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

void TMemoryPeak::Begin() {
  gWindowHighWater = HighWaterBytes();
  gSampledPeak = CurrentBytes();
  gSampling = true;
}

int64_t TMemoryPeak::End() {
  gSampling = false;
  const int64_t high = HighWaterBytes();
  // The system's peak rose in the window: it is the window's, exactly.
  if (high > gWindowHighWater) return high;
  // The system keeps its peak from counts it brings up to date now and
  // then: what the sampling saw above it, the system never reports.
  return std::min(std::max(gSampledPeak.load(), CurrentBytes()), high);
}

int64_t TMemoryPeak::HighWaterBytes() {
  int64_t hwm = StatusField("VmHWM");
  if (hwm >= 0) return hwm;
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<int64_t>(ru.ru_maxrss) * 1024;
}

int64_t TMemoryPeak::CurrentBytes() { return StatusField("VmRSS"); }

TStopwatch::TStopwatch() : FWall(std::chrono::steady_clock::now()), FCpu(ProcessCpuSeconds()) {}

double TStopwatch::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - FWall).count();
}

double TStopwatch::CpuSeconds() const { return ProcessCpuSeconds() - FCpu; }

TDumpWriter::TDumpWriter(const std::string& AFileName)
    : FFileName(AFileName), FOut(AFileName, std::ios::binary | std::ios::trunc) {
  if (!FOut) throw EError("Cannot write the dump file " + AFileName + ".");
  FOut << "words\ttags\tfrequency\tfiles\tscore\n";
}

void TDumpWriter::Write(const TDumpRow& ARow) {
  char score[64];
  std::snprintf(score, sizeof score, "%.6g", ARow.Score);
  FOut << Join(ARow.Words) << '\t' << Join(ARow.Tags) << '\t' << ARow.Frequency << '\t'
       << ARow.Files << '\t' << score << '\n';
  ++FRows;
}

void TDumpWriter::Close() {
  FOut.close();
  if (!FOut) throw EError("Writing the dump file " + FFileName + " failed.");
}

std::vector<TStepDef>& StepRegistry() {
  static std::vector<TStepDef> steps;
  return steps;
}

void AddStep(TStepDef AStep) { StepRegistry().push_back(std::move(AStep)); }

void PrintHeader() {
  std::printf("%-28s %5s %9s %9s %16s %9s %9s %10s  %s\n", "step", "cores", "seconds", "cpu s",
              "rate", "peak MB", "own MB", "items", "files written");
  std::fflush(stdout);
}

void PrintRow(const TStepResult& R) {
  std::string items = R.Items >= 0 ? std::to_string(R.Items) : "-";
  const std::string rest = AtRestText(R);
  std::printf("%-28s %5d %9s %9s %16s %9s %9s %10s  %s%s%s%s%s\n", R.Step.c_str(), R.Cores,
              Seconds(R.Seconds).c_str(), Seconds(R.CpuSeconds).c_str(), Rate(R).c_str(),
              MegaBytes(R.PeakBytes).c_str(), MegaBytes(R.OwnBytes).c_str(), items.c_str(),
              FilesText(R).c_str(), R.Note.empty() ? "" : "  ", R.Note.c_str(),
              rest.empty() ? "" : "  ", rest.c_str());
  std::fflush(stdout);
}

void UseScaleTargets(bool AScale) { gScaleTargets = AScale; }

bool HasScanTarget(const std::string& AStep) {
  const TTarget* t = TargetOf(AStep);
  return t && t->MaxScans > 0;
}

bool HasCoreTarget(const std::string& AStep) {
  for (const std::string name : kCoreTargetSteps) {
    if (name.back() == '-' ? AStep.starts_with(name) : AStep == name) return true;
  }
  return false;
}

std::string MarkdownHeader() {
  return "| corpus | step | cores | seconds | cpu s | rate | peak MB | own MB | items | files "
         "written | ÷ 1 core | target | met |\n"
         "|---|---|--:|--:|--:|--:|--:|--:|--:|---|---|---|---|\n";
}

std::string AgainstOneCore(const TStepResult& R) {
  if (R.OneCoreSeconds <= 0) return "";
  std::string text = Fixed(R.Seconds / R.OneCoreSeconds, 2) + "×";
  if (R.OneCoreCpuSeconds > 0)
    text += ", cpu " + Fixed(R.CpuSeconds / R.OneCoreCpuSeconds, 2) + "×";
  if (R.OneCorePeakBytes > 0)
    text += ", peak " + Fixed(double(R.PeakBytes) / double(R.OneCorePeakBytes), 2) + "×";
  if (R.ResultDiffers) text += ", **another list**";
  return text;
}

void AppendMarkdownRow(std::ofstream& AOut, const std::string& ALabel, const TStepResult& R,
                       bool AAllCores) {
  std::string target = "", met = "";
  const TTarget* t = AAllCores ? TargetOf(R.Step) : nullptr;
  const bool cores = R.Cores > 1 && R.OneCoreSeconds > 0 && HasCoreTarget(R.Step);
  if (t || cores) {
    bool ok = true;
    if (t) target = t->Text;
    if (t && t->MaxPeakMB > 0 &&
        static_cast<double>(R.PeakBytes) / (1024.0 * 1024.0) >= t->MaxPeakMB)
      ok = false;
    if (t && t->MaxOwnMB > 0 && static_cast<double>(R.OwnBytes) / (1024.0 * 1024.0) >= t->MaxOwnMB)
      ok = false;
    // Where the run held no step on one core there is nothing to hold to.
    if (t && gScaleTargets && R.OneCorePeakBytes > 0 &&
        double(R.PeakBytes) > 1.25 * double(R.OneCorePeakBytes))
      ok = false;
    if (t && (t->MaxRowBytesOverFields > 0 || t->MaxPeakAtRest > 0)) {
      const double ratio = R.RestBytes > 0 ? double(R.PeakBytes) / double(R.RestBytes) : 0;
      if (R.RestBytes <= 0 || R.Items <= 0) ok = false;
      if (t->MaxRowBytesOverFields > 0 &&
          RowBytesAtRest(R) > double(R.RowFieldBytes) + t->MaxRowBytesOverFields)
        ok = false;
      if (t->MaxPeakAtRest > 0 && ratio > t->MaxPeakAtRest) ok = false;
      target += " (" + Fixed(RowBytesAtRest(R), 1) + " of " +
                std::to_string(R.RowFieldBytes + int64_t(t->MaxRowBytesOverFields)) +
                " bytes a row, peak " + Fixed(ratio, 2) + "× " + MegaBytes(R.RestBytes) + " MB)";
    }
    if (t && t->MaxScans > 0) {
      // Against the scans timed beside the step.
      const double scan = R.ScanSeconds;
      if (scan <= 0 || R.Seconds > t->MaxScans * scan) ok = false;
      if (scan > 0) target += " (" + Fixed(R.Seconds / scan, 1) + "× " + Seconds(scan) + " s)";
    }
    if (cores) target += (target.empty() ? "" : "; ") + CoreTarget(R, ok);
    met = ok && !R.ResultDiffers ? "yes" : "**no**";
  }
  std::string items = R.Items >= 0 ? std::to_string(R.Items) : "-";
  std::string details = R.Note;
  if (const std::string rest = AtRestText(R); !rest.empty())
    details += (details.empty() ? "" : "; ") + rest;
  std::string note = details.empty() ? "" : " (" + details + ")";
  AOut << "| " << ALabel << " | " << R.Step << " | " << R.Cores << " | " << Seconds(R.Seconds)
       << " | " << Seconds(R.CpuSeconds) << " | " << Rate(R) << " | " << MegaBytes(R.PeakBytes)
       << " | " << MegaBytes(R.OwnBytes) << " | " << items << " | " << FilesText(R) << note << " | "
       << AgainstOneCore(R) << " | " << target << " | " << met << " |\n";
}

TMeasure::TMeasure() : FStartBytes(TMemoryPeak::CurrentBytes()) {
  FWatch = TStopwatch();  // reading the resident size is not part of the step
}

void TMeasure::Finish(TStepResult& R) const {
  R.Seconds = FWatch.Seconds();
  R.CpuSeconds = FWatch.CpuSeconds();
  R.StartBytes = FStartBytes;
}

int64_t FileSize(const std::string& AFileName) {
  struct stat st {};
  return ::stat(AFileName.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace tessary::bench
