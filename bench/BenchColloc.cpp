// Steps of the collocation analysis: pattern search, n-grams, phrase frames,
// lexical bundles and full extract.
#include "BenchCore.h"

namespace tessary::bench {

void AddCollocSteps() {}

}  // namespace tessary::bench
