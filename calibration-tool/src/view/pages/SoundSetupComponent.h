#pragma once

#include "audio/AudioManager.h"
#include "controller/devices/RescanAudioDevicesJob.h"
#include "utils/binding/ButtonListenerHandler.h"
#include "utils/binding/ComboBoxListenerHandler.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "view/components/SampleRatesComponent.h"
#include "view/components/StandardButton.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/signals2/connection.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** Posted by the sound-system panel to itself: shows (true) or hides the device "Settings" button. */
class EnableSettingsPanelButtonMessage : public juce::Message
{
public:
    explicit EnableSettingsPanelButtonMessage(bool showButton) : show(showButton) {}
    const bool show;
};

/** Posted by the sound-system panel to itself after it cleared the project: the cleared project counts
    as saved. */
class DocumentResetMessage : public juce::Message
{
};

/** Asks the sound-system panel for a full rescan with the capture closed first. */
class RescanForcedMessage : public juce::Message
{
};

/** Text and state of one item of the playback-device list. */
struct DeviceListItem
{
    juce::String heading; ///< section heading to add before the item; empty: none
    juce::String text;
    int id = 0; ///< device entry index + 1
    bool enabled = true;
};

/** The device list's items for the entries, in entry order: a heading whenever the plug-in type
    changes, "name 'detail'" texts and the not-connected suffix on disabled items. */
std::vector<DeviceListItem> buildDeviceListItems(const std::vector<AudioManager::SDeviceEntry>& entries,
                                                 const juce::String& notConnectedText);

/** Index of the entry that becomes current after a scan: the device that was current before the scan
    when it is still listed, else the last selected output, else the first entry; -1 without entries.
    Entries are matched by type and name. */
int chooseDeviceAfterRescan(const std::vector<AudioManager::SDeviceEntry>& entries,
                            const juce::String& previousDevice, const juce::String& lastSelectedOutput);

/**
    The content of the sound-system page: the playback device list grouped by plug-in, the system
    configuration, "Rescan" and the device's own "Settings" panel. It starts the first device scan when
    it is built and stays disabled while a scan runs. A device change that would invalidate the
    project's measurements asks first (through the dialog service) and clears the project only on OK.
    Message thread.
*/
class SoundSetupComponent : public juce::Component,
                            public utility::ComboBoxListenerHandler,
                            public utility::ButtonListenerHandler,
                            public utility::MessageListenerHandler<DevicesRescannedMessage>,
                            public utility::MessageListenerHandler<DocumentResetMessage>,
                            public utility::MessageListenerHandler<EnableSettingsPanelButtonMessage>,
                            public utility::MessageListenerHandler<RescanForcedMessage>
{
public:
    /** Starts a device scan; the argument is the first-scan flag. */
    using ScanStarter = std::function<void(SoundSetupComponent& panel, bool firstScan)>;

    /** Builds the panel and starts the first scan. pageIndex is the page's position in the workflow
        (-1 when not listed). */
    explicit SoundSetupComponent(int pageIndex);

    /** Replaces how every panel starts a scan (tests drive the scan result themselves); empty: the
        rescan job on the DSP pool. Message thread. */
    static void setScanStarter(ScanStarter starter);
    ~SoundSetupComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void handleMessage(const DevicesRescannedMessage& message) override;
    void handleMessage(const DocumentResetMessage& message) override;
    void handleMessage(const EnableSettingsPanelButtonMessage& message) override;
    void handleMessage(const RescanForcedMessage& message) override;

    /** Brings the lists in line with the devices, the current device and the project. */
    void refreshSelections(bool selectFirstWhenNone);

    /** Empties the project, resets the workflow and closes the capture. */
    void clearCurrentDocument();

    /** The device list's handler: runs on every change of its selection. */
    void outputDeviceChanged();

    /** The configuration list's handler (also run after every scan): applies the chosen system
        configuration, asking first when it would discard measurements. */
    void configurationSelected();
    /** The channel-count list's handler: applies the project's channel count, asking first when it
        would discard measurements. Cancel puts both lists and the project back as they were. */
    void channelCountSelected();
    /** The "System configuration changed" question; true for OK. */
    static bool systemConfigurationChanged();

    /** Replaces the feature table's choice between the device-defined (true) and the user-chosen
        (false) configuration; empty: the feature table. Message thread. */
    static void setDeviceDefinedConfiguration(std::optional<bool> deviceDefined);

    /** "Rescan": disables the panel and queues a scan. */
    void rescanClicked();

    int getPageIndex() const { return pageIndex; }
    juce::ComboBox& getDeviceList() { return deviceList; }
    juce::ComboBox& getConfigurationList() { return configurationList; }
    juce::ComboBox& getChannelCountList() { return channelCountList; }
    StandardButton& getRescanButton() { return rescanButton; }
    StandardButton& getSettingsButton() { return settingsButton; }
    const juce::String& getHeading() const { return heading; }
    juce::String getDetailText(int line) const { return detailLabels[(size_t)line]->getText(); }
    int getLastDeviceIndex() const { return lastDeviceIndex; }
    /** The filter sample-rate selection; null while that feature is off or no device was chosen. */
    SampleRatesComponent* getSampleRatesPanel() const { return sampleRatesPanel.get(); }

    /** The system configurations: name and channel count (0: custom, item id 1000). */
    struct Configuration
    {
        juce::String name;
        int channels;
    };
    static const std::vector<Configuration>& configurations();
    static constexpr int customConfigurationId = 1000;

private:
    void currentDeviceChanged();
    void projectLoaded();
    bool showsSampleRates() const;
    void createSampleRatesPanel(bool useSelection);
    void settingsClicked();
    void startScan(bool firstScan);
    int selectedDevicePosition() const;
    void selectDevicePosition(int position, juce::NotificationType notification);
    void unlockFollowingSteps(const AudioManager::SDeviceEntry& entry);
    void applyDeviceConfiguration(const AudioManager::SDeviceEntry& entry, bool newDevice);
    bool confirmDeviceChange(int index);
    bool configurationFromDevice() const;
    void enableDevicesFor(int configurationId);
    void showChannelCount(bool show);

    /** What a configuration change left to its channel-count question: restored on Cancel. */
    struct PendingConfiguration
    {
        int configurationId = 0;
        bool customSystem = false;
        bool modified = false;
    };
    std::optional<PendingConfiguration> pendingConfiguration;

    int lastDeviceIndex = -1;
    int lastConfigurationId = 0;
    int lastChannelCount = 0;
    const int pageIndex;
    int maxOutputChannels = 0;
    juce::String heading;
    std::unique_ptr<SampleRatesComponent> sampleRatesPanel;
    CompositeBoxLookAndFeel deviceListLookAndFeel;
    juce::ComboBox deviceList;
    juce::ComboBox configurationList;
    juce::ComboBox channelCountList;
    juce::Label channelCountLabel;
    std::array<std::unique_ptr<juce::Label>, 4> detailLabels;
    StandardButton rescanButton{"Rescan"};
    StandardButton settingsButton{"Settings"};
    boost::signals2::scoped_connection deviceChangedConnection;
    boost::signals2::scoped_connection projectLoadedConnection;

    JUCE_DECLARE_NON_COPYABLE(SoundSetupComponent)
};
