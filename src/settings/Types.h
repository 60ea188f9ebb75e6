// Small types that several subsystems share. They live apart from the
// settings object so that the index and the collocation code can name them
// without pulling in each other.
#pragma once

#include <cstdint>

namespace tessary {

// Association measure of a collocation list. The values are stored in the
// settings file and in workspaces, so the order is fixed.
enum TCollocScore : uint8_t {
  scNone = 0,
  scT_Score = 1,
  scMutualInformation = 2,
  scCost_Criterion = 3,
  scLog_Likehood = 4,
};

// Sort keys of a collocation list.
enum TCollocListSort : uint8_t {
  csNone = 0,
  csFreq = 1,
  csScore = 2,
  csAlpha = 3,
  csTermPos = 4,
  csReverseTermPos = 5,
  csPOSTag = 6,
};

// Where part-of-speech tags stand in the corpus text.
enum TWordTags : uint8_t {
  wtNone = 0,      // no part-of-speech tags
  wtEmbeded = 1,   // joined to the word by the word-tag delimiter
  wtOutside = 2,   // beside the word, between one of the tag starts and the tag stop
};

// What a corpus-text view hides. At most two of the three are on, so that
// something stays visible.
struct TSuppressOptions {
  bool Tags = false;
  bool PartOfSpeech = false;
  bool Words = false;

  bool operator==(const TSuppressOptions&) const = default;
};

}  // namespace tessary
