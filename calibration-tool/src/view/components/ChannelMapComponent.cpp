/*
 * Shows one row per project channel in which the user names the channel, picks its device output,
 * marks it as a subwoofer, sets its volume and plays a test signal. A row holds the controls and
 * reports edits to its listener; the list is that listener, carries them to the project document
 * and the audio device, and keeps the rows consistent with each other. Rows are refreshed without
 * notifications, so a refresh does not come back as an edit. A row's index is also its channel
 * number, while outputs are separate zero-based numbers with -1 for none. The device's
 * end-of-signal report may arrive on any thread and is passed on as a message, because the rows
 * belong to the message thread.
 */
#include "view/components/ChannelMapComponent.h"

#include "utils/alerts/KeysAfterBox.h"

#include "audio/AudioManager.h"
#include "audio/DeviceListName.h"
#include "audio/LostConnectionAdvice.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/alerts/DialogService.h"
#include "utils/assets/ResourceManager.h"
#include "utils/features/FeatureHolder.h"
#include "view/windows/WorkflowManager.h"

#include <log4cplus/loggingmacros.h>
#include <velumo_io/Device.h>

#include <cmath>
#include <cstdint>
#include <mutex>

namespace
{
const char* const simplifiedWorkflowKey = "96fcd0706d2dc829";
const char* const deviceNamesLockKey = "868fa757536473e1";
const char* const volumeLabelsKey = "1cf706a79a0aaad6";

bool feature(const char* key, bool builtIn)
{
    return (bool)FeatureHolder::get(key, builtIn);
}

/** A device call that must not let a plug-in's exception through; fallback when it throws. */
template <typename Call, typename Result> Result guarded(Call call, Result fallback)
{
    // The result type is taken from the fallback, so the call's value is converted to that type.
    // Device calls that return nothing are wrapped in a lambda returning true, with false as the
    // fallback. The exception itself is swallowed here, and callers see just the fallback.
    try
    {
        return call();
    }
    catch (...)
    {
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "A device call of the channel map failed");
        return fallback;
    }
}

ovrin::OvrinDocument::Ptr currentDocument()
{
    return ovrin::OvrinFileManager::getInstance()->getDocument();
}

/** The output the document routes channel to; -1 when it has no entry or no output. */
int documentOutput(ovrin::OvrinDocument& document, unsigned int channel)
{
    // The map is shared, so the lookup and the copy of the output happen under the document's
    // lock. A plain number is returned, and no caller holds a reference into the map afterwards.
    const juce::ScopedLock lock(document.mutex);
    const auto found = document.chinfomap.find(channel);
    if (found == document.chinfomap.end())
        return -1;
    const auto output = found->second.output;
    // The stored output is unsigned. A value above 2147483647 would turn negative in the cast, so
    // it is reported as -1: a stored 4294967295 gives -1, a stored 3 gives 3.
    return output > (std::uint32_t)std::numeric_limits<int>::max() ? -1 : (int)output;
}

juce::Colour brighterHighlight()
{
    // Light blue brightened by 0.8: each component v becomes 255 - (255 - v) / 1.8, truncated.
    const juce::Colour base(0xffadd8e6);
    // Worked through for the base colour: red 173 gives 255 - 82 / 1.8 = 209.4, so 209; green 216
    // gives 233; blue 230 gives 241.
    const auto brighten = [](juce::uint8 v)
    {
        return (juce::uint8)(255.0 - (255.0 - v) * (1.0 / 1.8));
    };
    return juce::Colour(brighten(base.getRed()), brighten(base.getGreen()), brighten(base.getBlue()));
}

/**
    What devices are handed as the stimulus callback of a test signal. It lives as long as the process,
    so a device that reports after a list has gone reaches it, not the list: the report is forwarded to
    the message thread and there handed to the list that is attached, when it is still the same test
    signal (a report of an earlier signal does not stop a later one).
*/
class StimulusRelay : public velumo_io::IStimulusCallback
{
public:
    static StimulusRelay& instance()
    {
        static auto* relay = new StimulusRelay(); // never deleted: devices may report at any time
        return *relay;
    }

    void attach(ChannelMapsComponent* list)
    {
        // Each attach starts a new generation, also when the same list attaches again for its next
        // signal. Completion messages still queued from before then carry an older number, and
        // deliver drops them.
        const std::lock_guard lock(mutex);
        target = list;
        ++generation;
    }

    void detach(ChannelMapsComponent* list)
    {
        // The target is cleared just for the list that is attached, so a list that goes late does
        // not cut off a newer one that has attached in the meantime.
        const std::lock_guard lock(mutex);
        if (target == list)
            target = nullptr;
    }

    void stimulusStarted(unsigned int) override {}
    void stimulusFinished(unsigned int) override {}
    void stimulusCompleted() override { post(nullptr); }

    /** Forwards a completion for list (null: whichever list is attached). Any thread. */
    void post(const ChannelMapsComponent* list)
    {
        std::uint64_t signal = 0;
        {
            // Runs on the device's thread as well, so it takes what it needs under the lock and
            // touches no component. With no list attached there is nobody to tell and no message
            // is queued.
            const std::lock_guard lock(mutex);
            if (target == nullptr || (list != nullptr && target != list))
                return;
            signal = generation;
        }
        // The message carries the generation, not the list pointer, because the list may be
        // deleted before the message runs. If generation 4 is posted and a new signal attaches as
        // 5 before delivery, the message is ignored.
        juce::MessageManager::callAsync([signal] { instance().deliver(signal); });
    }

private:
    /** Message thread, where lists are deleted: the target read here stays valid for the call. */
    void deliver(std::uint64_t signal)
    {
        ChannelMapsComponent* list = nullptr;
        {
            // The lock is released before the list is called. The list then stops the device's
            // stimulus, and a device reporting completion from inside that call would enter post
            // and lock this non-recursive mutex a second time.
            const std::lock_guard lock(mutex);
            if (signal != generation)
                return;
            list = target;
        }
        if (list != nullptr)
            list->handleCommandMessage(1);
    }

    std::mutex mutex;
    ChannelMapsComponent* target = nullptr;
    std::uint64_t generation = 0;
};
} // namespace

// Gives the usual speaker name for an output in a 2, 4, 6 or 8 channel layout: (6, 3) is "LFE".
// The result is empty for other channel counts, for outputs from 8 up, and for the padded entries
// past the layout's size, such as (2, 2). The constructor treats empty as "no standard name".
juce::String channelmap::speakerChannelName(unsigned int channelCount, unsigned int output)
{
    static const std::map<unsigned int, std::array<const char*, 8>> names{
        {2, {"Left", "Right", "", "", "", "", "", ""}},
        {4, {"Front Left", "Front Right", "Surround Left", "Surround Right", "", "", "", ""}},
        {6, {"Front Left", "Front Right", "Center", "LFE", "Surround Left", "Surround Right", "", ""}},
        {8,
         {"Front Left", "Front Right", "Center", "LFE", "Rear Surround Left", "Rear Surround Right",
          "Surround Left", "Surround Right"}}};
    const auto row = names.find(channelCount);
    if (row == names.end() || output >= 8)
        return {};
    return row->second[output];
}

// Moves channels off outputs that another channel already has, letting the keeper claim first and
// the others follow in channel order. Example with 4 outputs and keeper 1: {0, 0, 1} lets channel
// 1 keep output 0 and channel 2 keep output 1, and channel 0 moves to the first free output,
// giving {2, 0, 1}.
std::vector<int> channelmap::withoutSharedOutputs(std::vector<int> routing, size_t keeper,
                                                  unsigned int outputCount)
{
    const auto inRange = [outputCount](int output)
    {
        return output >= 0 && output < (int)outputCount;
    };
    std::vector<bool> kept(outputCount, false);
    std::vector<size_t> displaced;
    const auto claim = [&](size_t channel)
    {
        const int output = routing[channel];
        // A channel whose output is negative or beyond the device claims nothing and is not
        // displaced, so its value comes back unchanged.
        if (!inRange(output))
            return;
        if (kept[(size_t)output])
            displaced.push_back(channel);
        else
            kept[(size_t)output] = true;
    };
    // A keeper index past the end means no channel has priority; the loop below then handles them
    // all in order.
    if (keeper < routing.size())
        claim(keeper);
    for (size_t channel = 0; channel < routing.size(); ++channel)
        if (channel != keeper)
            claim(channel);

    // The search position carries over between displaced channels, since everything below it is
    // already taken. Displaced channels are placed after all claims are in, so none lands on an
    // output that a later channel holds.
    size_t next = 0;
    for (const auto channel : displaced)
    {
        while (next < kept.size() && kept[next])
            ++next;
        // No output is free any more, so the remaining channels stay where they were: {0, 0, 0} on
        // 2 outputs with keeper 0 becomes {0, 1, 0}.
        if (next == kept.size())
            break;
        routing[channel] = (int)next;
        kept[next] = true;
    }
    return routing;
}

//==================================================================================================
// One row

const juce::Colour ChannelMapComponent::highlightColour = brighterHighlight();

// Builds the controls in a neutral state and wires each to a handler. The listener is still unset
// here; the list sets it in buildRow after the first values are in place, so the set-up does not
// reach the list as user edits.
ChannelMapComponent::ChannelMapComponent(unsigned int channelNumber, int visible, int locked)
    : channel(channelNumber), visibleParts(visible), lockedControls(locked)
{
    setName("ChannelMapping");

    nameLabel = std::make_unique<juce::Label>("ChannelName", juce::String());
    nameLabel->setFont(juce::Font(15.0f));
    nameLabel->setJustificationType(juce::Justification::centredLeft);
    // A single or double click opens the editor, and losing the focus keeps the typed text instead
    // of discarding it.
    nameLabel->setEditable(true, true, false);
    nameLabel->setColour(juce::Label::backgroundColourId, juce::Colour(0xfff0f8ff));
    nameLabel->setColour(juce::Label::outlineColourId, juce::Colours::black);
    nameLabel->setColour(juce::Label::textColourId, juce::Colours::black);
    nameLabel->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    nameLabel->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(*nameLabel);
    LabelListenerHandler::add(nameLabel.get(),
                              [this]
                              {
                                  // The list clears this pointer in its destructor before the rows
                                  // are deleted, so each callback checks it first.
                                  if (listener != nullptr)
                                      listener->channelNameChanged(this, nameLabel->getText());
                              });

    outputChoice = std::make_unique<juce::ComboBox>("TargetChannel");
    outputChoice->setEditableText(false);
    outputChoice->setJustificationType(juce::Justification::centredLeft);
    outputChoice->setTextWhenNothingSelected({});
    outputChoice->setTextWhenNoChoicesAvailable("(no choices)");
    outputChoice->setWantsKeyboardFocus(false);
    outputChoice->setMouseClickGrabsKeyboardFocus(false);
    addAndMakeVisible(*outputChoice);
    ComboBoxListenerHandler::add(outputChoice.get(), [this] { outputChosen(); });

    playButton = std::make_unique<juce::ImageButton>("Play");
    playButton->setButtonText("new button");
    playButton->setWantsKeyboardFocus(false);
    setButtonImages("assets/img/button-play.png");
    addAndMakeVisible(*playButton);
    ButtonListenerHandler::add(playButton.get(), [this] { startTestSignal(); });

    levelMeter = std::make_unique<VULevelMeter>();
    levelMeter->setName("VUMeter");
    addAndMakeVisible(*levelMeter);

    volumeSlider = std::make_unique<juce::Slider>("Gain");
    volumeSlider->setSliderStyle(juce::Slider::LinearHorizontal);
    volumeSlider->setTextBoxStyle(juce::Slider::NoTextBox, true, 80, 20);
    volumeSlider->setWantsKeyboardFocus(false);
    volumeSlider->setRange(0.0, 10.0);
    volumeSlider->setValue(1.0, juce::dontSendNotification);
    volumeSlider->setEnabled(false);
    volumeSlider->addListener(this);
    addAndMakeVisible(*volumeSlider);

    subwooferToggle = std::make_unique<juce::ToggleButton>("Subwoofer");
    subwooferToggle->setButtonText({});
    subwooferToggle->setWantsKeyboardFocus(false);
    addAndMakeVisible(*subwooferToggle);
    ButtonListenerHandler::add(subwooferToggle.get(),
                               [this]
                               {
                                   if (listener != nullptr)
                                       listener->subwooferChanged(this, subwooferToggle->getToggleState());
                               });

    const auto setUpValueLabel = [](juce::Label& label, juce::Justification justification)
    {
        label.setFont(juce::Font(15.0f));
        label.setJustificationType(justification);
        label.setEditable(false, false, false);
        label.setColour(juce::Label::textColourId, juce::Colour(0xff0e3e70));
        label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
        label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    };
    valueLabel = std::make_unique<juce::Label>();
    setUpValueLabel(*valueLabel, juce::Justification::centredRight);
    addAndMakeVisible(*valueLabel);
    unitLabel = std::make_unique<juce::Label>(juce::String(), "dB");
    setUpValueLabel(*unitLabel, juce::Justification::centredLeft);
    addAndMakeVisible(*unitLabel);

    setWantsKeyboardFocus(true);
    setSize(600, 100);
}

// The handlers are registered by raw control pointer, so they are removed here while the controls
// still exist; the controls themselves go after this body. Clearing the listener first keeps late
// callbacks from reaching the list.
ChannelMapComponent::~ChannelMapComponent()
{
    listener = nullptr;
    volumeSlider->removeListener(this);
    LabelListenerHandler::remove(nameLabel.get());
    ComboBoxListenerHandler::remove(outputChoice.get());
    ButtonListenerHandler::remove(playButton.get());
    ButtonListenerHandler::remove(subwooferToggle.get());
}

// A label reports a text change just when the text differs. An edit ended with the old text would
// pass unnoticed, so the closing of the editor is reported on its own, letting the list take the
// keys back.
void ChannelMapComponent::editorHidden(juce::Label* label, juce::TextEditor&)
{
    if (label == nameLabel.get() && listener != nullptr)
        listener->channelNameEditEnded(this);
}

void ChannelMapComponent::setButtonImages(const char* asset)
{
    const auto image = ResourceManager::getInstance()->getImage(asset);
    // The first argument keeps the size that resized gave the button, whatever the image measures.
    // The same image serves the normal, hover and pressed states.
    playButton->setImages(false, true, true, image, 1.0f, juce::Colours::transparentBlack, image, 1.0f,
                          juce::Colours::transparentBlack, image, 1.0f, juce::Colours::transparentBlack);
}

void ChannelMapComponent::paint(juce::Graphics& g)
{
    if (selected)
        g.fillAll(highlightColour);
}

// Lays the controls out from left to right and closes the gap of each hidden part. With output and
// subwoofer shown, play sits at 312, the meter at 360, the toggle at 536 and the volume at 600;
// with neither, play moves to 144 and the meter to 192. The headings in
// ChannelMapsComponent::paint use their own matching offsets, so change both together.
void ChannelMapComponent::resized()
{
    constexpr int y = 8;
    constexpr int h = 24;
    nameLabel->setBounds(8, y, 124, h);
    int a = 144;
    if ((visibleParts & channelmap::showsOutput) != 0)
    {
        outputChoice->setBounds(144, y, 142, h);
        a = 312;
    }
    playButton->setBounds(a, y, 24, h);
    levelMeter->setBounds(a + 48, y, 152, h);
    int b = a + 224;
    if ((visibleParts & channelmap::showsSubwoofer) != 0)
    {
        subwooferToggle->setBounds(b, y, 24, h);
        b = a + 288;
    }
    if ((visibleParts & channelmap::showsVolume) != 0)
    {
        volumeSlider->setBounds(b, y, 120, h);
        valueLabel->setBounds(b + 128, y, 40, h);
        unitLabel->setBounds(b + 168, y, 40, h);
    }
}

// The slider runs in negative dB while the listener expects a positive attenuation, hence the sign
// change: a slider at -6 is reported as 6, and the label shows "-6.0".
void ChannelMapComponent::sliderValueChanged(juce::Slider*)
{
    const double value = volumeSlider->getValue();
    if (listener != nullptr)
        listener->channelVolumeChanged(this, (float)-value);
    valueLabel->setText(juce::String::formatted("%.1lf", value), juce::dontSendNotification);
}

void ChannelMapComponent::outputChosen()
{
    // Item ids are the output number plus one, because a combo box uses id 0 for "nothing
    // selected". Output 2 has id 3, and a row without output (-1) matches id 0, so both count as
    // unchanged and return here.
    const int id = outputChoice->getSelectedId();
    if (id == output + 1)
        return;
    const int previous = output;
    // The row already holds the new output when the listener is called. The previous one is passed
    // along so that the list can work out the swap or put the row back when the user declines.
    output = id - 1;
    if (listener != nullptr)
        listener->channelOutputChanged(this, previous, id - 1);
}

// Sets the stored output and the visible choice together, without a notification, so the list can
// correct a row without setting off another channelOutputChanged.
void ChannelMapComponent::showOutput(int newOutput)
{
    output = newOutput;
    if (newOutput < 0)
        outputChoice->setSelectedId(0, juce::dontSendNotification);
    else
        outputChoice->setSelectedId(newOutput + 1, juce::dontSendNotification);
}

void ChannelMapComponent::startTestSignal()
{
    // The list selects the row, disables the others and starts the device. On false the row keeps
    // its play picture and its controls as they were.
    if (listener == nullptr || !listener->playTestSignal(this))
        return;
    playing = true;
    getProperties().set("playing", true); // the button's picture, for the component-tree dump
    setButtonImages("assets/img/button-stop.png");
    // One button serves for both actions, so its picture and its click action change together here
    // and again in stopTestSignal.
    ButtonListenerHandler::add(playButton.get(), [this] { stopTestSignal(); });
    // The subwoofer flag decides which signal is played and the output where it belongs, so
    // neither may change while it runs. stopTestSignal releases them through updateControls.
    outputChoice->setEnabled(false);
    subwooferToggle->setEnabled(false);
}

// Puts the row back to its idle look first, then lets the list stop the device and enable the
// other rows. stopAllTestSignals also calls it on rows that are not playing, so it must not rely
// on a preceding start.
void ChannelMapComponent::stopTestSignal()
{
    playing = false;
    getProperties().set("playing", false);
    setButtonImages("assets/img/button-play.png");
    ButtonListenerHandler::add(playButton.get(), [this] { startTestSignal(); });
    updateControls();
    if (listener != nullptr)
        listener->stopTestSignal(this);
}

// Derives the enabled and visible state from the two bit masks, so a control that was locked
// before a test signal is locked again after it. A set bit in lockedControls disables, a set bit
// in visibleParts shows.
void ChannelMapComponent::updateControls()
{
    nameLabel->setEnabled((lockedControls & channelmap::locksName) == 0);
    subwooferToggle->setEnabled((lockedControls & channelmap::locksSubwoofer) == 0);
    volumeSlider->setEnabled((lockedControls & channelmap::locksVolume) == 0);
    outputChoice->setEnabled((lockedControls & channelmap::locksOutput) == 0);
    subwooferToggle->setVisible((visibleParts & channelmap::showsSubwoofer) != 0);
    volumeSlider->setVisible((visibleParts & channelmap::showsVolume) != 0);
    outputChoice->setVisible((visibleParts & channelmap::showsOutput) != 0);
    // The value and unit labels follow a feature of their own, not showsVolume. Their bounds are
    // set in resized just when showsVolume is on, so without it they have no area even when
    // visible.
    const bool labels = feature(volumeLabelsKey, false);
    valueLabel->setVisible(labels);
    unitLabel->setVisible(labels);
}

void ChannelMapComponent::setAttenuation(juce::NotificationType notification, float attenuationDb)
{
    volumeSlider->setValue(-attenuationDb, notification);
    // The text is read back from the slider, which limits the value to its range. With a maximum
    // of 20 dB, an attenuation of 30 puts the slider at -20 and the label at "-20.0".
    valueLabel->setText(juce::String::formatted("%.1lf", volumeSlider->getValue()),
                        juce::dontSendNotification);
}

void ChannelMapComponent::setSelected(bool isSelected)
{
    selected = isSelected;
    getProperties().set("selected", isSelected); // the highlight, for the component-tree dump
    levelMeter->background = isSelected ? highlightColour : juce::Colours::white;
    levelMeter->resized();
    levelMeter->repaint();
    repaint();
}

//==================================================================================================
// The list

ChannelMapsComponent::ChannelMapComponentContainer::~ChannelMapComponentContainer()
{
    // The container owns the rows. Deleting a component removes it from its parent and shifts the
    // later indices, so the loop runs from the last child to the first.
    for (int i = getNumChildComponents(); --i >= 0;)
        delete getChildComponent(i);
}

void ChannelMapsComponent::ChannelMapComponentContainer::resized()
{
    const int count = getNumChildComponents();
    // Guards the division below. The list makes the container 40 pixels high per row, so each
    // child gets 40.
    if (count == 0)
        return;
    const int h = getHeight() / count;
    for (int i = 0; i < count; ++i)
        getChildComponent(i)->setBounds(0, i * h, getWidth(), h);
}

// The order matters: the volume range decides the visible parts, the loop over the outputs
// completes the locks and position names, and each row takes the masks as values when it is built.
// A mask changed after the rows exist would not reach them. The audio stream is started last, once
// the project has its routing.
ChannelMapsComponent::ChannelMapsComponent(unsigned int channelCount, unsigned int outputCount)
    : deviceOutputCount(outputCount)
{
    // The device's channel volume range.
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    auto* device = entry.device;
    // A maxAttenuation of 0 stands for "no channel volume" throughout the list: the column is
    // hidden, volume edits are ignored and no attenuation is written to the project.
    if (device != nullptr)
    {
        const float reported = guarded([device] { return device->getChannelMaxAttenuation(); }, 0.0f);
        // A device that reports no usable range has no channel volume.
        maxAttenuation = std::isfinite(reported) && reported > 0.0f ? reported : 0.0f;
    }

    // Visible and locked parts.
    const bool simplified = feature(simplifiedWorkflowKey, false);
    if (simplified)
    {
        visibleParts = 0;
        lockedControls = channelmap::locksOutput;
    }
    else
    {
        visibleParts = channelmap::showsOutput | channelmap::showsSubwoofer;
        lockedControls = 0;
        if (maxAttenuation != 0.0f)
            visibleParts |= channelmap::showsVolume;
    }

    // The project.
    auto document = currentDocument();
    customSystem = document->customSystem.get();
    const auto documentChannels = document->channels.get();

    // The device's outputs and the position names.
    std::vector<OutputDescription> outputs;
    std::map<int, juce::String> positionNames;
    bool anyNamedSubwoofer = false;
    const bool namesLock = feature(deviceNamesLockKey, true);
    for (unsigned int o = 0; o < outputCount; ++o)
    {
        auto info = AudioManager::getChannelName(entry, customSystem, o, (int)documentChannels);
        info.name = info.name.trim(); // a marker after a blank leaves the blank behind
        // The mask is common to the whole list, so a single output named by the device locks the
        // name and the output choice of every row.
        if (info.named && namesLock)
            lockedControls |= channelmap::locksName | channelmap::locksOutput;

        juce::String position;
        bool configurationName = false;
        if (device != nullptr)
        {
            // One byte less than the buffer is offered to the device, so the last zero stays as
            // terminator even when the name fills the rest.
            char buffer[512] = {};
            const auto result = guarded(
                [&] {
                    return device->getChannelName((velumo_io::Device::EConfiguration)documentChannels, o,
                                                  buffer, 511);
                },
                velumo_io::Result_kFailed);
            if (result == velumo_io::Result_kOk)
            {
                position = juce::String::fromUTF8(buffer);
                configurationName = true;
            }
        }
        if (!configurationName)
        {
            // Without a name from the device the position gets a numbered one, replaced by the
            // standard speaker name where the layout has one. In a 2 channel project output 0
            // becomes "Left", while output 2 stays "Channel #3".
            position = juce::String::formatted("Channel #%u", o + 1);
            const auto standard = channelmap::speakerChannelName(documentChannels, o);
            if (standard.isNotEmpty())
                position = standard;
        }
        // A name the device gave the output itself ranks above these fallback names but below the
        // device's name for the channel configuration. It also fills in when that configuration
        // name came back empty.
        if (position.isEmpty() || (info.named && !configurationName))
            position = info.name;
        // Keyed by the output the project routes channel o to; a channel without routing yet is routed
        // to its own output when its row is built, so its name is found under that output.
        const int routed = documentOutput(*document, o);
        // If channel 0 is routed to output 2, its name "Left" is stored under 2, and buildRow
        // finds it there for row 0. When two channels share an output, the later one's name
        // replaces the earlier.
        positionNames[routed >= 0 ? routed : (int)o] = position;

        outputs.push_back({info.name, info.isSubwoofer, (int)info.index});
        anySubwoofer = anySubwoofer || info.isSubwoofer;
        anyNamedSubwoofer = anyNamedSubwoofer || (info.isSubwoofer && info.named);
    }

    // Subwoofers that the device names fix the flag, except in a custom system where device names
    // do not lock.
    if (anyNamedSubwoofer && !(customSystem && !namesLock))
        lockedControls |= channelmap::locksSubwoofer;

    // The rows.
    container = std::make_unique<ChannelMapComponentContainer>();
    for (unsigned int k = 0; k < channelCount; ++k)
        buildRow(k, outputCount, outputs, positionNames);

    viewport = std::make_unique<ChannelViewPort>();
    // The viewport does not take ownership; the container stays with the list, and the destructor
    // releases the viewport first.
    viewport->setViewedComponent(container.get(), false);
    viewport->setScrollBarsShown(true, false, false, false);
    viewport->setScrollBarThickness(16);
    viewport->setWantsKeyboardFocus(false);
    addAndMakeVisible(*viewport);

    bool noChannelInfo = false;
    {
        const juce::ScopedLock lock(document->mutex);
        noChannelInfo = document->chinfomap.empty();
    }
    if (noChannelInfo)
        writeToDocument(*document);

    // No toggle is shown in the simplified workflow, so the project takes its flags from the
    // device's outputs, cleared ones included. The loop stops at the shorter of the project's
    // channels and the known outputs.
    if (simplified)
        for (unsigned int k = 0; k < documentChannels && k < outputs.size(); ++k)
            document->setSubwoofer(k, outputs[k].subwoofer);

    // Keys.
    const auto used = [](std::function<void()> action)
    {
        // Returning true marks the key as used, so it does not travel on to the parent components.
        return [action](const juce::KeyPress&)
        {
            action();
            return true;
        };
    };
    keyHandler.add(juce::KeyPress::upKey, used([this] { moveSelection(-1); }), true);
    keyHandler.add(juce::KeyPress::downKey, used([this] { moveSelection(+1); }), true);
    // The argument is a change of attenuation, not of the slider: left adds 1 dB and moves the
    // slider from -3 to -4, right takes it back to -3.
    keyHandler.add(juce::KeyPress::leftKey, used([this] { adjustSelectedVolume(+1.0f); }), false);
    keyHandler.add(juce::KeyPress::rightKey, used([this] { adjustSelectedVolume(-1.0f); }), false);
    keyHandler.add(juce::KeyPress::spaceKey,
                   used(
                       [this]
                       {
                           if (rows.empty())
                               return;
                           if (testSignalPlaying)
                               rows[(size_t)selectedRow]->stopTestSignal();
                           else
                               rows[(size_t)selectedRow]->startTestSignal();
                       }),
                   true);
    addKeyListener(&keyHandler);

    AudioManager::getInstance()->tryStartAudioStream();

    setWantsKeyboardFocus(true);
    // The focus is requested through a message because the list is not on screen yet during
    // construction, and a component that is not showing cannot take the keyboard.
    postCommandMessage(2);
}

ChannelMapsComponent::~ChannelMapsComponent()
{
    // No report of the device may reach this list once it is gone: detach first, then stop the signal.
    StimulusRelay::instance().detach(this);
    if (testSignalPlaying)
    {
        if (auto* device = AudioManager::getInstance()->getCurrentDevice().device)
            guarded(
                [device]
                {
                    device->stopStimulus();
                    return true;
                },
                false);
        testSignalPlaying = false;
    }
    removeKeyListener(&keyHandler);
    // The rows are still alive here but the list is being taken apart, so they lose their way back
    // to it before they are deleted.
    for (auto* row : rows)
        row->listener = nullptr;
    // The viewport points at the container, so it goes first. Resetting the container deletes the
    // rows, and the pointers in rows are dropped directly afterwards.
    viewport.reset();
    container.reset();
    rows.clear();
}

// Builds row k, fills it from the project and the device, and adds it at index k, so it must be
// called in rising channel order. It also writes to the project: a missing routing, and the
// subwoofer flag when the device reports subwoofers.
void ChannelMapsComponent::buildRow(unsigned int k, unsigned int outputCount,
                                    const std::vector<OutputDescription>& outputs,
                                    const std::map<int, juce::String>& positionNames)
{
    auto document = currentDocument();
    const bool simplified = feature(simplifiedWorkflowKey, false);

    auto* row = new ChannelMapComponent(k, visibleParts, lockedControls);
    row->output = documentOutput(*document, k);
    rows.push_back(row);

    // Output choices.
    for (unsigned int o = 0; o < outputCount && o < outputs.size(); ++o)
    {
        const auto& description = outputs[o];
        const auto text = description.name.isNotEmpty() ? description.name : "Output " + juce::String(o + 1);
        // The id is built from the device's output index, not from the position in the list, and
        // is shifted by one to keep 0 free for "nothing selected".
        row->outputChoice->addItem(text, description.index + 1);
    }
    row->showOutput(row->output);

    // Configuration-dependent settings (toggles without notification).
    const bool descriptionSubwoofer = k < outputs.size() && k < outputCount && outputs[k].subwoofer;
    // In a custom system under the simplified workflow the name is plain text: not editable,
    // without background or outline, and transparent to the mouse. Otherwise a custom system
    // leaves the name open for editing, as far as the locks allow.
    if (customSystem && simplified)
    {
        row->nameLabel->setEditable(false, false, false);
        row->nameLabel->setInterceptsMouseClicks(false, false);
        row->nameLabel->setColour(juce::Label::backgroundColourId, juce::Colour(0x00ffffff));
        row->nameLabel->setColour(juce::Label::outlineColourId, juce::Colour(0x00ffffff));
        if (anySubwoofer)
            row->subwooferToggle->setToggleState(descriptionSubwoofer, juce::dontSendNotification);
        row->outputChoice->setEnabled(false);
        row->outputChoice->setVisible(false);
    }
    else if (customSystem)
    {
        if (anySubwoofer)
            row->subwooferToggle->setToggleState(descriptionSubwoofer, juce::dontSendNotification);
    }
    else
    {
        if (anySubwoofer)
            row->subwooferToggle->setToggleState(descriptionSubwoofer, juce::dontSendNotification);
        // Outside a custom system clicks pass through the name label, so they do not open its
        // editor.
        row->nameLabel->setInterceptsMouseClicks(false, false);
    }

    row->updateControls();
    container->addAndMakeVisible(row);
    row->listener = this;

    // The channel volume.
    if (maxAttenuation > 0.0f)
    {
        row->volumeSlider->setRange(-maxAttenuation, 0.0);
        row->volumeSlider->setValue(0.0, juce::dontSendNotification);
        row->valueLabel->setText("0.0", juce::dontSendNotification);
        row->volumeSlider->setEnabled(true);
    }

    // A channel without routing plays on the output of its own number.
    int mapped = documentOutput(*document, k);
    if (mapped < 0)
    {
        // The default is stored in the project at once, so the name lookup further down and later
        // readers find a valid output for this channel.
        document->setChannelMapping(k, k, {});
        mapped = (int)k;
    }

    // This is also where a newly routed channel starts to show its output. On a device without
    // channel volume row->output stays -1 for such a channel, so code that uses it has to allow
    // for -1 or ask the project.
    if (maxAttenuation != 0.0f)
    {
        row->showOutput(mapped);
        auto* device = AudioManager::getInstance()->getCurrentDevice().device;
        // The device keeps its attenuation per output, so it is asked for the mapped one: channel
        // 1 routed to output 3 shows the attenuation of output 3. A failed call or a value that is
        // not finite shows as 0 dB.
        const float attenuation =
            device == nullptr
                ? 0.0f
                : guarded([device, mapped] { return device->getChannelAttenuation((unsigned int)mapped); },
                          0.0f);
        row->setAttenuation(juce::dontSendNotification, std::isfinite(attenuation) ? attenuation : 0.0f);
    }

    // Subwoofer flag.
    if (anySubwoofer)
    {
        document->setSubwoofer(k, descriptionSubwoofer);
        row->subwooferToggle->setToggleState(descriptionSubwoofer, juce::dontSendNotification);
    }
    else
    {
        row->subwooferToggle->setToggleState(document->isSubwoofer(k), juce::dontSendNotification);
    }

    rowsBuilt = true;

    // The name.
    auto name = document->getChannelName(k);
    // A name stored in the project wins. Otherwise the position name is looked up by routed
    // output, the same key the constructor stored it under.
    if (name.isEmpty())
    {
        const auto found = positionNames.find(documentOutput(*document, k));
        if (found != positionNames.end())
            name = found->second;
    }
    row->nameLabel->setText(name, juce::dontSendNotification);

    row->setSelected(k == 0);
}

// Draws the headings above the viewport with the same gaps for hidden parts as the rows. With
// output and subwoofer shown, "Test" starts at 311, "Level" at 369, "Subwoofer" at 514 and
// "Channel volume" at 602. The subwoofer heading is grey outside a custom system.
void ChannelMapsComponent::paint(juce::Graphics& g)
{
    g.setFont(juce::Font(15.0f));
    const auto text = [&g](const juce::String& s, int x)
    {
        g.drawText(s, x, 0, 150, 24, juce::Justification::centredLeft, false);
    };
    g.setColour(juce::Colours::black);
    text("Channel name", 8);
    int base = 145;
    if ((visibleParts & channelmap::showsOutput) != 0)
    {
        text("Output channel", 145);
        base = 311;
    }
    text("Test", base);
    text("Level", base + 58);
    int next = base + 203;
    if ((visibleParts & channelmap::showsSubwoofer) != 0)
    {
        g.setColour(customSystem ? juce::Colours::black : juce::Colour(0xff808080));
        text("Subwoofer", base + 203);
        g.setColour(juce::Colours::black);
        next = base + 291;
    }
    if ((visibleParts & channelmap::showsVolume) != 0)
        text("Channel volume", next);
}

// A row takes 40 pixels: its 24 pixel controls with 8 above and below. The container gets its full
// height, 320 for 8 rows, and the viewport scrolls it below the 24 pixel heading.
void ChannelMapsComponent::resized()
{
    container->setBounds(0, 0, getWidth(), 40 * (int)rows.size());
    viewport->setBounds(0, 24, getWidth(), getHeight() - 24);
}

// Handles two commands: 1 ends the test signals after the device reported completion, 2 gives the
// keyboard back to the list. Command 2 is posted rather than called directly, so that an editor
// which is just closing is gone by the time it runs.
void ChannelMapsComponent::handleCommandMessage(int commandId)
{
    if (commandId == 2)
    {
        // A box that is up (the device's failure, shown as the page came up) keeps the keys until it
        // goes; a grab now would be lost with it, and nothing would give the list the keys after it.
        // The list asks again once the box has gone.
        if (auto* box = juce::Component::getCurrentlyModalComponent();
            box != nullptr && isCurrentlyBlockedByAnotherModalComponent())
        {
            // The callback may run after the list was deleted, so it holds a safe pointer and
            // checks it.
            juce::ModalComponentManager::getInstance()->attachCallback(
                box, juce::ModalCallbackFunction::create(
                         [list = juce::Component::SafePointer<ChannelMapsComponent>(this)](int)
                         {
                             if (list != nullptr)
                                 utility::giveKeysAfterBox(*list);
                         }));
            return;
        }
        // A name whose editor the user opened meanwhile (the next row's, clicked straight after an
        // edit) keeps the keys; its own edit gives them back to the list when it ends.
        const auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (!(dynamic_cast<const juce::TextEditor*>(focused) != nullptr && isParentOf(focused)))
            grabKeyboardFocus();
    }
    else if (commandId == 1 && rowsBuilt)
    {
        stopAllTestSignals();
    }
}

void ChannelMapsComponent::focusLost(FocusChangeType)
{
    // Focus moving between the list and its own children changes nothing. Once it leaves them all,
    // the release of a held key would go elsewhere, so held keys are forgotten.
    if (!hasKeyboardFocus(true))
        keyHandler.forgetHeldKeys();
}

void ChannelMapsComponent::focusOfChildComponentChanged(FocusChangeType)
{
    if (!hasKeyboardFocus(true))
        keyHandler.forgetHeldKeys();
}

void ChannelMapsComponent::stopAllTestSignals()
{
    if (!rowsBuilt)
        return;
    // Going through each row resets its button as well as the device. Each call ends in the list's
    // stopTestSignal, which moves the highlight but not selectedRow, so the highlight can be
    // restored from it below.
    for (auto* row : rows)
        row->stopTestSignal();
    // Each row's stop selected that row; the selection stays where the user had it.
    if (!rows.empty())
        selectOnly(rows[(size_t)selectedRow]);
}

void ChannelMapsComponent::stimulusCompleted()
{
    // Naming this list makes the relay drop the report unless the list is the one attached. The
    // stop itself then happens later on the message thread.
    StimulusRelay::instance().post(this);
}

// Returns the row's position, which is also its channel number, or -1 for a row that is not in the
// list.
int ChannelMapsComponent::indexOf(const ChannelMapComponent* row) const
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == row)
            return (int)i;
    return -1;
}

// Moves the highlight without changing selectedRow, the row the keys act on. selectForKeys moves
// both.
void ChannelMapsComponent::selectOnly(const ChannelMapComponent* row)
{
    for (auto* r : rows)
        r->setSelected(r == row);
}

void ChannelMapsComponent::selectForKeys(const ChannelMapComponent* row)
{
    selectOnly(row);
    if (const int index = indexOf(row); index >= 0)
        selectedRow = index;
}

void ChannelMapsComponent::adjustSelectedVolume(float deltaDb)
{
    // Without a channel volume on the device there is nothing to step.
    if (feature(simplifiedWorkflowKey, false) || maxAttenuation <= 0.0f || rows.empty())
        return;
    auto& slider = *rows[(size_t)selectedRow]->volumeSlider;
    // The synchronous notification runs sliderValueChanged and channelVolumeChanged before this
    // returns, so the device and the project follow the key at once. The slider limits the value:
    // stepping up from 0 dB changes nothing.
    slider.setValue(slider.getValue() - deltaDb, juce::sendNotificationSync);
}

void ChannelMapsComponent::moveSelection(int delta)
{
    if (rows.empty())
        return;
    auto* previous = rows[(size_t)selectedRow];
    // Copied first because stopping the previous row clears testSignalPlaying. A running signal
    // moves along with the selection, and the old one is stopped before the new one starts.
    const bool wasPlaying = testSignalPlaying;
    if (wasPlaying)
        previous->stopTestSignal();
    const int count = (int)rows.size();
    // Wraps at both ends. With 4 rows, going up from row 0 gives (-1 % 4 + 4) % 4 = 3; the added
    // count is needed because % keeps the negative sign.
    selectedRow = ((selectedRow + delta) % count + count) % count;
    if (wasPlaying)
        rows[(size_t)selectedRow]->startTestSignal();
    else
        selectOnly(rows[(size_t)selectedRow]);
    scrollToShow(selectedRow);
}

// Scrolls by the least amount that brings the row fully into view. With 40 pixel rows and a 200
// pixel view at the top, row 5 spans 200 to 240, so the view moves to 40. A row already in view
// leaves the position alone.
void ChannelMapsComponent::scrollToShow(int index)
{
    const auto area = rows[(size_t)index]->getBounds();
    const int top = viewport->getViewPositionY();
    const int visible = viewport->getViewHeight();
    int y = top;
    if (area.getY() < top)
        y = area.getY();
    else if (area.getBottom() > top + visible)
        y = area.getBottom() - visible;
    // When the rows are shorter than the view the upper limit would be negative; the inner maximum
    // holds it at 0.
    y = juce::jlimit(0, juce::jmax(0, container->getHeight() - visible), y);
    viewport->setViewPosition(viewport->getViewPositionX(), y);
}

// Selects the row, blocks the others and starts the signal on the device. It returns false for an
// unknown row, without a device and when the device refuses; the row changes to its stop button
// just on true.
bool ChannelMapsComponent::playTestSignal(ChannelMapComponent* row)
{
    const int index = indexOf(row);
    if (index < 0)
        return false;
    selectOnly(row);
    selectedRow = index;
    auto* device = AudioManager::getInstance()->getCurrentDevice().device;
    if (device == nullptr)
        return false;
    // Disabling the row that has the keyboard focus takes it away; the list keeps the keys.
    const bool hadFocus = hasKeyboardFocus(true);
    // Just the playing row stays enabled, so a second signal cannot be started by mouse. The
    // list's stopTestSignal enables them all again.
    for (auto* r : rows)
        r->setEnabled(r == row);
    if (hadFocus && !hasKeyboardFocus(true))
        grabKeyboardFocus();

    const std::vector<unsigned int> channels(channelmap::testSignalEntries, row->channel);
    const auto kind =
        row->isSubwooferOn() ? velumo_io::Device::kSubwooferLevelCal : velumo_io::Device::kNoise;
    auto& relay = StimulusRelay::instance();
    // Attached before the device is started, since a short signal may report completion before
    // playStimulus returns. The device gets the relay and not the list, because the list may be
    // deleted while the device still holds the callback.
    relay.attach(this);
    const auto result = guarded(
        [&] { return device->playStimulus(kind, channels.data(), (unsigned int)channels.size(), &relay); },
        velumo_io::Result_kFailed);
    if (result != velumo_io::Result_kOk)
    {
        juce::String text = "Play stimulus failed";
        const auto error = AudioManager::getInstance()->getLastErrorMessage();
        if (error.isNotEmpty())
            text << ":\n" << error;
        text =
            lostconnection::withWayOut(text, deviceListName(AudioManager::getInstance()->getCurrentDevice()));
        // This calls the list's own method, not the row's: the row has not switched to its stop
        // button yet, so there is just the list's part to undo. The error text was collected
        // beforehand, ahead of the further device call.
        stopTestSignal(row);
        // After the box the keys act on the list again.
        juce::MessageManager::callAsync(
            [text, list = juce::Component::SafePointer<ChannelMapsComponent>(this)]
            {
                utility::dialogService().showMessageBox(juce::MessageBoxIconType::WarningIcon, "Play error",
                                                        text);
                if (list != nullptr)
                    utility::giveKeysAfterBox(*list);
            });
        return false;
    }
    testSignalPlaying = true;
    return true;
}

// Ends the signal for the device and the list, but leaves the row's button alone. For a playing
// row call the row's stopTestSignal, which resets the button and then comes here. The device is
// told to stop even when no signal is marked as playing, as after a failed start.
void ChannelMapsComponent::stopTestSignal(ChannelMapComponent* row)
{
    for (auto* r : rows)
    {
        r->setSelected(r == row);
        r->setEnabled(true);
    }
    if (auto* device = AudioManager::getInstance()->getCurrentDevice().device)
        guarded(
            [device]
            {
                device->stopStimulus();
                return true;
            },
            false);
    testSignalPlaying = false;
}

bool ChannelMapsComponent::confirmChannelConfigurationChange()
{
    return utility::dialogService().showOkCancelBox(
        juce::MessageBoxIconType::QuestionIcon, "Channel configuration changed",
        "Current setup has settings or measurements that will be discarded if you change the channel "
        "configuration, continue?");
}

// Empties the project together with the channel data and workflow state that depend on it. The
// routing and flags go too, so callers write them back from the rows afterwards.
void ChannelMapsComponent::clearCurrentDocument()
{
    LOG4CPLUS_INFO(log4cplus::Logger::getRoot(), "Clearing current document!");
    currentDocument()->clear();
    ovrin::DataProxy::getInstance()->clearChannels();
    auto* workflow = WorkflowManager::getInstance();
    workflow->resetSteps();
    // After the reset the workflow is opened again up to the first page marked as a measurement
    // step. Without such a page nothing is unlocked here.
    for (int i = 0; i < workflow->getNumPages(); ++i)
        if (auto* page = workflow->getPage(i); page != nullptr && page->measurementsStep)
        {
            workflow->unlockThroughPage(i);
            break;
        }
}

// Applies a new output choice so that outputs are swapped rather than shared. Rows 0, 1, 2 on
// outputs 0, 1, 2 with row 0 choosing 2 become 2, 1, 0. It returns false when the user declines,
// and otherwise whether the stream could be started.
bool ChannelMapsComponent::channelOutputChanged(ChannelMapComponent* row, int previousOutput, int newOutput)
{
    auto document = currentDocument();
    const int changed = indexOf(row);
    if (changed < 0)
        return false;
    // The output each row plays on now: the one it shows, else the project's routing, else the
    // routing a new project gets (its own index). Rows of a device without channel volume show none.
    std::vector<int> routing(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        // The changed row already holds its new output, so its previous one is used to describe
        // the state before the choice. This has to be read before the project is cleared, as the
        // stored routing is one of the fallbacks.
        const int shown = (int)i == changed ? previousOutput : rows[i]->output;
        const int stored = documentOutput(*document, (unsigned int)i);
        routing[i] = shown >= 0 ? shown : stored >= 0 ? stored : (int)i;
    }

    // A project with measurements asks first.
    if (document->hasMeasurements())
    {
        if (!confirmChannelConfigurationChange())
        {
            // The row switched its choice before reporting it, so it is put back. Nothing else has
            // been changed up to this point.
            row->showOutput(previousOutput);
            return false;
        }
        clearCurrentDocument();
    }

    // The row that had the chosen output takes the chooser's previous one; their volumes swap.
    const int chooserPrevious = routing[(size_t)changed];
    routing[(size_t)changed] = newOutput;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto* other = rows[i];
        if ((int)i == changed || routing[i] != newOutput)
            continue;
        routing[i] = chooserPrevious;
        // A row that shows no output goes on showing none; its new routing still reaches the
        // project below.
        if (other->output >= 0)
            other->showOutput(chooserPrevious);
        const float mine = row->getAttenuation();
        const float theirs = other->getAttenuation();
        // The device's attenuation belongs to the output, so the two sliders trade values without
        // a device call: a row moving to the output that was at -6 dB now shows -6 dB.
        row->setAttenuation(juce::dontSendNotification, theirs);
        other->setAttenuation(juce::dontSendNotification, mine);
        break;
    }
    // Every output then serves one channel at most, also where the project already shared one.
    routing = channelmap::withoutSharedOutputs(std::move(routing), (size_t)changed, deviceOutputCount);
    // Rows moved by the clean-up above have to show their new output as well, again leaving alone
    // those that show none.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->output >= 0 && rows[i]->output != routing[i])
            rows[i]->showOutput(routing[i]);

    // Every row's routing and volume into the project.
    selectedRow = changed;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto* r = rows[i];
        r->setSelected(r == row);
        // All rows are written, not just the two that swapped, because the project may have been
        // cleared or other rows moved.
        document->setChannelMapping((std::uint32_t)i, (std::uint32_t)routing[i], {});
        if (maxAttenuation > 0.0f)
            document->setChannelAttenuation((std::uint32_t)i, r->getAttenuation());
    }

    // The stream plays with the new routing.
    return AudioManager::getInstance()->tryStartAudioStream();
}

void ChannelMapsComponent::channelNameChanged(ChannelMapComponent* row, const juce::String& text)
{
    selectForKeys(row);
    // The name's editor had the keys and goes with the edit: the list takes them back once it is gone.
    postCommandMessage(2);
    const int index = indexOf(row);
    if (index < 0)
        return;
    auto document = currentDocument();
    int output = row->output;
    // The name is stored together with the mapping, so an output is needed. A row that shows none
    // uses the project's routing; without either, the name is not stored.
    if (output < 0)
        output = documentOutput(*document, (unsigned int)index);
    if (output < 0)
        return;
    document->setChannelMapping((std::uint32_t)index, (std::uint32_t)output, text);
}

void ChannelMapsComponent::channelNameEditEnded(ChannelMapComponent* row)
{
    // The editor had the keys and goes now, changed or not (Escape, Return on the old text): without
    // the list taking them back they would reach no component.
    selectForKeys(row);
    postCommandMessage(2);
}

// The device is addressed by output and the project by channel: channel 0 on output 2 sets the
// device's output 2 and the project's channel 0. Without a device neither is changed, though the
// row still becomes the selected one.
void ChannelMapsComponent::channelVolumeChanged(ChannelMapComponent* row, float attenuationDb)
{
    selectForKeys(row);
    // A device without channel attenuation takes no volume edits, and an unrouted row has no output.
    if (maxAttenuation <= 0.0f || row->output < 0)
        return;
    auto* device = AudioManager::getInstance()->getCurrentDevice().device;
    if (device == nullptr)
        return;
    const auto output = (unsigned int)row->output;
    guarded([device, output, attenuationDb] { return device->setChannelAttenuation(output, attenuationDb); },
            false);
    currentDocument()->setChannelAttenuation(row->channel, attenuationDb);
}

void ChannelMapsComponent::subwooferChanged(ChannelMapComponent* row, bool isSubwoofer)
{
    auto document = currentDocument();
    if (!document->hasMeasurements())
    {
        // Without measurements nothing can be lost, so the flag is stored without asking.
        document->setSubwoofer(row->channel, isSubwoofer);
        return;
    }
    if (confirmChannelConfigurationChange())
    {
        clearCurrentDocument();
        // The cleared project keeps the routing the rows show, with the new flag.
        writeToDocument(*currentDocument());
        currentDocument()->setSubwoofer(row->channel, isSubwoofer);
    }
    else
    {
        // The click has already flipped the toggle, so a refusal sets it back to the project's
        // flag, without a notification that would ask again.
        row->subwooferToggle->setToggleState(document->isSubwoofer(row->channel), juce::dontSendNotification);
    }
}

// Copies what the rows show into the project: routing and name where they differ, and the
// subwoofer flag for every row. A row without an output leaves its mapping untouched but still
// stores its flag.
void ChannelMapsComponent::writeToDocument(ovrin::OvrinDocument& document)
{
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto* row = rows[i];
        const auto channel = (std::uint32_t)i;
        const auto name = row->nameLabel->getText();
        if (row->output >= 0)
        {
            bool differs = true;
            {
                const juce::ScopedLock lock(document.mutex);
                const auto found = document.chinfomap.find(channel);
                // A missing entry counts as different and ends the test before the entry is read.
                // An empty label does not count as a difference, so it does not by itself cause a
                // write over a stored name. The lock covers just this comparison and is released
                // before the mapping is written.
                differs = found == document.chinfomap.end() ||
                          found->second.output != (std::uint32_t)row->output ||
                          (name.isNotEmpty() && juce::String::fromUTF8(found->second.name.c_str()) != name);
            }
            if (differs)
                document.setChannelMapping(channel, (std::uint32_t)row->output, name);
        }
        document.setSubwoofer(channel, row->isSubwooferOn());
    }
}
