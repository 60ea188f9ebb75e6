// Steps on the index: build, reopen, counts and the scan of the token sequence.
#include "BenchCore.h"

namespace tessary::bench {

void AddIndexSteps() {}

}  // namespace tessary::bench
