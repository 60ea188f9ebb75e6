// Association scores: how much more often a sequence occurs than its words'
// frequencies lead one to expect. The formulas work on plain counts; the
// scores of records read the word frequencies from the corpus index.
#pragma once

#include <cstdint>

#include "platform/EError.h"

namespace tessary {

// A score that divides by zero (a word frequency of 0, an empty corpus).
class EZeroDivide : public EError {
 public:
  EZeroDivide() : EError("Floating point division by zero") {}
};

// The most negative finite double: the log-likelihood of a pair for which it
// does not exist (shown "N/A").
inline constexpr double kMissingLogLikelihood = -1.7976931348623157e308;

namespace colloclist {

// Scores closer than this count as equal when sorting and filtering.
inline constexpr double kScoreTolerance = 1e-8;

}  // namespace colloclist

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

}  // namespace tessary
