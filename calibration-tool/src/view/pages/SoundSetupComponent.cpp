/*
 * Runs the page on which the playback device and the speaker configuration are chosen, and keeps
 * the lists, the current audio device and the project document in step. A scan runs with the panel
 * disabled; its result message rebuilds the device list, makes a device current and enables the
 * panel again. A selected device passes through outputDeviceChanged to applyDeviceConfiguration,
 * which takes the channel layout from the device or leaves it to the configuration and
 * channel-count lists. A chosen configuration in turn drives the channel count, whose handler
 * writes the count and routing to the document. The last... fields hold the accepted selections
 * that a refused change goes back to. Many selections notify asynchronously, so their handlers run
 * after the code that made them has returned.
 */
#include "view/pages/SoundSetupComponent.h"

#include "audio/DeviceListName.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/jobs/DspJobManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/alerts/DialogService.h"
#include "utils/features/FeatureHolder.h"
#include "utils/logging/PeerText.h"
#include "utils/settings/SettingsManager.h"
#include "view/pages/DeviceConfiguration.h"
#include "view/pages/RescanCaptureInput.h"
#include "view/pages/WorkflowPages.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <log4cplus/loggingmacros.h>
#include <velumo_io/DeviceCapabilities.h>

namespace
{
const juce::Colour textColour(0xff323a3f);
const char* const noneSelected = "<None selected>";

bool feature(const char* key, bool builtIn)
{
    return (bool)FeatureHolder::get(key, builtIn);
}

// Asks the device on first use and stores the answer in the entry passed in; a negative value
// means not asked yet. A caller holding a copy fills that copy, not the original entry.
std::int32_t capabilitiesOf(AudioManager::SDeviceEntry& entry)
{
    if (entry.capabilities < 0 && entry.device != nullptr)
        entry.capabilities = (std::int32_t)entry.device->getCapabilities();
    // An entry without a device stays negative. Returning -1 would read as having all flags set in
    // the callers' bit tests, so it becomes 0, no capability.
    return juce::jmax(0, entry.capabilities);
}

// An entry without a device counts as 0 outputs, so it is too small for any fixed configuration.
unsigned int outputsOf(const AudioManager::SDeviceEntry& entry)
{
    return entry.device != nullptr ? entry.device->maxNoOfOutputChannels() : 0u;
}

// Walks the device's rates by index until enumerateSamplerates returns false; only an exact match
// counts.
bool supportsRate(const AudioManager::SDeviceEntry& entry, std::uint32_t rate)
{
    if (entry.device == nullptr)
        return false;
    unsigned int value = 0;
    for (unsigned int i = 0; entry.device->enumerateSamplerates(i, &value); ++i)
        if (value == rate)
            return true;
    return false;
}

// This "type:name" string is what the project's playback field and the LastSelectedOutput setting
// hold, and both are compared as plain text. Changing the format would stop stored values from
// matching. Two entries with the same type and name share one key.
juce::String deviceKey(const AudioManager::SDeviceEntry& entry)
{
    return entry.type + ":" + entry.name;
}

ovrin::OvrinDocument::Ptr document()
{
    return ovrin::OvrinFileManager::getInstance()->getDocument();
}

// Kept in a function-local static, so it exists from its first use and is shared by all panels.
// While it is empty, startScan queues the rescan job.
SoundSetupComponent::ScanStarter& scanStarter()
{
    static SoundSetupComponent::ScanStarter starter;
    return starter;
}

// Does nothing when there is no step panel or the workflow does not list the page.
void hideExportStepUnlessSlots(std::int32_t capabilities)
{
    auto* workflow = WorkflowManager::getInstance();
    auto* panel = workflow->getStepPanel();
    const int exportIndex = workflow->indexOfPage<ExportPage>();
    if (panel == nullptr || exportIndex < 0 || exportIndex >= (int)panel->steps.size())
        return;
    // The flag is set both ways, so a later device with filter slots brings the step back.
    panel->steps[(size_t)exportIndex].hidden = (capabilities & velumo_io::Capability_kFilterSlots) == 0;
    panel->renderSteps();
}
} // namespace

std::vector<DeviceListItem> buildDeviceListItems(const std::vector<AudioManager::SDeviceEntry>& entries,
                                                 const juce::String& notConnectedText)
{
    std::vector<DeviceListItem> items;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        DeviceListItem item;
        // Compares with the direct neighbour only: types A, A, B give the headings A, none, B,
        // while A, B, A would show A twice. Entries therefore need to arrive grouped by type.
        if (i == 0 || entry.type != entries[i - 1].type)
            item.heading = entry.type;
        item.text = deviceListName(entry);
        if (!entry.connected)
            item.text << " " << notConnectedText;
        // Ids start at 1 because a combo box uses id 0 for "nothing selected".
        // selectedDevicePosition and enableDevicesFor subtract the 1 again.
        item.id = (int)i + 1;
        item.enabled = entry.connected;
        items.push_back(item);
    }
    return items;
}

int chooseDeviceAfterRescan(const std::vector<AudioManager::SDeviceEntry>& entries,
                            const juce::String& previousDevice, const juce::String& lastSelectedOutput)
{
    if (entries.empty())
        return -1;
    // The order of the keys is their priority: the whole list is searched for the previous device
    // before the stored output is tried. With entries X, Y, a previous device Z that has gone and
    // a stored Y, the result is 1.
    for (const auto& key : {previousDevice, lastSelectedOutput})
    {
        // An empty key means that there is no such device to look for.
        if (key.isEmpty())
            continue;
        for (size_t i = 0; i < entries.size(); ++i)
            if (deviceKey(entries[i]) == key)
                return (int)i;
    }
    // Neither key matched, so the first entry is taken. Whether an entry is connected plays no
    // part in this choice.
    return 0;
}

// The channel count doubles as the item id in the configuration list, so 5.1 has id 6 and two
// fixed systems cannot share a count. Custom has 0, which is no valid item id, and is entered as
// customConfigurationId instead.
const std::vector<SoundSetupComponent::Configuration>& SoundSetupComponent::configurations()
{
    static const std::vector<Configuration> list{{"Mono System", 1},
                                                 {"Stereo Speaker System", 2},
                                                 {"5.1 Speaker System", 6},
                                                 {"7.1 Speaker System", 8},
                                                 {"Custom System", 0}};
    return list;
}

// Takes effect at the next startScan. To catch a panel's first scan it must be set before the
// panel is built, because the constructor starts that scan.
void SoundSetupComponent::setScanStarter(ScanStarter starter)
{
    scanStarter() = std::move(starter);
}

SoundSetupComponent::SoundSetupComponent(int index) : pageIndex(index)
{
    setName("SoundSetupComponent");
    heading = "Choose system configuration";

    for (size_t i = 0; i < detailLabels.size(); ++i)
    {
        detailLabels[i] = std::make_unique<juce::Label>();
        detailLabels[i]->setFont(juce::Font(15.0f, i == 0 ? juce::Font::bold : juce::Font::plain));
        detailLabels[i]->setColour(juce::Label::textColourId, textColour);
        addAndMakeVisible(*detailLabels[i]);
    }

    for (auto* list : {&deviceList, &configurationList})
    {
        list->setEditableText(false);
        list->setJustificationType(juce::Justification::centredLeft);
        list->setTextWhenNoChoicesAvailable("(no choices)");
        list->setTextWhenNothingSelected("Initialising...");
        addAndMakeVisible(*list);
    }
    deviceList.setName("deviceList");
    configurationList.setName("configurationList");
    channelCountList.setEditableText(false);
    channelCountList.setJustificationType(juce::Justification::centred);
    channelCountList.setTextWhenNoChoicesAvailable("(no choices)");
    addChildComponent(channelCountList);

    channelCountLabel.setText("Number of channels", juce::dontSendNotification);
    channelCountLabel.setFont(juce::Font(15.0f));
    channelCountLabel.setJustificationType(juce::Justification::topLeft);
    channelCountLabel.setColour(juce::Label::textColourId, textColour);
    channelCountLabel.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    addChildComponent(channelCountLabel);

    addAndMakeVisible(rescanButton);
    addChildComponent(settingsButton);

    // The list keeps a plain pointer to the look-and-feel, which this panel owns; the destructor
    // detaches it again.
    deviceList.setLookAndFeel(&deviceListLookAndFeel);
    if (configurationFromDevice())
    {
        heading = "System configuration";
        configurationList.setEnabled(false);
    }
    setSize(600, 400);

    // Both connections are scoped and declared as the last members, so they are cut before the
    // lists that these callbacks use are destroyed.
    deviceChangedConnection =
        AudioManager::getInstance()->deviceChanged.connect([this] { currentDeviceChanged(); });
    projectLoadedConnection =
        ovrin::DataProxy::getInstance()->channelsReloaded.connect([this] { projectLoaded(); });
    ComboBoxListenerHandler::add(&deviceList, [this] { outputDeviceChanged(); });
    ComboBoxListenerHandler::add(&configurationList, [this] { configurationSelected(); });
    ComboBoxListenerHandler::add(&channelCountList, [this] { channelCountSelected(); });
    ButtonListenerHandler::add(&rescanButton, [this] { rescanClicked(); });
    ButtonListenerHandler::add(&settingsButton, [this] { settingsClicked(); });
    if (configurationFromDevice())
        configurationList.setEnabled(false);

    // Disabled before the scan starts; the handler of DevicesRescannedMessage enables the panel
    // again.
    setEnabled(false);
    LOG4CPLUS_TRACE(log4cplus::Logger::getRoot(), "Initial device scan started");
    startScan(true);

    // Adding items selects nothing, so the list still reads "Initialising...". In device-defined
    // mode refreshSelections does not refill the list, and its default selection of id 2 relies on
    // these items until applyDeviceConfiguration replaces them.
    for (const auto& configuration : configurations())
        configurationList.addItem(configuration.name, configuration.channels == 0 ? customConfigurationId
                                                                                  : configuration.channels);
}

// The registered callbacks capture this, so they are removed while the lists and buttons still
// exist.
SoundSetupComponent::~SoundSetupComponent()
{
    ComboBoxListenerHandler::remove(&deviceList);
    ComboBoxListenerHandler::remove(&configurationList);
    ComboBoxListenerHandler::remove(&channelCountList);
    ButtonListenerHandler::remove(&rescanButton);
    ButtonListenerHandler::remove(&settingsButton);
    deviceList.setLookAndFeel(nullptr);
}

namespace
{
// Has three states: empty leaves the choice to the feature table, true and false replace it.
std::optional<bool>& deviceDefinedOverride()
{
    static std::optional<bool> value;
    return value;
}
} // namespace

// The value is read afresh at each query, but panels that already exist are not refreshed here;
// they follow it the next time one of their handlers runs.
void SoundSetupComponent::setDeviceDefinedConfiguration(std::optional<bool> deviceDefined)
{
    deviceDefinedOverride() = deviceDefined;
}

bool SoundSetupComponent::configurationFromDevice() const
{
    // The condition tests whether a value is present, not what it is, so an override of false is
    // honoured too.
    if (const auto value = deviceDefinedOverride())
        return *value;
    return feature("868fa757536473e1", true);
}

void SoundSetupComponent::startScan(bool firstScan)
{
    if (scanStarter())
        scanStarter()(*this, firstScan);
    else
        DspJobManager::getInstance()->addJob(new RescanAudioDevicesJob(this, firstScan), true);
}

// The captions sit just above the children that resized places: the device caption at y 84 over
// the list at 110, the sample-rate caption at 164 over the panel at 192. Both methods have to be
// changed together.
void SoundSetupComponent::paint(juce::Graphics& g)
{
    g.setColour(textColour);
    g.setFont(juce::Font(15.0f));
    g.drawText(heading, 4, 4, getWidth(), 24, juce::Justification::topLeft, false);
    g.drawText("Test signal playback device", 4, 84, getWidth(), 24, juce::Justification::topLeft, false);
    if (showsSampleRates())
        g.drawText("Sample rates at which filters are created", 4, 164, getWidth(), 24,
                   juce::Justification::topLeft, false);
}

void SoundSetupComponent::resized()
{
    deviceList.setBounds(0, 110, 600, 24);
    configurationList.setBounds(0, 24, 200, 24);
    channelCountList.setBounds(248, 24, 150, 24);
    channelCountLabel.setBounds(247, 3, 150, 16);
    for (size_t i = 0; i < detailLabels.size(); ++i)
        detailLabels[i]->setBounds(0, 300 + 20 * (int)i, 600, 20);
    // The panel is null until a device or project creates it, and the constructor's setSize
    // already brings control here before that.
    if (sampleRatesPanel != nullptr)
        sampleRatesPanel->setTopLeftPosition(4, 192);
    rescanButton.setBounds(180, 80, 70, 24);
    settingsButton.setBounds(620, 109, 70, 26);
}

// The order of the steps matters: the list is filled, the current device is set, and only then do
// refreshSelections and configurationSelected read both of them.
void SoundSetupComponent::handleMessage(const DevicesRescannedMessage& message)
{
    auto* audio = AudioManager::getInstance();
    const int remembered = deviceList.getSelectedId();
    // Cleared silently, so that this step does not queue a call of outputDeviceChanged.
    deviceList.clear(juce::dontSendNotification);

    std::vector<AudioManager::SDeviceEntry> entries;
    for (unsigned int i = 0; i < (unsigned int)audio->getNumDevices(); ++i)
        entries.push_back(audio->getDevice(i));
    for (const auto& item : buildDeviceListItems(entries, juce::translate("SS_NotConnected")))
    {
        if (item.heading.isNotEmpty())
            deviceList.addSectionHeading(item.heading);
        deviceList.addItem(item.text, item.id);
        deviceList.setItemEnabled(item.id, item.enabled);
    }
    // A combo box notifies only when its selection changes. Putting the old id back first turns
    // the following reset to 0 into a change, so a notification is queued even if the same device
    // ends up selected again. outputDeviceChanged then reads whatever is selected when it runs.
    if (remembered != 0)
        deviceList.setSelectedId(remembered, juce::dontSendNotification);
    deviceList.setSelectedId(0, juce::sendNotificationAsync);

    const auto lastOutput = SettingsManager::userSettings().getValue("LastSelectedOutput");
    const int chosen = chooseDeviceAfterRescan(entries, message.previousDevice, lastOutput);
    // With no entries the choice is -1 and the current device is left as it is.
    if (chosen >= 0)
        audio->setCurrentDevice(chosen);
    const auto goneInput = restoreCaptureInputAfterRescan(message);

    // Selects by the current device's index, so it has to follow setCurrentDevice.
    refreshSelections(message.firstScan);
    // refreshSelections set the configuration without notifying, so its handler is called
    // directly. The last configuration id equals the selected one at this point, so no question
    // about a changed configuration comes up here; the call renews which devices are enabled and
    // passes the channel count on.
    configurationSelected();

    setEnabled(true);
    deviceList.setTextWhenNothingSelected(noneSelected);
    configurationList.setTextWhenNothingSelected(noneSelected);
    // The list has its own enabled flag besides the panel's, and a device-defined configuration
    // must stay locked after the panel is enabled.
    if (configurationFromDevice())
        configurationList.setEnabled(false);

    // The box is modal: its loop delivers queued messages. Shown from here it would hand the device
    // list's pending change notification to outputDeviceChanged while the list still selects nothing,
    // dropping the playback device. Posted now, it opens behind that notification, once the selection
    // has settled.
    if (goneInput.isNotEmpty())
        juce::MessageManager::callAsync([goneInput] { tellCaptureInputGone(goneInput); });
}

// The message is posted before the document is written but handled after the posting method has
// returned, so the changes made in between count as saved too.
void SoundSetupComponent::handleMessage(const DocumentResetMessage&)
{
    document()->setModified(false);
}

void SoundSetupComponent::handleMessage(const EnableSettingsPanelButtonMessage& message)
{
    settingsButton.setVisible(message.show);
}

// Playback and capture are both closed before the scan begins. The first-scan flag lets
// refreshSelections preselect the first entry if no device is current afterwards.
void SoundSetupComponent::handleMessage(const RescanForcedMessage&)
{
    AudioManager::getInstance()->stopCurrentDevice();
    CaptureManager::getInstance()->setParameters(-1, 0, 0.0);
    setEnabled(false);
    LOG4CPLUS_TRACE(log4cplus::Logger::getRoot(), "Forced rescan started");
    startScan(true);
}

// Without the first-scan flag, a scan that ends with no current device leaves the list without a
// selection.
void SoundSetupComponent::rescanClicked()
{
    setEnabled(false);
    LOG4CPLUS_TRACE(log4cplus::Logger::getRoot(), "Rescan initiated by user");
    startScan(false);
}

void SoundSetupComponent::settingsClicked()
{
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    if (entry.device == nullptr)
        return;
    void* handle = getPeer() != nullptr ? getPeer()->getNativeHandle() : getWindowHandle();
    entry.device->getDeviceSettingsPanel(handle);
}

// Works from the item id, not the row, because section headings take up rows but have no id.
// Returns -1 when nothing is selected.
int SoundSetupComponent::selectedDevicePosition() const
{
    const int id = deviceList.getSelectedId();
    return id > 0 ? id - 1 : -1;
}

// The inverse of selectedDevicePosition: position 0 selects id 1, and a negative position selects
// nothing.
void SoundSetupComponent::selectDevicePosition(int position, juce::NotificationType notification)
{
    deviceList.setSelectedId(position >= 0 ? position + 1 : 0, notification);
}

void SoundSetupComponent::refreshSelections(bool selectFirstWhenNone)
{
    auto* audio = AudioManager::getInstance();
    // The largest output count of all entries decides which fixed systems can be chosen. With
    // devices of 2 and 6 outputs, mono, stereo and 5.1 are enabled and 7.1 is greyed; custom, with
    // its count of 0, passes in any case.
    maxOutputChannels = 0;
    for (unsigned int i = 0; i < (unsigned int)audio->getNumDevices(); ++i)
        maxOutputChannels = juce::jmax(maxOutputChannels, (int)outputsOf(audio->getDevice(i)));

    // In device-defined mode applyDeviceConfiguration writes this list, so its contents are left
    // alone.
    if (!configurationFromDevice())
    {
        const int remembered = configurationList.getSelectedId();
        // If something was selected, this queues a call of configurationSelected, which runs after
        // the selection has been set again below.
        configurationList.clear(juce::sendNotificationAsync);
        for (const auto& configuration : configurations())
        {
            const int id = configuration.channels == 0 ? customConfigurationId : configuration.channels;
            configurationList.addItem(configuration.name, id);
            configurationList.setItemEnabled(id, configuration.channels <= maxOutputChannels);
        }
        if (remembered != 0)
            configurationList.setSelectedId(remembered, juce::dontSendNotification);
    }

    // Old positions may point at other devices after a scan or a project load. With -1, the queued
    // outputDeviceChanged treats the selection as a change: it drops the sample-rate panel and,
    // for a project with measurements, goes through confirmDeviceChange.
    lastDeviceIndex = -1;
    const auto current = audio->getCurrentDevice();
    if (current.device == nullptr)
    {
        // With no current device, a first scan preselects the first entry if it is enabled; other
        // callers leave nothing selected.
        if (!selectFirstWhenNone)
            deviceList.setSelectedId(0, juce::sendNotificationAsync);
        else if (deviceList.indexOfItemId(1) >= 0 && deviceList.isItemEnabled(1))
            deviceList.setSelectedId(1, juce::dontSendNotification);
        else
            deviceList.setSelectedId(0, juce::dontSendNotification);
    }
    else if (current.connected)
    {
        // Notifies asynchronously, so outputDeviceChanged runs once the remembered values below
        // are up to date.
        selectDevicePosition(audio->getCurrentIndex(), juce::sendNotificationAsync);
    }

    auto doc = document();
    const int channels = (int)doc->channels.get();
    if (channels == 0)
    {
        // A project without channels shows id 2, the stereo system. The document itself is not
        // written here.
        configurationList.setSelectedId(2, juce::dontSendNotification);
    }
    else
    {
        const bool custom = doc->customSystem.get();
        // A custom project with 6 channels selects id 1000 here and 6 in the count list; a fixed
        // one with 6 channels selects id 6, the 5.1 system.
        configurationList.setSelectedId(custom ? customConfigurationId : channels,
                                        juce::dontSendNotification);
        const bool showCount = custom && !configurationFromDevice();
        channelCountLabel.setVisible(showCount);
        channelCountList.setVisible(showCount);
        channelCountList.setSelectedId(channels, juce::dontSendNotification);
    }
    // Read back from the lists, not from the document: an id that is not among a list's items
    // reads as 0.
    lastChannelCount = channelCountList.getSelectedId();
    lastConfigurationId = configurationList.getSelectedId();
}

// Runs on the audio manager's signal, whichever code changed the device.
void SoundSetupComponent::currentDeviceChanged()
{
    auto entry = AudioManager::getInstance()->getCurrentDevice();
    if (entry.device == nullptr)
    {
        MessageListenerBase::postMessage(new EnableSettingsPanelButtonMessage(false));
        return;
    }
    document()->queryDeviceTopologies(entry.device);
    const bool showSettings = feature("fce42da6a0b461da", false) &&
                              (capabilitiesOf(entry) & velumo_io::Capability_kSettingsPanel) != 0;
    // Written only while a device is current, so deselecting keeps the last real choice for
    // chooseDeviceAfterRescan.
    SettingsManager::userSettings().setValue("LastSelectedOutput", deviceKey(entry));
    MessageListenerBase::postMessage(new EnableSettingsPanelButtonMessage(showSettings));
}

void SoundSetupComponent::projectLoaded()
{
    refreshSelections(false);
    auto entry = AudioManager::getInstance()->getCurrentDevice();
    if (entry.device != nullptr && entry.connected)
        unlockFollowingSteps(entry);
    // The panel is built from the document's filter sample rates, so one made for the earlier
    // project cannot be reused.
    sampleRatesPanel.reset();
    if (showsSampleRates())
        createSampleRatesPanel(true);
}

bool SoundSetupComponent::showsSampleRates() const
{
    return feature("645193028825aec7", false);
}

void SoundSetupComponent::createSampleRatesPanel(bool useSelection)
{
    sampleRatesPanel = std::make_unique<SampleRatesComponent>(
        AudioManager::getInstance()->getSamplerates(), document()->filterSampleRates.get(), useSelection);
    addAndMakeVisible(*sampleRatesPanel);
    // Adding the panel does not change this component's size, so no layout would follow by itself;
    // the call gives the new panel its position.
    resized();
}

void SoundSetupComponent::unlockFollowingSteps(const AudioManager::SDeviceEntry& entry)
{
    // capabilitiesOf writes into the entry it is given, and the parameter is const.
    auto copy = entry;
    WorkflowManager::getInstance()->unlockThrough<InputsPage>();
    hideExportStepUnlessSlots(capabilitiesOf(copy));
}

// Asks nothing itself; the selection handlers obtain an OK before they call it.
void SoundSetupComponent::clearCurrentDocument()
{
    LOG4CPLUS_INFO(log4cplus::Logger::getRoot(), "Clearing current document!");
    document()->clear();
    ovrin::DataProxy::getInstance()->clearChannels();
    WorkflowManager::getInstance()->resetSteps();
    CaptureManager::getInstance()->setParameters(-1, 0, 0.0);
}

// Makes two checks in turn: whether the new device plays the project's rate, and whether the
// project's own device is still listed. If both pass, no question is asked. On false the list
// shows the old device again and the caller must stop.
bool SoundSetupComponent::confirmDeviceChange(int index)
{
    auto doc = document();
    const auto entry = AudioManager::getInstance()->getDevice((unsigned int)index);
    // lastDeviceIndex still holds the old position, because outputDeviceChanged updates it after
    // this check. The list is reset silently so that the handler does not run again.
    const auto restore = [this]
    {
        selectDevicePosition(lastDeviceIndex, juce::dontSendNotification);
        return false;
    };
    auto ask = [](const juce::String& text)
    {
        return utility::dialogService().showOkCancelBox(juce::MessageBoxIconType::QuestionIcon,
                                                        "Device changed", text);
    };

    const auto srPlay = doc->srPlay.get();
    LOG4CPLUS_INFO(log4cplus::Logger::getRoot(), "Device change: Doc samplerate playback " << srPlay);
    // A rate of 0 means that the project has none yet, so any device passes.
    if (srPlay != 0 && !supportsRate(entry, srPlay))
    {
        LOG4CPLUS_WARN(log4cplus::Logger::getRoot(), "Device "
                                                         << quotePeerText(entry.name)
                                                         << " does not support document playback samplerate");
        if (!ask("Current setup has settings or measurements that will be discarded if you change the output "
                 "device, continue?"))
            return restore();
        clearCurrentDocument();
    }

    const auto playback = doc->playback.get();
    if (playback.isNotEmpty() && AudioManager::getInstance()->findDevices(playback).empty())
    {
        // With equal channel counts an OK keeps the measurements. A project of 6 channels
        // therefore survives a move to a device with 6 outputs, while one with 8 leads to the
        // other question and a cleared project.
        if ((int)outputsOf(entry) == (int)doc->channels.get())
        {
            if (!ask("Current project has a reference to a non-existant playback device that will be "
                     "discarded "
                     "if you change the output device, continue?"))
                return restore();
        }
        else
        {
            if (!ask("Channels mismatch between current project and selected selected device, measurements "
                     "will "
                     "be discarded. Continue ?"))
                return restore();
            clearCurrentDocument();
        }
    }
    return true;
}

// Also runs when a scan or a project load selects a device again, not just on a user's choice.
// previous and the project's playback key tell a real change from a repeat.
void SoundSetupComponent::outputDeviceChanged()
{
    const int index = selectedDevicePosition();
    const int previous = lastDeviceIndex;
    heading = "Choose system configuration";
    auto doc = document();
    auto* audio = AudioManager::getInstance();

    if (index < 0)
    {
        // Nothing selected: no device is current.
        sampleRatesPanel.reset();
        audio->setCurrentDevice(-1);
        for (auto& label : detailLabels)
            label->setText({}, juce::dontSendNotification);
        // A project with measurements keeps its reference to the device even while none is
        // selected.
        if (!doc->hasMeasurements())
            doc->playback = juce::String();
        repaint();
        lastDeviceIndex = -1;
        return;
    }

    if (!doc->hasMeasurements())
    {
        // Routing, names and attenuations belong to the device: they go only when it really changes.
        const auto playback = doc->playback.get();
        if (playback.isNotEmpty() && playback != deviceKey(audio->getDevice((unsigned int)index)))
            doc->clearChannelInfo();
    }
    else if (index != previous && !confirmDeviceChange(index))
    {
        // The change was refused and the list is already back on the old position, so neither the
        // current device nor the document is touched.
        return;
    }

    lastDeviceIndex = index;
    // A panel made for the earlier position is dropped here and rebuilt below, after the new
    // device has been set.
    if (index != previous)
        sampleRatesPanel.reset();
    audio->setCurrentDevice(index);
    auto entry = audio->getDevice((unsigned int)index);
    LOG4CPLUS_INFO(
        log4cplus::Logger::getRoot(),
        "Current playback device selected '"
            << quotePeerText(entry.name)
            << (entry.detail.isNotEmpty() ? " '" + quotePeerText(entry.detail) + "'" : juce::String())
            << "'");
    unlockFollowingSteps(entry);
    // Must be worked out before the next line overwrites playback. It compares keys, not
    // positions: a device that a rescan moved from position 1 to 3 is not new and keeps its
    // configuration.
    const bool newDevice = doc->playback.get() != deviceKey(entry);
    doc->playback = deviceKey(entry);
    if (showsSampleRates() && sampleRatesPanel == nullptr)
        createSampleRatesPanel(false);

    const int outputs = (int)outputsOf(entry);
    // The items are numbered 1 to the output count, so an equal item count means that the list is
    // already right.
    if (channelCountList.getNumItems() != outputs)
    {
        // Clearing a list that has a selection queues channelCountSelected, which has its own
        // fallbacks for finding no count selected.
        channelCountList.clear(juce::sendNotificationAsync);
        for (int i = 1; i <= outputs; ++i)
            channelCountList.addItem(juce::String(i), i);
    }
    // Follows the refill because it selects a count from that list.
    applyDeviceConfiguration(entry, newDevice);

    // Details are shown only for entries backed by a plug-in library; otherwise the labels are
    // blanked, so that nothing of the previous device remains.
    const bool fromLibrary =
        entry.owner != nullptr && entry.owner->library != nullptr && entry.plugin != nullptr;
    // Turns a null text from the plug-in into an empty string.
    const auto text = [](const char* value)
    {
        return juce::String(value != nullptr ? value : "");
    };
    detailLabels[0]->setText(fromLibrary ? "OvrinIO Details" : "", juce::dontSendNotification);
    detailLabels[1]->setText(fromLibrary ? "Manufacturer: " + text(entry.plugin->manufacturer()) : "",
                             juce::dontSendNotification);
    detailLabels[2]->setText(fromLibrary ? "Version: " + text(entry.plugin->version()) : "",
                             juce::dontSendNotification);
    detailLabels[3]->setText(fromLibrary ? "Date: " + text(entry.plugin->date()) : "",
                             juce::dontSendNotification);
    repaint();
}

// With a user-chosen configuration this only preselects list entries, whose handlers then update
// the document. With a device-defined one it writes the document and both lists directly and
// silently, and so has to keep the last... fields up to date itself.
void SoundSetupComponent::applyDeviceConfiguration(const AudioManager::SDeviceEntry& entry, bool newDevice)
{
    if (!configurationFromDevice())
    {
        // The user chooses the configuration; a new device starts as a custom system of all its outputs.
        configurationList.setEnabled(true);
        // The same device again (a rescan, a reload) keeps the configuration the user chose for it.
        if (!newDevice && configurationList.getSelectedId() != 0)
        {
            showChannelCount(configurationList.getSelectedId() == customConfigurationId);
            return;
        }
        showChannelCount(true);
        if (feature("21408f47d4897bb9", true))
        {
            // Selecting 0 silently first makes the next selection a change, so
            // configurationSelected is queued even if custom was already selected.
            configurationList.setSelectedId(0, juce::dontSendNotification);
            configurationList.setSelectedId(customConfigurationId, juce::sendNotificationAsync);
            // If the project has no channels yet, configurationSelected finds this count in the
            // list and keeps it.
            channelCountList.setSelectedId((int)outputsOf(entry), juce::sendNotificationAsync);
        }
        else if (lastConfigurationId != 0 && configurationList.indexOfItemId(lastConfigurationId) >= 0 &&
                 configurationList.isItemEnabled(lastConfigurationId))
        {
            // Otherwise the last configuration is applied again if the list still offers it
            // enabled; failing that, the first item is taken.
            const int id = lastConfigurationId;
            configurationList.setSelectedId(0, juce::dontSendNotification);
            configurationList.setSelectedId(id, juce::sendNotificationAsync);
        }
        else if (configurationList.getNumItems() > 0)
        {
            configurationList.setSelectedItemIndex(0, juce::sendNotificationAsync);
        }
        return;
    }
    // The device defines the system through its channel names and markers.
    heading = "System configuration";
    auto doc = document();
    // Channels, records and routing are all limited to 64: a device with 128 outputs is set up as
    // a system of 64.
    const unsigned int outputs = juce::jmin(outputsOf(entry), 64u);
    // Holds one record per output, in output order, so records[u] below is valid for each u below
    // outputs.
    std::vector<AudioManager::SChannelInfo> records;
    for (unsigned int u = 0; u < outputs; ++u)
        records.push_back(AudioManager::getChannelName(entry, doc->customSystem.get(), u, (int)outputs));
    const auto configuration = deriveDeviceConfiguration(records);

    // Routing, flags and groups of a project with measurements stay as they were measured.
    if (!doc->hasMeasurements() && outputs > 0)
    {
        // A project without a configuration yet takes the device's as its starting point, not as a
        // change of the user's: as with a chosen channel count, it counts as unchanged afterwards.
        if (doc->channels.get() == 0)
            MessageListenerBase::postMessage(new DocumentResetMessage());
        doc->customSystem = true;
        doc->channels = outputs;
        for (unsigned int u = 0; u < outputs; ++u)
        {
            const auto& record = records[u];
            // A negative index means that the device names no channel for this output, which then
            // maps to itself: output 3 with index -1 gives 3, with index 5 it gives 5.
            doc->setChannelMapping(u, record.index >= 0 ? (std::uint32_t)record.index : u, {});
            doc->setSubwoofer(u, record.isSubwoofer);
            doc->setNoEq(u, record.noEq);
        }
        doc->setDefaultChannelGroups(buildChannelGroups(outputs, configuration.groups));
    }

    // The list is reduced to one locked item that describes the device's system. No notification
    // is sent, since the document is already set.
    configurationList.clear(juce::dontSendNotification);
    configurationList.addItem(configuration.text, customConfigurationId);
    configurationList.setSelectedId(customConfigurationId, juce::dontSendNotification);
    configurationList.setEnabled(false);
    // No handler runs after the silent selections, so the remembered ids are updated by hand here
    // and below.
    lastConfigurationId = customConfigurationId;
    channelCountLabel.setVisible(false);
    channelCountList.setVisible(false);
    channelCountList.setSelectedId((int)outputs, juce::dontSendNotification);
    lastChannelCount = (int)outputs;
}

//==================================================================================================
// System configuration and channel count

bool SoundSetupComponent::systemConfigurationChanged()
{
    return utility::dialogService().showOkCancelBox(
        juce::MessageBoxIconType::QuestionIcon, "System configuration changed",
        "Current setup has settings or measurements that will be discarded if you change the system "
        "configuration, continue?");
}

void SoundSetupComponent::showChannelCount(bool show)
{
    channelCountLabel.setVisible(show);
    channelCountList.setVisible(show);
}

// For a fixed system the configuration id is the number of outputs needed: id 6 greys a device
// with 2 outputs and keeps one with 8, if it is connected.
void SoundSetupComponent::enableDevicesFor(int configurationId)
{
    auto* audio = AudioManager::getInstance();
    for (int i = 0; i < deviceList.getNumItems(); ++i)
    {
        const int id = deviceList.getItemId(i);
        // Without a valid id, the subtraction below would wrap round to a huge unsigned index.
        if (id <= 0)
            continue;
        const auto entry = audio->getDevice((unsigned int)(id - 1));
        // Custom needs its own test, because its id of 1000 would otherwise be taken as 1000
        // required outputs.
        const bool enough =
            configurationId == customConfigurationId || (int)outputsOf(entry) >= configurationId;
        deviceList.setItemEnabled(id, entry.connected && enough);
    }
}

// The channel count is not written here: the method ends by selecting it in the count list, and
// channelCountSelected carries it into the document.
void SoundSetupComponent::configurationSelected()
{
    const int newId = configurationList.getSelectedId();
    // A device-defined configuration is applied with the device (outputDeviceChanged); the list only
    // shows it.
    if (configurationFromDevice())
    {
        lastConfigurationId = newId;
        return;
    }
    if (newId == 0)
        return; // the list was emptied; nothing is chosen
    const int oldId = lastConfigurationId;
    auto doc = document();
    if (newId != oldId)
    {
        const bool toCustom = newId == customConfigurationId;
        // Only a switch between custom and fixed is questioned here. Going from stereo to 5.1
        // keeps customSystem false and leaves the question to channelCountSelected.
        if (doc->hasMeasurements() && toCustom != doc->customSystem.get())
        {
            if (!systemConfigurationChanged())
            {
                // Put back silently; lastConfigurationId has not been changed yet.
                configurationList.setSelectedId(oldId, juce::dontSendNotification);
                return;
            }
            clearCurrentDocument();
        }
        // Tested again because the clear above may have removed the measurements.
        if (doc->hasMeasurements())
        {
            // The channel-count question decides; until then the project keeps its routing, and Cancel
            // there puts this configuration back.
            pendingConfiguration = PendingConfiguration{oldId, doc->customSystem.get(), doc->isModified()};
        }
        else
        {
            pendingConfiguration.reset();
            doc->clearChannelInfo();
        }
    }
    lastConfigurationId = newId;
    enableDevicesFor(newId);

    if (newId == customConfigurationId)
    {
        // Has to be read before the count list is reset below.
        const int remembered = channelCountList.getSelectedId();
        // Written after pendingConfiguration has stored the old value, so that a Cancel can
        // restore it.
        doc->customSystem = true;
        if (!configurationFromDevice())
            showChannelCount(true);
        const int channels = (int)doc->channels.get();
        channelCountList.setSelectedId(0, juce::dontSendNotification);
        // The project's count comes first, then the one shown in the list, then 1: a project
        // without channels and a list showing 4 give 4.
        channelCountList.setSelectedId(channels != 0     ? channels
                                       : remembered != 0 ? remembered
                                                         : 1,
                                       juce::sendNotificationAsync);
    }
    else
    {
        doc->customSystem = false;
        showChannelCount(false);
        channelCountList.setSelectedId(0, juce::dontSendNotification);
        // The list offers only as many counts as the current device has outputs. For 5.1 on a
        // device with 2 outputs, id 6 is missing and reads back as 0, which channelCountSelected
        // turns into 6 again.
        channelCountList.setSelectedId(newId, juce::sendNotificationAsync);
    }
}

void SoundSetupComponent::channelCountSelected()
{
    if (configurationFromDevice())
    {
        lastChannelCount = channelCountList.getSelectedId();
        return;
    }
    auto* audio = AudioManager::getInstance();
    auto doc = document();
    int n = channelCountList.getSelectedId();
    const int configurationId = configurationList.getSelectedId();
    // A custom system without a chosen count takes the current outputs, or 2 if there are none.
    if (n == 0 && configurationId == customConfigurationId)
    {
        n = (int)audio->getNumOutputChannels();
        if (n == 0)
            n = 2;
    }
    else if (n == 0 && configurationId > 0)
    {
        // The count list offers the current device's outputs only; a fixed system larger than that
        // still has its own count (and the device is replaced below).
        n = configurationId;
    }
    // Asks only if the count differs both from the last accepted one and from the project's. A
    // loaded project whose own count gets selected therefore passes without a question.
    if (n != lastChannelCount && doc->hasMeasurements() && (int)doc->channels.get() != n)
    {
        if (!systemConfigurationChanged())
        {
            channelCountList.setSelectedId(lastChannelCount, juce::dontSendNotification);
            // Set if a configuration change led to this question; that change is then undone as
            // well. If only the count was changed, restoring the count is enough.
            if (const auto pending = pendingConfiguration)
            {
                configurationList.setSelectedId(pending->configurationId, juce::dontSendNotification);
                lastConfigurationId = pending->configurationId;
                enableDevicesFor(pending->configurationId);
                doc->customSystem = pending->customSystem;
                showChannelCount(pending->customSystem && !configurationFromDevice());
                // Restored last, after customSystem has been written back, so that this write does
                // not decide the modified state.
                doc->setModified(pending->modified);
            }
            pendingConfiguration.reset();
            return;
        }
        clearCurrentDocument();
    }
    // The change is accepted, so a later Cancel must not bring back the older configuration.
    pendingConfiguration.reset();
    lastChannelCount = n;

    const auto current = audio->getCurrentDevice();
    if (current.device != nullptr && (int)outputsOf(current) < n)
    {
        // The current device has too few outputs: the first device that has enough.
        int firstEnabled = 0;
        // Relies on enableDevicesFor having disabled the devices that are too small for a fixed
        // system. If no item is enabled, id 0 is selected and outputDeviceChanged then leaves no
        // device current.
        for (int i = 0; i < deviceList.getNumItems() && firstEnabled == 0; ++i)
        {
            const int id = deviceList.getItemId(i);
            if (id > 0 && deviceList.isItemEnabled(id))
                firstEnabled = id;
        }
        deviceList.setSelectedId(firstEnabled, juce::sendNotificationAsync);
    }
    if (current.device != nullptr)
        WorkflowManager::getInstance()->unlockThrough<InputsPage>();
    // The message is handled after this method has returned, so a project's first channel count
    // and routing do not leave it marked as modified.
    if (doc->channels.get() == 0)
        MessageListenerBase::postMessage(new DocumentResetMessage());
    if (n != 0)
        doc->channels = (std::uint32_t)n;

    bool noRouting = false;
    {
        // The lock covers just the look at chinfomap and is released before setChannelMapping is
        // called.
        const juce::ScopedLock lock(doc->mutex);
        noRouting = doc->chinfomap.empty();
    }
    // Routing that already exists is kept. An empty map gets the straight one: with n = 2, channel
    // 0 goes to 0 and 1 to 1.
    if (n != 0 && noRouting)
        for (int u = 0; u < n; ++u)
            doc->setChannelMapping((std::uint32_t)u, (std::uint32_t)u, {});
}
