// The index build on several threads: the corpus files are tokenized side by
// side, each by a tokenizer of its own on a worker thread, and their tokens
// go to the text index on the calling thread in corpus order, file after
// file, in the order a build on one thread adds them. The index files come
// out byte for byte the same.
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
// added stays within a few blocks of tokens for each thread. False, with
// nothing done, when the system gave no thread.
bool IndexFilesOnWorkers(TTextIndex& AIndex, int32_t AFirst, int32_t ALast,
                         const ConcordConfig& AConfig, TProgressForm* AForm, int AWorkers);

}  // namespace tessary
