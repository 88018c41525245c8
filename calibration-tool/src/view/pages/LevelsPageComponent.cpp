/*
 * Runs the level controls: sliders for input gain and output volume above a channel map built from
 * the project. refreshChannelMap is the centre: it settles the sample rates, replaces the map,
 * applies the start-up gain and then reads the devices back into the sliders. Document changes
 * reach it through an asynchronous update, while a new input or playback device only clears the
 * flag that holds back its start-up setting. User moves travel the other way, from slider position
 * through the inputgain functions to the capture manager, or straight to the playback device's
 * volume.
 */
#include "view/pages/LevelsPageComponent.h"

#include "audio/AudioManager.h"
#include "audio/SampleRateNegotiation.h"
#include "audio/capture/CaptureManager.h"
#include "audio/volume/VolumeControl.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/features/FeatureHolder.h"
#include "view/pages/WorkflowPages.h"
#include "view/windows/WorkflowManager.h"

#include <log4cplus/loggingmacros.h>
#include <velumo_io/DeviceCapabilities.h>

#include <cmath>

namespace
{
const char* const simplifiedWorkflowKey = "96fcd0706d2dc829";
const char* const startupInputGainKey = "692b95748dfa6c64";
const char* const startupVolumeCapKey = "e285c9b34c3ce161";
const char* const volumePollingKey = "d6713ca50683ccac";

int intFeature(const char* key, int builtIn)
{
    return (int)FeatureHolder::get(key, builtIn);
}

// The static is built on first use, so the query can be set before a panel exists.
std::function<bool()>& measurementQuery()
{
    static std::function<bool()> query;
    return query;
}

/** The device's volume and its text; a throwing device counts as one without volume control. */
float masterVolume(velumo_io::Device& device, char* buffer, unsigned int size)
{
    try
    {
        return device.getMasterVolume(buffer, size);
    }
    catch (...)
    {
        // The text is emptied so that nothing written before the throw is shown; -1 joins the
        // negative volumes that refreshOutputVolume takes as no volume control.
        if (buffer != nullptr && size > 0)
            buffer[0] = 0;
        return -1.0f;
    }
}

void setMasterVolume(velumo_io::Device& device, float volume)
{
    try
    {
        device.setMasterVolume(volume);
    }
    catch (...)
    {
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "Setting the playback device's volume failed");
    }
}

/** Whether the component is part of what its window shows (the window itself may be minimised). */
bool shownInWindow(const juce::Component& component)
{
    // JUCE's isShowing is false in a minimised window, which would put off refreshes there, so the
    // parents are walked instead.
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    return component.getTopLevelComponent()->isOnDesktop();
}

juce::String bufferText(const char* buffer, size_t maxBytes)
{
    // The scan stops at maxBytes, so text without a terminating zero is not read past that bound.
    size_t length = 0;
    while (length < maxBytes && buffer[length] != 0)
        ++length;
    return juce::String::fromUTF8(buffer, (int)length);
}
} // namespace

//==================================================================================================

float inputgain::fromPosition(double x)
{
    // Positions up to unityPosition map linearly to gains 0 to 1; above it the scale is
    // logarithmic. At unityPosition + 0.15 the gain is 10^0.5, about 3.16, and at unityPosition +
    // 0.3 it is 10, the +20 dB mark that paint draws.
    if (x <= unityPosition)
        return (float)(x / unityPosition);
    return std::pow(10.0f, (float)((x - unityPosition) / 0.3));
}

// Inverse of fromPosition; the two must change together or the slider jumps on a refresh. Gain 10
// gives unityPosition + 0.3, and gains up to 1 take the linear branch, so the logarithm is not
// asked for zero.
double inputgain::toPosition(float gain)
{
    if (gain <= 1.0f)
        return unityPosition * gain;
    return unityPosition + 0.3 * std::log10((double)gain);
}

inputgain::Split inputgain::split(float gain, bool hasVolumeControl)
{
    Split result;
    if (hasVolumeControl)
    {
        // The device attenuates and software only boosts: gain 0.5 gives volume 0.5 and software
        // gain 1, gain 2 gives volume 1 and software gain 2.
        result.volume = juce::jmin(gain, 1.0f);
        result.softwareGain = gain > 1.0f ? gain : 1.0f;
    }
    else
    {
        // Without a device control, volume stays unset and the range below 1 becomes an
        // attenuation of up to 40 dB in software: 0.5 gives 10^-1 = 0.1, and 0 gives 0.01 rather
        // than silence.
        result.softwareGain = gain >= 1.0f ? gain : std::pow(10.0f, (gain - 1.0f) * 40.0f / 20.0f);
    }
    return result;
}

void inputgain::apply(float gain)
{
    auto* capture = CaptureManager::getInstance();
    auto* control = capture->getVolumeControl();
    const auto parts = split(gain, control != nullptr);
    if (control != nullptr && parts.volume)
        control->setVolume(false, *parts.volume);
    // Set even when it is 1, since an earlier boost would otherwise remain after the gain is
    // lowered.
    capture->setInputGain(parts.softwareGain);
}

//==================================================================================================

void LevelsPageComponent::setMeasurementRunningQuery(std::function<bool()> query)
{
    measurementQuery() = std::move(query);
}

bool LevelsPageComponent::measurementRunning()
{
    // An empty query falls back to the capture state, so any running capture then counts as a
    // measurement.
    if (const auto& query = measurementQuery())
        return query();
    return CaptureManager::getInstance()->isCapturing();
}

LevelsPageComponent::StartupLevels LevelsPageComponent::startupLevelsFromFeatures()
{
    return {intFeature(startupInputGainKey, 1000), intFeature(startupVolumeCapKey, -1),
            intFeature(volumePollingKey, -1)};
}

LevelsPageComponent::LevelsPageComponent(int index) : LevelsPageComponent(index, startupLevelsFromFeatures())
{
}

LevelsPageComponent::LevelsPageComponent(int index, StartupLevels levels)
    : utility::SliderListenerHandler(400), pageIndex(index), startup(levels)
{
    const auto makeSlider = [this]
    {
        auto slider = std::make_unique<juce::Slider>();
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setRange(0.0, 1.0);
        slider->setTextBoxStyle(juce::Slider::NoTextBox, true, 80, 20);
        slider->addListener(this);
        addAndMakeVisible(*slider);
        return slider;
    };
    inputGainSlider = makeSlider();
    inputGainSlider->setName("InputGain");
    outputVolumeSlider = makeSlider();
    outputVolumeSlider->setName("OutputVolume");
    volumeLabel = std::make_unique<juce::Label>();
    volumeLabel->setFont(juce::Font(16.0f));
    addAndMakeVisible(*volumeLabel);
    addAndMakeVisible(currentDevice);

    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    // refreshOutputVolume leaves the label alone when the device reports a negative volume, so
    // this text then stays visible.
    if ((bool)FeatureHolder::get(simplifiedWorkflowKey, false) && entry.device != nullptr &&
        (entry.device->getCapabilities() & velumo_io::Capability_kMasterVolume) == 0)
    {
        volumeLabel->setColour(juce::Label::textColourId, juce::Colour(0xff808080));
        volumeLabel->setText("Adjust output volume on the " + entry.name + " device",
                             juce::dontSendNotification);
    }
    // setSize calls resized at once, so the sliders and the label must exist by now; the channel
    // map does not yet, hence the null test there.
    setSize(600, 400);

    curvesConnection =
        ovrin::DataProxy::getInstance()->channelDataUpdated.connect([this](int32_t) { documentChanged(); });
    // This handler and the next only reset a flag; the start-up gain or volume cap takes effect at
    // the following refresh.
    captureConnection =
        CaptureManager::getInstance()->inputChanged.connect([this] { inputGainApplied = false; });
    deviceConnection =
        AudioManager::getInstance()->deviceChanged.connect([this] { outputVolumeCapApplied = false; });

    refreshChannelMap(true);

    inputGainSlider->getProperties().set("threshold", 0.7);
    add(inputGainSlider.get(), [this](double value) { inputGainChanged(value); });
    addDoubleClick(inputGainSlider.get(), [this] { resetInputGain(); });
    add(outputVolumeSlider.get(), [this](double value) { outputVolumeChanged(value); });
}

LevelsPageComponent::~LevelsPageComponent()
{
    // Callbacks are cut off before the parts they use go away. The poller is destroyed ahead of
    // the slider because it holds a plain pointer to it.
    cancelPendingUpdate();
    curvesConnection.disconnect();
    captureConnection.disconnect();
    deviceConnection.disconnect();
    volumePoller.reset();
    channelMaps.reset();
    inputGainSlider->removeListener(this);
    outputVolumeSlider->removeListener(this);
}

void LevelsPageComponent::paint(juce::Graphics& g)
{
    g.setFont(juce::Font(15.0f));
    g.setColour(juce::Colours::black);
    g.drawText("Input gain", 4, 8, 150, 24, juce::Justification::centredLeft, false);
    g.drawText("Output volume", 4, 40, 150, 24, juce::Justification::centredLeft, false);
    g.setFont(juce::Font(10.0f));
    g.setColour(juce::Colour(0xff808080));
    g.drawText("0", 229, 0, 20, 12, juce::Justification::centred, false);
    g.drawText("+20", 265, 0, 40, 12, juce::Justification::centred, false);
}

void LevelsPageComponent::resized()
{
    inputGainSlider->setBounds(120, 8, 175, 24);
    outputVolumeSlider->setBounds(120, 40, 175, 24);
    volumeLabel->setBounds(300, 40, getWidth() - 324, 24);
    currentDevice.setBounds(4, 70, getWidth() - 8, 24);
    if (channelMaps != nullptr)
        channelMaps->setBounds(0, 100, getWidth(), getHeight() - 100);
}

void LevelsPageComponent::documentChanged()
{
    // Without a map there is nothing to bring up to date; a later refreshChannelMap call builds
    // one.
    if (channelMaps == nullptr)
        return;
    // The proxy tells of a change channel by channel: the page refreshes once, after the last of
    // them, and a page that is not shown refreshes when it is shown again.
    if (shownInWindow(*this))
        triggerAsyncUpdate();
    else
        refreshPending = true;
}

void LevelsPageComponent::handleAsyncUpdate()
{
    // The map may have been removed between the trigger and this call.
    if (channelMaps != nullptr)
        refreshChannelMap(true);
}

// Brings the whole page in line with the project and the devices. With a playback device and
// project channels the map is rebuilt whatever force says; force decides only whether an old map
// is dropped when the project has no channels.
void LevelsPageComponent::refreshChannelMap(bool force)
{
    // A refresh asked for now serves a change told before it.
    cancelPendingUpdate();
    // Restarting the stream or the capture would break a running measurement: the refresh waits.
    if (measurementRunning())
    {
        refreshPending = true;
        return;
    }
    // A refresh put off earlier counts as forced, because the change that asked for it has not
    // been shown yet.
    force = force || refreshPending;
    refreshPending = false;

    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    auto* capture = CaptureManager::getInstance();
    auto* audio = AudioManager::getInstance();
    // The rates, the stream and the new channel map each start the device: one that fails is asked
    // once and reported once.
    const AudioManager::StartAttempts attempts;

    // Sample rates. The project keeps the input and channel it names while another input records
    // for it; only the user's choice on the microphone page renames it.
    if (selectSampleRates(document.get(), capture->currentInput.load(), document->recChannel.get(),
                          ProjectInput::keepSaved))
        audio->tryStartAudioStream();

    const auto entry = audio->getCurrentDevice();
    const auto channelCount = document->channels.get();
    // The old map survives only an unforced refresh with a playback device and a project without
    // channels. It is removed before its successor is built, so two maps never exist together.
    if (channelMaps != nullptr && !(entry.device != nullptr && channelCount == 0 && !force))
    {
        removeChildComponent(channelMaps.get());
        channelMaps.reset();
    }

    if (channelCount != 0 && entry.device != nullptr)
    {
        channelMaps = std::make_unique<ChannelMapsComponent>(channelCount, audio->getNumOutputChannels());
        addAndMakeVisible(*channelMaps);
        channelMaps->writeToDocument(*document);
        // The measurements page opens only once a playback device and project channels have given
        // a map.
        WorkflowManager::getInstance()->unlockThrough<MeasurementsPage>();
        resized();
    }

    // The start-up input gain, once per capture input.
    if (capture->currentInput.load() != -1 && !inputGainApplied)
    {
        // The value is in hundredths: 100 applies gain 1. Zero or less leaves the current gain
        // untouched and the flag unset.
        const int startupGain = startup.inputGainHundredths;
        if (startupGain > 0)
        {
            inputgain::apply((float)startupGain / 100.0f);
            inputGainApplied = true;
        }
    }

    refreshOutputVolume();
    // Read after the start-up gain was applied, so that the slider shows the resulting gain.
    refreshInputGain();
    currentDevice.refresh();

    // JUCE expects a component to be showing when it grabs the keyboard focus, which is not so
    // while the constructor runs this.
    if (channelMaps != nullptr && isShowing())
        channelMaps->grabKeyboardFocus();
}

void LevelsPageComponent::refreshOutputVolume()
{
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    if (entry.device == nullptr)
    {
        outputVolumeSlider->setEnabled(false);
        outputVolumeSlider->setTooltip("No playback device has been selected");
        return;
    }
    char buffer[512] = {};
    float volume = masterVolume(*entry.device, buffer, sizeof buffer);
    if (volume < 0.0f)
    {
        outputVolumeSlider->setValue(0.0, juce::dontSendNotification);
        outputVolumeSlider->setEnabled(false);
        outputVolumeSlider->setTooltip("Playback device has no volume control");
        return;
    }
    const int cap = startup.volumeCapHundredths;
    // With a cap of 50, a device at 0.8 is lowered to 0.5. The flag then lets the user go above
    // the cap until the playback device changes.
    if (!outputVolumeCapApplied && cap > 0 && volume > (float)cap / 100.0f)
    {
        volume = (float)cap / 100.0f;
        setMasterVolume(*entry.device, volume);
        outputVolumeCapApplied = true;
    }
    // The text is asked for again because the cap may have changed the volume; clearing the buffer
    // first keeps the old text from lingering if the device writes none.
    buffer[0] = 0;
    masterVolume(*entry.device, buffer, sizeof buffer);
    volumeLabel->setText(bufferText(buffer, 100), juce::dontSendNotification);
    outputVolumeSlider->setValue(volume, juce::dontSendNotification);
    outputVolumeSlider->setEnabled(true);
    outputVolumeSlider->setTooltip(entry.name + " (" + entry.type + ")");
    const int interval = startup.volumePollMs;
    // Zero or less starts no polling. Otherwise each refresh replaces the poller, so that it asks
    // the current device; it passes no buffer, as it needs only the number.
    if (interval > 0)
    {
        auto* device = entry.device;
        const auto owner = entry.owner; // keeps the plug-in loaded while the poller asks its device
        volumePoller =
            std::make_unique<VolumePoller>([device, owner] { return masterVolume(*device, nullptr, 0); },
                                           outputVolumeSlider.get(), interval);
    }
}

void LevelsPageComponent::refreshInputGain()
{
    auto* capture = CaptureManager::getInstance();
    if (capture->currentInput.load() == -1)
    {
        inputGainSlider->setValue(0.0, juce::dontSendNotification);
        inputGainSlider->setEnabled(false);
        inputGainSlider->setTooltip("No recording device has been selected");
        return;
    }
    const float software = capture->getInputGain();
    float gain = 0.0f;
    // Undoes inputgain::split. A software gain above 1 is the whole gain, since the device volume
    // was set to 1 with it. Otherwise the device volume counts or, without a control, the
    // attenuation is turned back: 0.1 gives 1 + (-1) * 0.5 = 0.5.
    if (auto* control = capture->getVolumeControl())
        gain = software > 1.0f ? software : control->getVolume();
    else
        gain = software > 1.0f ? software : 1.0f + std::log10(software) * 20.0f / 40.0f;

    // A negative volume from the control means that the input's gain cannot be set. Without a
    // control, a negative result only means a software gain below 0.01, which is shown as position
    // 0.
    if (gain < 0.0f && capture->getVolumeControl() != nullptr)
    {
        inputGainSlider->setValue(0.0, juce::dontSendNotification);
        inputGainSlider->setEnabled(false);
        inputGainSlider->setTooltip("Recording device has no gain control");
        return;
    }
    // No notification is sent; otherwise showing the gain would apply it again through
    // inputGainChanged.
    inputGainSlider->setValue(gain < 0.0f ? 0.0 : inputgain::toPosition(gain), juce::dontSendNotification);
    inputGainSlider->setEnabled(true);
    inputGainSlider->setTooltip(capture->getCurrentInputName());
}

void LevelsPageComponent::inputGainChanged(double position)
{
    inputgain::apply(inputgain::fromPosition(position));
}

void LevelsPageComponent::resetInputGain()
{
    // A slider already at unity sends no change; the gain is applied all the same.
    if (inputGainSlider->getValue() == inputgain::unityPosition)
        inputGainChanged(inputgain::unityPosition);
    else
        inputGainSlider->setValue(inputgain::unityPosition, juce::sendNotificationSync);
}

void LevelsPageComponent::outputVolumeChanged(double volume)
{
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    if (entry.device == nullptr)
        return;
    setMasterVolume(*entry.device, (float)volume);
    // The device's own text is read back after the change, so the label shows what it reports. A
    // device that gives none gets the slider value with two decimals, such as 0.50.
    char buffer[512] = {};
    masterVolume(*entry.device, buffer, sizeof buffer);
    auto text = bufferText(buffer, 511);
    if (text.isEmpty())
        text = juce::String(volume, 2);
    volumeLabel->setText(text, juce::dontSendNotification);
}
