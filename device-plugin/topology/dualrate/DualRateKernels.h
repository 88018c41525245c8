#pragma once

#include <Eigen/Core>

namespace ovrin::topology::dualrate
{

/** Full linear convolution of x and y (length x.size() + y.size() - 1) by single-precision FFTs of
    the next power of two; empty when either input is empty. Safe to call from any thread. */
Eigen::ArrayXf convolve(const Eigen::ArrayXf& x, const Eigen::ArrayXf& y);

/** The n samples of x that carry its energy: the start is where a window rising over the first 40 %
    of n and falling over the rest catches the most energy, moved 2 * 0.4 n earlier, never below 0
    and, when limit > 0, never above limit. Stores the start in *start and returns x[start ...
    start + n - 1], zero beyond the end of x. */
Eigen::ArrayXf energeticStretch(const Eigen::ArrayXf& x, int n, int* start, int limit);

} // namespace ovrin::topology::dualrate
