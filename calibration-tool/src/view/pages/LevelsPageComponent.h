#pragma once

#include "utils/binding/SliderListenerHandler.h"
#include "view/components/ChannelMapComponent.h"
#include "view/components/CurrentDeviceLabel.h"
#include "view/components/VolumePoller.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <optional>

/** The input-gain slider's scale: position 0..1, 0.7 is unity gain, 1.0 is gain 10 (+20 dB). */
namespace inputgain
{
constexpr double unityPosition = 0.7;

/** Linear gain of a slider position. */
float fromPosition(double x);
/** Slider position of a linear gain (the inverse of fromPosition). */
double toPosition(float gain);

/** How a gain is shared between the input's volume control (when it has one) and the software gain. */
struct Split
{
    std::optional<float> volume; ///< the volume control's setting; none without a volume control
    float softwareGain = 1.0f;
};
Split split(float gain, bool hasVolumeControl);

/** Applies a gain to the current capture input (its volume control and the software gain). */
void apply(float gain);
} // namespace inputgain

/**
    The content of the "Output & Levels" page: the recording input gain, the playback device's master
    volume with its own volume text, the line naming the current playback device, and the channel map
    below. It keeps the sliders in step with the capture input, the playback device and the project,
    and negotiates the sample rates whenever it refreshes. A refresh asked for while a measurement
    runs waits for the next one, so that neither the stream nor the capture is restarted under a
    running measurement; so does a change of the project while the page is not shown. Message thread.
*/
class LevelsPageComponent : public juce::Component,
                            public utility::SliderListenerHandler,
                            private juce::AsyncUpdater
{
public:
    /** The start-up settings of the page (from the feature table by default). */
    struct StartupLevels
    {
        int inputGainHundredths = 1000; ///< start-up input gain; not positive: none
        int volumeCapHundredths = -1;   ///< cap of the output volume per device; not positive: none
        int volumePollMs = -1;          ///< output-volume polling interval; not positive: none
    };
    static StartupLevels startupLevelsFromFeatures();

    explicit LevelsPageComponent(int pageIndex);
    LevelsPageComponent(int pageIndex, StartupLevels levels);
    ~LevelsPageComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Rebuilds the channel map and brings both sliders in line with the devices. */
    void refreshChannelMap(bool force);
    /** A channel's curves changed: when a channel map exists, a forced refresh once the changes told
        one after the other have all arrived (one refresh for all channels, none when a refresh was
        made meanwhile); while the page is not shown, at its next refresh. */
    void documentChanged();
    void inputGainChanged(double position);
    /** Back to unity gain. */
    void resetInputGain();
    void outputVolumeChanged(double volume);

    ChannelMapsComponent* getChannelMaps() const { return channelMaps.get(); }
    juce::Slider& getInputGainSlider() { return *inputGainSlider; }
    juce::Slider& getOutputVolumeSlider() { return *outputVolumeSlider; }
    juce::Label& getVolumeLabel() { return *volumeLabel; }
    CurrentDeviceLabel& getCurrentDeviceLabel() { return currentDevice; }
    int getPageIndex() const { return pageIndex; }
    bool isRefreshPending() const { return refreshPending; }

    /** Whether a measurement runs; by default whether the capture writes a recording. Tests and the
        application may replace it (empty: the default). */
    static void setMeasurementRunningQuery(std::function<bool()> query);

private:
    void handleAsyncUpdate() override;
    static bool measurementRunning();
    void refreshOutputVolume();
    void refreshInputGain();

    std::unique_ptr<ChannelMapsComponent> channelMaps;
    const int pageIndex;
    const StartupLevels startup;
    bool outputVolumeCapApplied = false;
    bool inputGainApplied = false;
    bool refreshPending = false;
    std::unique_ptr<juce::Slider> inputGainSlider;
    std::unique_ptr<juce::Slider> outputVolumeSlider;
    std::unique_ptr<juce::Label> volumeLabel;
    CurrentDeviceLabel currentDevice;
    std::unique_ptr<VolumePoller> volumePoller;
    boost::signals2::scoped_connection curvesConnection, captureConnection, deviceConnection;

    JUCE_DECLARE_NON_COPYABLE(LevelsPageComponent)
};
