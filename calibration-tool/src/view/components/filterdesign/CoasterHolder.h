#pragma once

#include "view/components/filterdesign/Coaster.h"

#include <boost/signals2/signal.hpp>

#include <memory>

/** The answer of the last receiver of a signal with a result (true without receivers). */
struct LastAnswer
{
    typedef bool result_type;
    template <typename It> bool operator()(It first, It last) const
    {
        bool answer = true;
        for (; first != last; ++first)
            answer = *first;
        return answer;
    }
};

/**
    A frequency-limit knob with the band it excludes: side 0 holds the low-limit knob at its right end
    and shades everything left of it, side 1 the high-limit knob at its left end and shades everything
    right of it. Dragging the knob asks the receiver of moveRequested (the target curve) whether the
    new limit position is allowed and follows the pointer only when it is. The holder itself takes no
    clicks; its knob does. Message thread.
*/
class CoasterHolder : public juce::Component, public Presentable
{
public:
    explicit CoasterHolder(int holderSide);
    ~CoasterHolder() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Hides the band and the knob (and lays the holder out again). */
    void setHidden(bool shouldBeHidden) override;

    Coaster& getKnob() { return *knob; }
    const juce::Rectangle<int>& getBand() const { return band; }

    /** The requested position in the parent's pixels: for side 0 the holder's new width (its right
        edge), for side 1 its new x; true accepts the move. */
    boost::signals2::signal<bool(int), LastAnswer> moveRequested;

    const int side;
    const juce::Colour fillColour{0xFF000000};
    const float fillOpacity = 0.3f;
    const juce::Colour outlineColour{0xFF7F7F7F};
    const float outlineThickness = 1.0f;

private:
    void knobPressed(int x);
    void knobDragged(int dx);
    void knobReleased(int);

    std::unique_ptr<Coaster> knob;
    juce::Rectangle<int> band;
    int pressWidth = -1, pressX = -1;
    boost::signals2::scoped_connection pressConnection, dragConnection, releaseConnection;

    JUCE_DECLARE_NON_COPYABLE(CoasterHolder)
};
