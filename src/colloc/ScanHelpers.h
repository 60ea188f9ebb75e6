// Helpers of the corpus scans that the n-gram collection and full extract
// share. Included only by NGramCollection.cpp and FullExtract.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "index/TextIndex.h"
#include "platform/EError.h"
#include "settings/Progress.h"

namespace tessary {

namespace {

TTextIndex& Index() {
  if (!CorpusIndex) throw EError("There is no corpus index.");
  return *CorpusIndex;
}

// A progress window for the scans when the work is large enough to need one.
std::unique_ptr<TProgressForm> ScanProgress(int64_t AWork, const std::u16string& ACaption,
                                            int AMax) {
  if (AWork <= 10000) return nullptr;
  auto progress = CreateProgressForm(false);
  progress->SetCaption(ACaption);
  progress->SetMinValue(0);
  progress->SetMaxValue(AMax);
  progress->SetProgress(0);
  progress->Show();
  return progress;
}

}  // namespace

}  // namespace tessary
