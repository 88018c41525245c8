#pragma once

#include "model/OvrinDocument.h"
#include "utils/binding/ButtonListenerHandler.h"
#include "view/components/StandardButton.h"
#include "view/components/designactions/DesignActionContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace designactions
{
/**
    One channel's row of the delay and gain dialog: the channel name and its gain override (dB,
    -12 to 0) and delay override (ms, 0 to 10), editable by a single click while typable. A committed
    value is clamped, shown with one decimal and written into the channel's results record at once,
    under the document's lock, marking the project modified (and, while the overrides go into the
    filters, the channel's filters out of date) when it changed. Message thread.
*/
class DelayGainChannel : public juce::Component, public juce::Label::Listener
{
public:
    /** Keeps only the characters of a number: "-.0123456789". */
    class NumericFilter : public juce::TextEditor::InputFilter
    {
    public:
        juce::String filterNewText(juce::TextEditor& editor, const juce::String& newInput) override;
    };

    DelayGainChannel(ovrin::OvrinDocument::Ptr document, int channelIndex,
                     ovrin::ChannelData::Ptr channelData);

    static constexpr float minGainDb = -12.0f, maxGainDb = 0.0f;
    static constexpr float minDelayMs = 0.0f, maxDelayMs = 10.0f;

    /** Shows the record's overrides with one decimal, without notification. */
    void showValues();
    /** Shows the record's computed corrections the same way. */
    void showCorrections();
    /** Whether a click opens the values for typing; untypable values are drawn grey. */
    void setTypable(bool typable);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void labelTextChanged(juce::Label* label) override;
    void editorShown(juce::Label* label, juce::TextEditor& editor) override;

    const int channelIndex;
    const ovrin::ChannelData::Ptr channelData;
    juce::Label nameLabel, gainLabel, delayLabel;

private:
    const ovrin::OvrinDocument::Ptr document;
};

/** The rows, stacked from the top, each at its own size. */
class DelayGainContainer : public juce::Component
{
public:
    void resized() override;

    std::vector<std::unique_ptr<DelayGainChannel>> rows;
};

/**
    The delay and gain dialog's content: the rows in a vertically scrolling viewport, the toggle that
    mirrors the project's gainDelayInFilter, and Reset, Cancel and OK. The overrides reach the device
    only through the filters: while the toggle is off the rows show the computed corrections, which
    the device gets, cannot be typed, and a line above the toggle says so. While the toggle is on, a
    warning above it names the channels whose delay overrides the current device's FIR taps leave no
    room for in their filters, and says what the user can do. Reset sets every override back to the
    computed correction and turns the toggle off (the dialog stays open); Cancel closes keeping what
    was committed; OK stores the rows (toggle on) and the toggle (a changed toggle puts every
    channel's filters out of date, a changed override its channel's). Every channel must have
    results; showDelayGainPopup checks that. Message thread.
*/
class DelayGainPopup : public juce::Component, public utility::ButtonListenerHandler
{
public:
    explicit DelayGainPopup(ovrin::OvrinDocument::Ptr document);
    ~DelayGainPopup() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void onReset();
    void onCancel();
    void onOk();

    juce::Viewport viewport;
    juce::ToggleButton precomputeToggle;
    StandardButton resetButton, cancelButton, okButton;
    DelayGainContainer rows;
    /** Shown while the toggle is off: the device gets the computed values. */
    juce::Label computedLine;

    /** What the dialog shows between the rows and the toggle: empty unless the toggle is on and some
        delay override cannot be precomputed on the device. */
    const juce::String& getPrecomputeWarning() const { return precomputeWarning; }
    /** Where it is shown; empty when there is nothing to show. */
    juce::Rectangle<int> getPrecomputeWarningArea() const { return warningArea; }

private:
    /** The rows typable and showing the overrides with the toggle on; the corrections, untypable,
        with the line shown, with it off. */
    void showWhatTheDeviceGets();

    /** Checks the overrides the rows hold against the device's FIR taps and shows the result. */
    void updatePrecomputeWarning();
    /** The warning laid out at a width. */
    juce::TextLayout warningLayout(int width) const;

    /** Re-checks once a committed value has reached its record (rows store it in their own
        listener, which the label calls after this one). */
    class CommittedValueWatcher : public juce::Label::Listener, private juce::AsyncUpdater
    {
    public:
        explicit CommittedValueWatcher(DelayGainPopup& owner) : popup(owner) {}
        ~CommittedValueWatcher() override { cancelPendingUpdate(); }
        void labelTextChanged(juce::Label*) override { triggerAsyncUpdate(); }

    private:
        void handleAsyncUpdate() override { popup.updatePrecomputeWarning(); }
        DelayGainPopup& popup;
    };

    const ovrin::OvrinDocument::Ptr document;
    juce::String precomputeWarning;
    juce::Rectangle<int> warningArea;
    CommittedValueWatcher watcher{*this};
};

/** The page's "Delay/Gain" action: refuses with a box when a channel has no measured results;
    otherwise launches the dialog, modal but not blocking, and returns its window (owned by the
    desktop, deleted when dismissed). */
juce::DialogWindow* showDelayGainPopup(const DesignActionContext& context);
} // namespace designactions
