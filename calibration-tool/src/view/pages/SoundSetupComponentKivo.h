#pragma once

#include "controller/devices/RescanAudioDevicesJob.h"
#include "model/OvrinDocument.h"
#include "utils/binding/ButtonListenerHandler.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "view/components/StandardButton.h"
#include "view/pages/SoundSetupComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The sound-system page for a single sound processor: no choices. After every device scan it takes
    the one playback device found, derives the speaker system from the device's channel names, takes
    the first recording input with its first channel, gives a new project without a calibration the
    default microphone calibration file, and unlocks the workflow up to the levels page. Three status
    lines and "Rescan devices...".

    A scan rewrites the speaker system of a project with measurements only after the user agreed to
    discard them; a device that cannot be made current leaves the workflow at this page. Message
    thread.
*/
class SoundSetupComponentKivo : public juce::Component,
                                public utility::ButtonListenerHandler,
                                public utility::MessageListenerHandler<DevicesRescannedMessage>,
                                public utility::MessageListenerHandler<DocumentResetMessage>
{
public:
    /** Starts a device scan; the argument is the first-scan flag. */
    using ScanStarter = std::function<void(SoundSetupComponentKivo& panel, bool firstScan)>;

    /** Builds the panel and starts the first scan. */
    explicit SoundSetupComponentKivo(int pageIndex);
    ~SoundSetupComponentKivo() override;

    /** Replaces how scans start (tests); empty: the rescan job on the DSP pool. Message thread. */
    static void setScanStarter(ScanStarter starter);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleMessage(const DevicesRescannedMessage& message) override;
    /** A new project configured by its device (and its default calibration file) counts as
        unchanged: clears the modified flag once the scan's changes are done. */
    void handleMessage(const DocumentResetMessage& message) override;

    /** The scan's step of the default microphone calibration file: fills a new project that has no
        calibration with file's points and path and marks it modified. False, doc unchanged, for a
        project that holds a calibration or was saved or loaded, and when file cannot be read as a
        calibration. */
    static bool applyDefaultCalibration(ovrin::OvrinDocument& doc, const juce::File& file);

    /** "Rescan devices...": forgets the devices and the input and starts a scan. */
    void rescanClicked();

    int getPageIndex() const { return pageIndex; }
    juce::String getDeviceText() const { return deviceLabel.getText(); }
    juce::String getConfigText() const { return configLabel.getText(); }
    juce::String getMicText() const { return micLabel.getText(); }
    StandardButton& getRescanButton() { return rescanButton; }

private:
    /** Applies the one device to the project; false when the user kept a measured project instead. */
    bool applyDevice(int index);
    void startScan(bool firstScan);

    const int pageIndex;
    juce::Label deviceLabel, configLabel, micLabel;
    StandardButton rescanButton{"Rescan devices..."};

    JUCE_DECLARE_NON_COPYABLE(SoundSetupComponentKivo)
};
