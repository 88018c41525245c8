#pragma once

#include "model/proxy/DataProxy.h"

#include <map>
#include <memory>

/** A curve a strip binds, with its has-provider mark. The strip shares the curve with the DataProxy. */
struct OptionalProvider
{
    std::shared_ptr<ovrin::CurveProvider> provider;
    bool marked = false;

    /** Present and at least one point. */
    bool hasData() const { return provider != nullptr && provider->size() > 0; }
    /** The curve to bind: none unless marked. */
    ovrin::CurveProvider* bound() const { return marked ? provider.get() : nullptr; }
};

/**
    The curves the channels container hands to a strip. The averaged curves are shared with the DataProxy
    entry; the per-position curves stay owned by the DataProxy and are valid until its next refresh,
    after which the container hands new ones. Message thread only.
*/
class DataProviderHolder
{
public:
    virtual ~DataProviderHolder() = default;

    /** The curves changed: bind them to the charts (the argument is unused, callers pass 0). */
    virtual void providersChanged(int) = 0;

    OptionalProvider avgSpectrum, filterResponse, correctedSpectrum, avgImpulse, correctedImpulse;
    /** The channel whose DataProxy target the strip edits: its own, or its group leader's while linked. */
    unsigned targetChannel = 0;

    using PositionTable = std::map<unsigned, ovrin::CurveProvider*>;
    PositionTable positionSpectra, positionCorrectedSpectra, positionImpulses, positionCorrectedImpulses;

    /** The target record the strip edits, looked up in the DataProxy (whose entries may move); null
        when the channel has no entry. */
    ovrintoolbox::targetParamS* targetParams() const
    {
        auto* entry = ovrin::DataProxy::getInstance()->findEntry(targetChannel);
        return entry != nullptr ? &entry->target : nullptr;
    }
};

/** The filter data state of a strip: which curves exist decides which series are shown. */
class FilterDataState
{
public:
    enum
    {
        kNoMeasurement = 128,
        kMeasured = 256,
        kCorrected = 512
    };

    virtual ~FilterDataState() = default;

    /** Runs applyState (s); when it accepts, the state becomes s and stateChanged (s) follows. */
    void transitionTo(int s)
    {
        if (applyState(s))
        {
            state = s;
            stateChanged(s);
        }
    }
    int getFilterDataState() const { return state; }

protected:
    virtual void stateChanged(int) {}
    virtual bool applyState(int newState) = 0;

    int state = kNoMeasurement;
};
