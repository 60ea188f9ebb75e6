#include "BenchCore.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>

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

bool gResetFailed = false;
// The highest peak before the last reset.
int64_t gRunPeak = 0;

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

std::string FilesText(const TStepResult& R) {
  std::string out;
  for (const auto& [name, size] : R.Files) {
    if (!out.empty()) out += ", ";
    out += name + " " + MegaBytes(size) + " MB";
  }
  return out.empty() ? "-" : out;
}

// The targets on the 10-million-token corpora, one core.
struct TTarget {
  const char* StepPrefix;  // a step whose name starts with this
  const char* StepSuffix;  // and ends with this
  double MaxSeconds;       // 0: none
  double MinTokensPerSecond;
  double MaxPeakMB;
  const char* Text;
  double MaxOwnMB = 0;            // the step's own memory (peak less the start); 0: none
  const char* RatioTo = nullptr;  // a step of the same run whose time bounds this one's
  double MaxRatio = 0;
};

constexpr TTarget kTargets[] = {
    {"build", "", 0, 5e6, 300, "≥ 5 Mtok/s, < 300 MB"},
    {"reopen", "", 0.3, 0, 0, "< 0.3 s"},
    {"ngrams-2", "", 2, 0, 1024, "≤ 2 s, < 1 GB"},
    {"ngrams-3", "", 3, 0, 400, "≤ 3 s, < 400 MB"},
    {"frames-4", "", 5, 0, 1024, "≤ 5 s, < 1 GB"},
    {"extract-6", "", 10, 0, 1024, "≤ 10 s, < 1 GB"},
    {"search-frequent-", "-s5", 1, 0, 0, "≤ 1 s"},
    {"scan", "", 0.3, 0, 0, "≤ 0.3 s"},
    {"longline-open", "", 2, 0, 200, "< 2 s, < 200 MB"},
    {"longline-unload", "", 1, 0, 0, "< 1 s"},
    {"conc-all", "", 0, 0, 0, "≤ 3× scan, < 60 MB own", 60, "scan", 3},
    {"conc-sort", "", 0.3, 0, 0, "< 0.3 s"},
    {"conc-export", "", 0.3, 0, 0, "< 0.3 s"},
    {"list-sort", "", 2, 0, 0, "< 2 s"},
    {"list-save", "", 2, 0, 0, "< 2 s, < 100 MB own", 100},
    {"list-window-save", "", 2, 0, 0, "< 2 s, < 100 MB own", 100},
    {"list-window-copy", "", 2, 0, 0, "< 2 s"},
};

// The time of each step printed in this run, for the targets that are a
// ratio to another step's.
std::map<std::string, double> gStepSeconds;

const TTarget* TargetOf(const std::string& AStep) {
  for (const TTarget& t : kTargets) {
    const std::string prefix = t.StepPrefix, suffix = t.StepSuffix;
    const bool exact = suffix.empty() && prefix.back() != '-';
    if (exact ? AStep == prefix
              : AStep.size() >= prefix.size() + suffix.size() && AStep.starts_with(prefix) &&
                    AStep.ends_with(suffix))
      return &t;
  }
  return nullptr;
}

}  // namespace

void TMemoryPeak::Reset() {
  gRunPeak = std::max(gRunPeak, PeakBytes());
  // Writing 5 to clear_refs sets the peak back to the present resident size.
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f || std::fputs("5", f) < 0) gResetFailed = true;
  if (f && std::fclose(f) != 0) gResetFailed = true;
}

int64_t TMemoryPeak::PeakBytes() {
  int64_t hwm = StatusField("VmHWM");
  if (hwm >= 0) return hwm;
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<int64_t>(ru.ru_maxrss) * 1024;
}

int64_t TMemoryPeak::CurrentBytes() { return StatusField("VmRSS"); }

bool TMemoryPeak::Resettable() { return !gResetFailed; }

int64_t TMemoryPeak::RunPeakBytes() { return std::max(gRunPeak, PeakBytes()); }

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
  std::printf("%-28s %9s %9s %16s %9s %9s %10s  %s\n", "step", "seconds", "cpu s", "rate",
              "peak MB", "own MB", "items", "files written");
  std::fflush(stdout);
}

void PrintRow(const TStepResult& R) {
  std::string items = R.Items >= 0 ? std::to_string(R.Items) : "-";
  std::printf("%-28s %9s %9s %16s %9s %9s %10s  %s%s%s\n", R.Step.c_str(),
              Seconds(R.Seconds).c_str(), Seconds(R.CpuSeconds).c_str(), Rate(R).c_str(),
              MegaBytes(R.PeakBytes).c_str(), MegaBytes(R.OwnBytes).c_str(), items.c_str(),
              FilesText(R).c_str(), R.Note.empty() ? "" : "  ", R.Note.c_str());
  std::fflush(stdout);
  gStepSeconds[R.Step] = R.Seconds;
}

std::string MarkdownHeader() {
  return "| corpus | step | seconds | cpu s | rate | peak MB | own MB | items | files written | "
         "target | met |\n"
         "|---|---|--:|--:|--:|--:|--:|--:|---|---|---|\n";
}

void AppendMarkdownRow(std::ofstream& AOut, const std::string& ALabel, const TStepResult& R) {
  std::string target = "", met = "";
  if (const TTarget* t = TargetOf(R.Step)) {
    target = t->Text;
    bool ok = true;
    if (t->MaxSeconds > 0 && R.Seconds > t->MaxSeconds) ok = false;
    if (t->MinTokensPerSecond > 0 &&
        (R.Tokens < 0 || R.Seconds <= 0 ||
         static_cast<double>(R.Tokens) / R.Seconds < t->MinTokensPerSecond))
      ok = false;
    if (t->MaxPeakMB > 0 && static_cast<double>(R.PeakBytes) / (1024.0 * 1024.0) >= t->MaxPeakMB)
      ok = false;
    if (t->MaxOwnMB > 0 && static_cast<double>(R.OwnBytes) / (1024.0 * 1024.0) >= t->MaxOwnMB)
      ok = false;
    if (t->RatioTo) {
      const auto other = gStepSeconds.find(t->RatioTo);
      // Without that step in the run the ratio is unknown.
      if (other == gStepSeconds.end() || R.Seconds > t->MaxRatio * other->second) ok = false;
      if (other != gStepSeconds.end() && other->second > 0)
        target += " (" + Fixed(R.Seconds / other->second, 1) + "×)";
    }
    met = ok ? "yes" : "**no**";
  }
  std::string items = R.Items >= 0 ? std::to_string(R.Items) : "-";
  std::string note = R.Note.empty() ? "" : " (" + R.Note + ")";
  AOut << "| " << ALabel << " | " << R.Step << " | " << Seconds(R.Seconds) << " | "
       << Seconds(R.CpuSeconds) << " | " << Rate(R) << " | " << MegaBytes(R.PeakBytes) << " | "
       << MegaBytes(R.OwnBytes) << " | " << items << " | " << FilesText(R) << note << " | "
       << target << " | " << met << " |\n";
}

TMeasure::TMeasure() {
  // Heap the steps before left free goes back to the system first, so that
  // it does not count in this step's peak.
  ::malloc_trim(0);
  TMemoryPeak::Reset();
  FStartBytes = TMemoryPeak::CurrentBytes();
  FWatch = TStopwatch();  // the reset is not part of the step
}

void TMeasure::Finish(TStepResult& R) const {
  R.Seconds = FWatch.Seconds();
  R.CpuSeconds = FWatch.CpuSeconds();
  R.PeakBytes = TMemoryPeak::PeakBytes();
  R.OwnBytes = std::max<int64_t>(R.PeakBytes - FStartBytes, 0);
}

int64_t FileSize(const std::string& AFileName) {
  struct stat st {};
  return ::stat(AFileName.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace tessary::bench
