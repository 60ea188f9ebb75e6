// Association scores: how much more often a sequence occurs than the
// frequencies of its words lead one to expect. The formulas take plain
// counts; the scores of a list's records take the word frequencies (of a word
// with its tag, in a tagged record) and the corpus size from the corpus index.
#pragma once

#include <cstdint>
#include <vector>

#include "colloc/CollocationRecord.h"
#include "platform/EError.h"
#include "settings/Types.h"

namespace tessary {

// A score that divides by zero (a word frequency of 0, an empty corpus).
class EZeroDivide : public EError {
 public:
  EZeroDivide() : EError("Floating point division by zero") {}
};

// The most negative finite double: the log-likelihood of a pair for which it
// does not exist (shown "N/A").
inline constexpr double kMissingLogLikelihood = -1.7976931348623157e308;

// ---- Association scores of counts (O observed, f word frequencies, N corpus
// size). They raise EZeroDivide where a divisor is 0. ----

// (O - f1 * f2 / N) / sqrt(O).
double TScoreOf(double O, double f1, double f2, double N);
// log2(O * N^(k-1) / (f_1 * ... * f_k)), computed from left to right.
double MutualInformationOf(double O, const double* f, int k, double N);
// k * ln(x) + (n - k) * ln(1 - x).
double LogL(double p, double n, double k);
// Dunning's log-likelihood ratio of a pair; kMissingLogLikelihood unless the
// three ratios f2/N, O/f1 and (f2-O)/(N-f1) all lie in (0, 1).
double LogLikelihoodOf(int64_t O, int64_t f1, int64_t f2, int64_t N);

// Mutual information of one sequence of ASpan positions, frequencies from the
// corpus index; positions whose word is -1 or -2 are left out.
double MutualInformation(const int32_t* AWords, const int32_t* ATags, int AFreq, int ASpan);

namespace colloclist {

// Scores closer than this count as equal when sorting and filtering.
inline constexpr double kScoreTolerance = 1e-8;

// Gives each record of a list of ASpan places its score of AScoreType, which
// the caller has checked against the span (T-score and log-likelihood are
// scores of pairs). The cost criterion and scNone leave the scores as they
// are. A log-likelihood that cannot be computed is kMissingLogLikelihood;
// the other scores raise (EZeroDivide, or EError without a corpus index),
// leaving the records before the failing one scored.
void ScoreRecords(const std::vector<TCollocationRecord*>& ARecords, int ASpan,
                  TCollocScore AScoreType);

}  // namespace colloclist

}  // namespace tessary
