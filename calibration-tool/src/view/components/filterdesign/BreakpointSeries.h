#pragma once

#include "view/charts/ChartSeries.h"
#include "view/components/filterdesign/TargetSeriesParts.h"

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

class FilterEditor;

/**
    The curve of a channel's target between its two frequency limits: a low anchor and a high anchor
    on the channel's averaged spectrum (the reference series) with the target's breakpoints between
    them, held as screen points and drawn as a monotone cubic Hermite spline in screen space with a
    marker on every point.

    The points are rebuilt from the target record whenever the reference series recomputes its
    geometry (a new spectrum, a zoom, a resize), so they always match the current view. A rebuild
    never writes the record; only edits do (storeBreakpoints and the subclasses' commits).

    Owned by its chart through shared ownership. Message thread only.
*/
class BreakpointSeries : public LineChartSeries,
                         public FilterParametersChangeDetector,
                         public TargetBreakpointsHolder,
                         public ParametersHolder
{
public:
    BreakpointSeries(const juce::String& seriesName, int seriesControlId, float width);
    ~BreakpointSeries() override;

    /** "X: " + the value with one decimal + " Hz" (and "Y: ... dB"). */
    juce::String formatX(const std::string& text) override;
    juce::String formatY(const std::string& text) override;
    /** Loads the spline with the points, samples it and builds the path. */
    void rebuildSamples() override;
    void updateSplines() override {}
    void drawSeries(juce::Graphics& g) override;
    /** Only null is taken from outside: it drops the points (the series then has no data). */
    void setDataProvider(ovrin::IDataProvider<float>* newProvider) override;
    void setReferencedSeries(int seriesId) override { referenceId = seriesId; }
    int referencedSeries() const override { return referenceId; }

    /** Samples the spline every pixel (every span / 3000 pixels over wider spans) between the first
        and the last point. */
    virtual void sampleCurve();
    /** Hands the points to the series' spline. */
    virtual void loadSpline();
    /** Subscribes rebuildFromParameters to the reference series' geometry updates (replacing an
        earlier subscription). */
    void parametersChanged() override;
    /** Subscribes the rebuild to the reference's geometry updates; redrawReference has the reference
        recompute its geometry (and so this series rebuild) at its next drawing. */
    void followReference(bool redrawReference);
    /** What a subclass does when the reference series recomputed its geometry. */
    virtual void rebuildFromParameters() {}
    virtual void drawBreakpoints(juce::Graphics& g);
    /** Whether some point's x is not above its predecessor's. */
    virtual bool hasNonRisingPoints() const;
    virtual void curveChanged() { ChartSeries::invalidate(); }

    /** Rebuilds the points from the record and the reference; false (and no data) when the
        reference has no curve or a rebuild is already under way. */
    bool rebuildBreakpoints(ChartSeries& reference);
    /** Inserts a breakpoint at a screen position on the curve (before the breakpoint that follows it
        along the path); fallbackIndex when that cannot be told, nothing when that is -1. Returns the
        index used or -1. notify hands the insertion to the chart's passive curves. Ends with
        parametersEdited. */
    int insertBreakpoint(juce::Point<float> position, bool notify, int fallbackIndex);
    /** Inserts a point before index (1 to the point count - 1) without looking at the path. */
    bool insertBreakpointAt(int index, juce::Point<float> position);
    /** Removes the inner point at the selected index while the series holds at least 4 points
        (anchors included); notify hands the removal to the passive curves. Ends with
        parametersEdited. */
    void removeSelectedBreakpoint(bool notify);
    /** Writes the points into a copy of the record and stores it for the series' channel, keeping
        the channel's stored slope settings. */
    virtual void storeBreakpoints();

    /** The reference series, or empty. */
    boost::shared_ptr<ChartSeries> getReference() const;
    int numPoints() const;
    juce::Point<float> getPoint(int index) const;
    /** Moves the point at index to a screen position and refreshes the summary. */
    void setPoint(int index, juce::Point<float> position);
    /** The first point within twice the marker radius of position (both axes, strict), or -1. */
    int pointAt(juce::Point<float> position) const;
    bool isInnerPoint(int index) const { return index > 0 && index < numPoints() - 1; }
    /** The screen point of the reference sample whose frequency is nearest to the frequency at
        screen x (the first of equals); false when the reference has no samples. */
    bool snapToReference(float x, juce::Point<float>& snapped) const;
    /** The level of the reference curve at a frequency: its spline inside the sampled view, its
        samples (linearly) outside; false without samples. */
    static bool referenceLevel(ChartSeries& reference, float frequency, float& level);
    /** The record as the points give it: breakpoints, anchored points and both limits in Hz and dB. */
    void writePoints(ovrintoolbox::targetParamS& record);

    /** Low and high anchor, (frequency Hz, level dB); (0, 0) until the first rebuild. */
    juce::Point<float> lowAnchor, highAnchor;
    /** The lowest and highest frequency a knob may reach (x in Hz), from the last rebuild. */
    juce::Point<float> lowestDrag, highestDrag;

    const juce::Colour markerFill{0xFFFF9D37}, markerOutline{0xFFA55A00}, anchorColour{0xFFE2530E};
    const int markerRadius = 6;
    const int pathHitRadius = 4;
    bool dragging = false;
    int selectedIndex = -1;

protected:
    /** Stores an edited record for a channel in the project and in DataProxy's copy, taking over the
        stored slope settings, and marks the channel's filters out of date when the target changed. */
    static void storeTarget(unsigned targetChannel, ovrintoolbox::targetParamS& record);
    /** The chart as a filter editor, or null. */
    FilterEditor* editor() const;
    /** The points changed: the curve is drawn anew (within the frame under way when the reference's
        drawing caused the change). */
    void geometryChanged();
    /** Whether the chart is in a zoom step (curves are drawn even with non-rising points). */
    bool chartZooming() const;
    void drawAnchor(juce::Graphics& g, juce::Point<float> p) const;

    bool rebuilding = false;
    int referenceId = -1;

private:
    void installPoints(std::unique_ptr<ovrin::TargetDataContainer> container);

    /** The limits of the record at the last rebuild: a record whose limit changed since (a target
        file, the automatic target, an edit) always moves its anchor. */
    float lowLimitSeen = -1.0f, highLimitSeen = -1.0f;
    /** Set while the reference's own geometry update calls the rebuild. */
    bool referenceUpdating = false;
    boost::signals2::scoped_connection referenceConnection;
};
