#pragma once

#include "utils/binding/ButtonListenerHandler.h"
#include "utils/binding/ComboBoxListenerHandler.h"
#include "utils/binding/KeyPressHandler.h"
#include "utils/binding/LabelListenerHandler.h"
#include "view/components/VULevelMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <velumo_io/IStimulusCallback.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ovrin
{
class OvrinDocument;
}

/** What a channel row shows (bit set): the output choice, the subwoofer toggle, the volume slider. */
namespace channelmap
{
constexpr int showsOutput = 2;
constexpr int showsSubwoofer = 4;
constexpr int showsVolume = 8;

/** Controls of a row that are locked (bit set). */
constexpr int locksName = 1;
constexpr int locksOutput = 2;
constexpr int locksSubwoofer = 4;
constexpr int locksVolume = 8;

/** Entries of the channel list handed to the device with a test signal. */
constexpr unsigned int testSignalEntries = 3600;

/** The loudspeaker position names of the standard layouts of 2, 4, 6 and 8 channels; empty: none. */
juce::String speakerChannelName(unsigned int channelCount, unsigned int output);

/** routing (the output of each channel) with every output of 0..outputCount-1 serving one channel
    at most: the channel keeper keeps its output, then each channel in order keeps its own unless an
    earlier one kept it; the others take the lowest outputs nobody keeps. Channels left over when the
    outputs run out, and outputs outside the device's range, stay as they are. */
std::vector<int> withoutSharedOutputs(std::vector<int> routing, size_t keeper, unsigned int outputCount);
} // namespace channelmap

/**
    One loudspeaker channel of the channel map: its name, the device output it plays on, a test-signal
    button, the microphone level, the subwoofer flag and the channel volume. Edits go to the listener
    (the list), which stores them. Message thread.
*/
class ChannelMapComponent : public juce::Component,
                            public utility::LabelListenerHandler,
                            public utility::ButtonListenerHandler,
                            public utility::ComboBoxListenerHandler,
                            public juce::Slider::Listener
{
public:
    /** The list's side of a row. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual bool channelOutputChanged(ChannelMapComponent* row, int previousOutput, int newOutput) = 0;
        /** True when the test signal plays. */
        virtual bool playTestSignal(ChannelMapComponent* row) = 0;
        virtual void stopTestSignal(ChannelMapComponent* row) = 0;
        virtual void channelNameChanged(ChannelMapComponent* row, const juce::String& text) = 0;
        /** attenuationDb is 0 or more. */
        virtual void channelVolumeChanged(ChannelMapComponent* row, float attenuationDb) = 0;
        virtual void subwooferChanged(ChannelMapComponent* row, bool isSubwoofer) = 0;
        /** The name's editor closed, whether the text changed or not (Escape, Return, a click
            elsewhere); a change was reported first. */
        virtual void channelNameEditEnded(ChannelMapComponent* row) = 0;
    };

    ChannelMapComponent(unsigned int channel, int visibleParts, int lockedControls);
    ~ChannelMapComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider* slider) override;
    /** The name's editor closes: the listener is told. */
    void editorHidden(juce::Label* label, juce::TextEditor& editor) override;

    /** Asks the listener to play; on success the button becomes a stop button and the output choice
        and subwoofer toggle are locked while it plays. */
    void startTestSignal();
    /** The button becomes a play button again and the listener is told. */
    void stopTestSignal();
    /** Enabled and visible state of the controls from the locked and visible bit sets. */
    void updateControls();
    /** Slider value := -attenuationDb; the value label follows. */
    void setAttenuation(juce::NotificationType notification, float attenuationDb);
    void setSelected(bool isSelected);

    /** The output and what the choice shows (nothing for -1), without notification. */
    void showOutput(int newOutput);

    unsigned int getChannel() const { return channel; }
    int getOutput() const { return output; }
    bool isSelected() const { return selected; }
    bool isPlaying() const { return playing; }
    bool isSubwooferOn() const { return subwooferToggle->getToggleState(); }
    float getAttenuation() const { return (float)-volumeSlider->getValue(); }

    juce::Label& getNameLabel() { return *nameLabel; }
    juce::ComboBox& getOutputChoice() { return *outputChoice; }
    juce::ImageButton& getPlayButton() { return *playButton; }
    VULevelMeter& getLevelMeter() { return *levelMeter; }
    juce::Slider& getVolumeSlider() { return *volumeSlider; }
    juce::ToggleButton& getSubwooferToggle() { return *subwooferToggle; }
    juce::Label& getValueLabel() { return *valueLabel; }

    static const juce::Colour highlightColour;

private:
    friend class ChannelMapsComponent;

    void outputChosen();
    void setButtonImages(const char* asset);

    const unsigned int channel;
    int visibleParts;
    int lockedControls;
    int output = -1;
    Listener* listener = nullptr;
    bool selected = false;
    bool playing = false;

    std::unique_ptr<juce::Label> nameLabel;
    std::unique_ptr<juce::ComboBox> outputChoice;
    std::unique_ptr<juce::ImageButton> playButton;
    std::unique_ptr<VULevelMeter> levelMeter;
    std::unique_ptr<juce::Slider> volumeSlider;
    std::unique_ptr<juce::ToggleButton> subwooferToggle;
    std::unique_ptr<juce::Label> valueLabel;
    std::unique_ptr<juce::Label> unitLabel;

    JUCE_DECLARE_NON_COPYABLE(ChannelMapComponent)
};

/**
    The channel map: one row per project channel, with keyboard navigation (Up and Down move the
    selection and a playing test signal with it, Left and Right step the channel volume by 1 dB, Space
    starts or stops the test signal) and the test-signal playback on the current playback device.

    The device reports the end of a test signal on its own thread; the report reaches the list through
    a process-wide relay, and a list stops its signal and detaches from the relay before it goes, so a
    late report finds no list. Message thread otherwise.
*/
class ChannelMapsComponent : public juce::Component,
                             public ChannelMapComponent::Listener,
                             public velumo_io::IStimulusCallback
{
public:
    class ChannelViewPort : public juce::Viewport
    {
    public:
        /** Arrow keys go to the list instead of scrolling. */
        bool keyPressed(const juce::KeyPress&) override { return false; }
    };

    /** Owns the rows; lays them out top to bottom in equal heights. */
    class ChannelMapComponentContainer : public juce::Component
    {
    public:
        ~ChannelMapComponentContainer() override;
        void resized() override;
    };

    ChannelMapsComponent(unsigned int channelCount, unsigned int outputCount);
    ~ChannelMapsComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** 1: the device finished the test signal (stop every row); 2: take the keyboard focus, unless a
        row's name is being edited; while a box is up, once it has gone. */
    void handleCommandMessage(int commandId) override;
    /** The list or one of its rows lost the keys: a key held now is released elsewhere. */
    void focusLost(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;

    /** Steps the selected row's volume down by deltaDb (negative: up), within the slider's range. */
    virtual void adjustSelectedVolume(float deltaDb);

    // ChannelMapComponent::Listener
    bool channelOutputChanged(ChannelMapComponent* row, int previousOutput, int newOutput) override;
    bool playTestSignal(ChannelMapComponent* row) override;
    void stopTestSignal(ChannelMapComponent* row) override;
    void channelNameChanged(ChannelMapComponent* row, const juce::String& text) override;
    void channelVolumeChanged(ChannelMapComponent* row, float attenuationDb) override;
    void subwooferChanged(ChannelMapComponent* row, bool isSubwoofer) override;
    /** The keys act on the list again, from the row whose name was edited. */
    void channelNameEditEnded(ChannelMapComponent* row) override;

    // velumo_io::IStimulusCallback: any thread.
    void stimulusStarted(unsigned int) override {}
    void stimulusFinished(unsigned int) override {}
    /** Posts command 1 (through the relay, which drops it once the list has gone). */
    void stimulusCompleted() override;

    /** Stores every row's output, name and subwoofer flag in document; only values that differ from
        the stored ones are written, so an unchanged map leaves the project unmodified. */
    void writeToDocument(ovrin::OvrinDocument& document);

    /** Moves the selection by delta rows, wrapping around; a playing test signal follows it. */
    void moveSelection(int delta);

    /** Runs the row stop on every row (leaving the page). */
    void stopAllTestSignals();

    int getNumRows() const { return (int)rows.size(); }
    ChannelMapComponent* getRow(int index) const { return rows[(size_t)index]; }
    int getSelectedRow() const { return selectedRow; }
    bool areRowsBuilt() const { return rowsBuilt; }
    bool isTestSignalPlaying() const { return testSignalPlaying; }
    int getVisibleParts() const { return visibleParts; }
    int getLockedControls() const { return lockedControls; }
    float getMaxAttenuation() const { return maxAttenuation; }
    juce::Viewport& getViewport() { return *viewport; }

    /** The OK/Cancel question before a change that discards the project's measurements. */
    static bool confirmChannelConfigurationChange();
    /** Empties the project and the curves and resets the workflow to the measurements step. */
    static void clearCurrentDocument();

private:
    struct OutputDescription
    {
        juce::String name;
        bool subwoofer = false;
        int index = 0;
    };

    void buildRow(unsigned int k, unsigned int outputCount, const std::vector<OutputDescription>& outputs,
                  const std::map<int, juce::String>& positionNames);
    void selectOnly(const ChannelMapComponent* row);
    /** Selects the row and makes it the one the keys act on. */
    void selectForKeys(const ChannelMapComponent* row);
    int indexOf(const ChannelMapComponent* row) const;
    void scrollToShow(int index);

    std::unique_ptr<ChannelViewPort> viewport;
    std::unique_ptr<ChannelMapComponentContainer> container;
    bool rowsBuilt = false;
    bool testSignalPlaying = false;
    bool customSystem = false;
    int selectedRow = 0;
    utility::KeyPressHandler keyHandler;
    int visibleParts = 0;
    int lockedControls = 0;
    float maxAttenuation = 0.0f;
    unsigned int deviceOutputCount = 0;
    bool anySubwoofer = false;
    std::vector<ChannelMapComponent*> rows; // owned by the container, in channel order

    JUCE_DECLARE_NON_COPYABLE(ChannelMapsComponent)
};
