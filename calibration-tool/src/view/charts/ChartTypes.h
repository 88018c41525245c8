#pragma once

#include "model/records/ViewConfig.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace chart
{
/** The control state of a series. */
enum State : int32_t
{
    State_kOff = 0,         ///< hidden, control off
    State_kOn = 1,          ///< shown, control on
    State_kOnDisabled = 2,  ///< visibility unchanged, control not clickable
    State_kOffDisabled = 3, ///< hidden, no data (control greyed)
};

/** The kind of the range change in progress. */
enum Action : int32_t
{
    Action_kZoomIn = 2213,
    Action_kZoomBack = 3443,
    Action_kIdle = 4444,
};

/** The series kinds of a chart's stored control state. */
enum BaseSeries : int32_t
{
    AVG_BEFORE = 0,
    AVG_AFTER = 1,
    ALL_BEFORE = 2,
    ALL_AFTER = 3,
    FILTER = 4,
    TARGET = 5,
    NONE = 6,
};

/** Chart kind codes (`ChartBase::chartKind`). */
constexpr int32_t kPlainChart = 1223;
constexpr int32_t kFilterEditorChart = 3221;
constexpr int32_t kImpulseChart = 5222;

/** The largest float, which the charts use as "no value yet". */
constexpr float kNoValue = 3.4028235e+38f;
} // namespace chart

/** One flag a chart frame shares with its coordinate system (not read by the chart library). */
struct VisuallyBlockable
{
    bool visuallyBlocked = false;
};

/** The channel binding of a series or chart: a name and the project channel index. The chart library
    reads only the channel; a channel strip also keeps its group id and whether it is linked into a
    group it does not lead. */
struct IChannel
{
    juce::String name;
    unsigned channel = 0;
    unsigned groupId = 0;
    bool linked = false;
};

/** How a series follows another one's state (see ChartControlSource). */
struct BindableSeries
{
    bool bindingMaster = false;
    bool bindable = false;
    int bindingTarget = 0;
    int bindingGroup = 0;
};

/** A flag that makes a series (or knob) draw nothing. */
class Presentable
{
public:
    virtual void setHidden(bool shouldBeHidden) { hidden = shouldBeHidden; }
    virtual bool isHidden() const { return hidden; }

protected:
    ~Presentable() = default;
    bool hidden = false;
};

/** The font of every chart text: pinned so that layouts and screenshots do not depend on the
    system's font configuration. */
juce::Font chartFont(float height);

/** Width of the bounding box of the glyphs of text set as one line in font (whitespace included). */
float glyphWidth(const juce::Font& font, const juce::String& text);
