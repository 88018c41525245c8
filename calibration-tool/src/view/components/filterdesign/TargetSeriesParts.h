#pragma once

#include "dsp/toolbox/ToolboxTypes.h"
#include "model/curves/DataContainers.h"

#include <memory>

/** Told after every completed edit of a target series (a drag, an insertion, a removal, a knob move). */
class FilterParametersChangeDetector
{
public:
    virtual void parametersEdited() = 0;

protected:
    ~FilterParametersChangeDetector() = default;
};

/** The breakpoints of a target series as screen points: low anchor, breakpoints, high anchor. */
class TargetBreakpointsHolder
{
public:
    /** The points; null until the first successful rebuild. */
    ovrin::TargetDataContainer* breakpoints() const { return points.get(); }

protected:
    ~TargetBreakpointsHolder() = default;

    std::unique_ptr<ovrin::TargetDataContainer> points;
};

/** The target record a series shows; not owned (DataProxy keeps it). */
class ParametersHolder
{
public:
    /** The record changed or was replaced: the series follows it from now on. */
    virtual void parametersChanged() = 0;

    /** Sets the record (null for none); parametersChanged must follow. */
    void setParameters(ovrintoolbox::targetParamS* record) { params = record; }
    ovrintoolbox::targetParamS* getParameters() const { return params; }
    bool hasParameters() const { return params != nullptr; }

protected:
    ~ParametersHolder() = default;

    ovrintoolbox::targetParamS* params = nullptr;
};

/** Answers the two frequency-limit knobs of a target series: true accepts the requested position. */
class CoasterPairHolder
{
public:
    virtual bool lowLimitMoved(int x) = 0;
    virtual bool highLimitMoved(int x) = 0;

protected:
    ~CoasterPairHolder() = default;
};
