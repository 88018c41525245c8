#pragma once

#include <velumo_io/Result.h>

namespace velumo_io
{

/** The filter of one channel inside a filter set. Owned by its filter set. The order of the virtual
    operations is part of the interface. */
class Filter
{
public:
    /** Used only by the owning filter set. */
    virtual ~Filter() = default;

    virtual const char* name() const = 0;
    virtual const char* description() const = 0;

    /** The 0-based output channel this filter runs on. */
    virtual unsigned int getChannelIndex() const = 0;

    /** The range of gains in dB that setGain accepts. */
    virtual EResult getGainRange(float* minimum, float* maximum) const = 0;
    virtual EResult setGain(float gain) = 0;
    /** Gain in dB. */
    virtual float getGain() const = 0;

    /** The largest delay in milliseconds that setDelay accepts. */
    virtual EResult getMaximumDelay(float* maximum) const = 0;
    virtual EResult setDelay(float delay) = 0;
    /** Delay in milliseconds. */
    virtual float getDelay() const = 0;

    virtual void resetToDefaultGainAndDelay() = 0;
};

} // namespace velumo_io
