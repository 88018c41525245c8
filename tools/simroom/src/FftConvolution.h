#pragma once

#include <cstddef>
#include <vector>

namespace simroom
{

/** sum over c of signals[c] convolved with responses[c], the first `outputLength` samples, by one
    double-precision FFT per non-silent signal. Empty signals and signals beyond responses.size()
    count as silent. */
std::vector<double> convolveAndSum(const std::vector<std::vector<float>>& signals,
                                   const std::vector<std::vector<float>>& responses,
                                   std::size_t outputLength);

} // namespace simroom
