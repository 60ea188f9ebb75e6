// The index build on several threads: the corpus files are tokenized side by
// side, each by a tokenizer of its own on a worker thread, which also gives
// every type of its file a local ID at its first occurrence there. The
// calling thread takes the files in corpus order, finds or makes the index's
// token of each local type once a file, and appends the positions in the
// order a build on one thread appends them. The index files come out byte
// for byte the same.
#pragma once

#include <cstdint>

namespace tessary {

class TTextIndex;
class TProgressForm;
class ConcordConfig;

// Tokenizes the corpus files AFirst to ALast (FileStreams) by the settings
// AConfig on up to AWorkers threads and adds their tokens to AIndex, as
// IndexCorpusFile does for each in turn. AForm's gauge advances by the
// blocks read, as the tokenizer's does on one thread; its label names the
// file being added. What the tokenizers have read ahead of the file being
// added stays within some tens of megabytes. False, with nothing done, when
// the system gave no thread.
bool IndexFilesOnWorkers(TTextIndex& AIndex, int32_t AFirst, int32_t ALast,
                         const ConcordConfig& AConfig, TProgressForm* AForm, int AWorkers);

}  // namespace tessary
