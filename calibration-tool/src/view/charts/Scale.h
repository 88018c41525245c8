#pragma once

#include "model/curves/IDataProvider.h"

#include <vector>

/** Chooses which data points a series samples for the pixel columns of its width. Message thread. */
class Scale
{
public:
    /** Provider indices, one per sampled position from `from` to `to`, ascending, consecutive
        duplicates removed. A count of 0 or a provider without points gives an empty list. */
    virtual std::vector<int> sampleIndices(unsigned count, const ovrin::IDataProvider<float>& provider,
                                           float from, float to) const = 0;

protected:
    ~Scale() = default;
};

/** Evenly spaced positions from + i · (to − from) / count, i = 0 .. count − 1. */
class LinearScale : public Scale
{
public:
    std::vector<int> sampleIndices(unsigned count, const ovrin::IDataProvider<float>& provider, float from,
                                   float to) const override;

protected:
    ~LinearScale() = default;
};

/** count positions evenly spaced in log10 from `from` to `to`, both included. */
class LogarithmicScale : public Scale
{
public:
    std::vector<int> sampleIndices(unsigned count, const ovrin::IDataProvider<float>& provider, float from,
                                   float to) const override;

protected:
    ~LogarithmicScale() = default;
};
