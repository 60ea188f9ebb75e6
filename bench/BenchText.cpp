// Steps on the corpus text itself: the line count of the corpus-text window.
#include <condition_variable>
#include <mutex>

#include "BenchCore.h"
#include "textio/BStream.h"
#include "textio/FileStrings.h"
#include "textio/SynStream.h"

namespace tessary::bench {

namespace {

// Counts the lines of every corpus file in turn, as a corpus-text window does
// when it opens one, and waits for each count to end. The rate is the text
// read per second.
TStepResult CountLines(TBenchContext& C) {
  TStepResult r;
  r.Bytes = 0;
  r.Items = 0;
  int64_t cacheBytes = 0;
  TMeasure m;
  for (const std::string& name : C.Options.Files) {
    TFileSynchroStream stream(name);
    TBufStream reader(stream);
    std::mutex lock;
    std::condition_variable done;
    bool completed = false;
    TFileStrings lines(stream, reader, nullptr, [&](TFileStrings*) {
      std::lock_guard<std::mutex> guard(lock);
      completed = true;
      done.notify_all();
    });
    {
      std::unique_lock<std::mutex> guard(lock);
      done.wait(guard, [&] { return completed; });
    }
    r.Bytes += lines.FileSize();
    r.Items += lines.Count();
    cacheBytes += FileSize(lines.CacheName());
  }
  m.Finish(r);
  r.Files.emplace_back("line caches", cacheBytes);
  return r;
}

}  // namespace

void AddTextSteps() {
  AddStep({"lines", "line starts of every corpus file, as a text window counts them", false,
           CountLines});
}

}  // namespace tessary::bench
