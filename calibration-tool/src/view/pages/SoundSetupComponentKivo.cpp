/*
 * Runs the automatic sound setup for one playback device. A scan is started, its result arrives as
 * a DevicesRescannedMessage, and that handler picks the device, writes its layout to the project,
 * picks the recording input and decides how far the workflow is unlocked. deriveSetup turns a
 * device entry into a DeviceSetup, projectMatches compares it with the open document, and
 * applyDevice uses both to decide whether to keep, ask or rewrite. Direct access to the document's
 * channel map and calibration points holds its mutex. The rescan button stays off from the start
 * of a scan until its result, so clicks cannot stack scans.
 */
#include "view/pages/SoundSetupComponentKivo.h"

#include "audio/AudioManager.h"
#include "audio/DeviceListName.h"
#include "audio/SampleRateNegotiation.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/calibration/ParsedCalibrationFile.h"
#include "dsp/jobs/DspJobManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/alerts/DialogService.h"
#include "utils/features/FeatureHolder.h"
#include "utils/folders/AppFolders.h"
#include "utils/text/TextFormatter.h"
#include "view/components/TaskBarComponent.h"
#include "view/pages/DeviceConfiguration.h"
#include "view/pages/InputsPageComponent.h"
#include "view/pages/WorkflowPages.h"
#include "view/windows/WorkflowManager.h"

#include <log4cplus/loggingmacros.h>

#include <map>

namespace
{
constexpr int messageMs = 25000;

// The function-local static is built on first use, so a starter can be set before any panel
// exists; all panels share it.
SoundSetupComponentKivo::ScanStarter& scanStarter()
{
    static SoundSetupComponentKivo::ScanStarter starter;
    return starter;
}

ovrin::OvrinDocument::Ptr document()
{
    return ovrin::OvrinFileManager::getInstance()->getDocument();
}

// juce::translate returns the key itself when no translation is loaded, so a missing entry shows
// up as the raw key.
juce::String text(const char* key)
{
    return juce::translate(key);
}

/** What a device defines for the project. */
struct DeviceSetup
{
    unsigned int outputs = 0;
    // One entry per output, indexed by channel number; projectMatches and applyDevice rely on this
    // when they index it up to outputs.
    std::vector<AudioManager::SChannelInfo> channels;
    // One bit mask per group; for groups marked by the device, bit c stands for channel c.
    std::vector<std::uint64_t> groups;
    int subwoofers = 0;
    std::vector<std::uint32_t> rates;
    juce::String playback;
};

DeviceSetup deriveSetup(const AudioManager::SDeviceEntry& entry, bool customSystem)
{
    DeviceSetup setup;
    // An entry without a device yields zero outputs, so the loop below is skipped and channels
    // stays empty.
    setup.outputs = entry.device != nullptr ? entry.device->maxNoOfOutputChannels() : 0u;
    std::map<int, std::uint64_t> marked;
    std::vector<juce::String> names;
    for (unsigned int c = 0; c < setup.outputs; ++c)
    {
        const auto info = AudioManager::getChannelName(entry, customSystem, c, (int)setup.outputs);
        setup.channels.push_back(info);
        names.push_back(info.name);
        if (info.isSubwoofer)
            ++setup.subwoofers;
        // A negative group means the channel is unmarked. The limit of 64 keeps the shift within
        // the 64-bit mask, since shifting by 64 or more is undefined. Channels 0 and 2 in group 1
        // give the mask 1 | 4 = 5.
        if (info.group >= 0 && c < 64)
            marked[info.group] |= std::uint64_t{1} << c;
    }
    // Channel names decide the groups only when no mask was collected. Otherwise the map hands
    // over the masks in ascending group number, which keeps their order the same from scan to
    // scan.
    if (marked.empty())
        setup.groups = pairLeftRightChannels(names);
    else
        for (const auto& [group, members] : marked)
            setup.groups.push_back(members);
    setup.rates = AudioManager::getInstance()->getSamplerates();
    setup.playback = AudioManager::getInstance()->getDeviceName(entry.device);
    return setup;
}

/** Whether the project already holds what the device defines, so applying it changes nothing. */
bool projectMatches(ovrin::OvrinDocument& doc, const DeviceSetup& setup)
{
    // A device that reports no outputs cannot contradict the project's channel count, just as
    // applyDevice then leaves that count alone.
    if (setup.outputs != 0 && doc.channels.get() != setup.outputs)
        return false;
    // applyDevice sets customSystem and playback, so a project it has configured passes this test
    // on the next scan of the same device.
    if (!doc.customSystem.get() || doc.playback.get() != setup.playback)
        return false;
    // Differing groups count as a mismatch only when the device defines some; a device without
    // groups leaves the project's own in place. Sample rates are not compared at all.
    if (doc.getDefaultChannelGroups() != buildChannelGroups(setup.outputs, setup.groups) &&
        !setup.groups.empty())
        return false;
    const juce::ScopedLock lock(doc.mutex);
    // Every output must be routed straight to itself and carry the same subwoofer and no-EQ marks;
    // one deviating channel is enough to fail.
    for (unsigned int c = 0; c < setup.outputs; ++c)
    {
        const auto found = doc.chinfomap.find(c);
        if (found == doc.chinfomap.end() || found->second.output != c ||
            found->second.isSubwoofer != setup.channels[c].isSubwoofer ||
            found->second.isNoEq != setup.channels[c].noEq)
            return false;
    }
    return true;
}
} // namespace

// The constructor already starts a scan, so a starter has to be set before the panel is built to
// catch the first one.
void SoundSetupComponentKivo::setScanStarter(ScanStarter starter)
{
    scanStarter() = std::move(starter);
}

SoundSetupComponentKivo::SoundSetupComponentKivo(int index) : pageIndex(index)
{
    for (auto* label : {&deviceLabel, &configLabel, &micLabel})
    {
        label->setFont(juce::Font(20.0f, juce::Font::bold));
        label->setJustificationType(juce::Justification::centredLeft);
        label->setColour(juce::Label::textColourId, juce::Colour(0xff404040));
        label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        label->setText(text("SC_Initializing"), juce::dontSendNotification);
        addAndMakeVisible(*label);
    }
    addAndMakeVisible(rescanButton);
    ButtonListenerHandler::add(&rescanButton, [this] { rescanClicked(); });
    setSize(600, 400);
    // Off until handleMessage receives the scan result and turns it on again.
    rescanButton.setEnabled(false);
    // Comes last because a custom starter is called right here with this panel, which must already
    // have its labels, layout and button state.
    startScan(true);
}

SoundSetupComponentKivo::~SoundSetupComponentKivo()
{
    // The registered handler captures this, so it is removed before the button and the labels are
    // destroyed.
    ButtonListenerHandler::remove(&rescanButton);
}

void SoundSetupComponentKivo::startScan(bool firstScan)
{
    if (scanStarter())
        scanStarter()(*this, firstScan);
    else
        DspJobManager::getInstance()->addJob(new RescanAudioDevicesJob(this, firstScan), true);
}

void SoundSetupComponentKivo::paint(juce::Graphics& g)
{
    // The captions are right-aligned and end at x = 4 + 180 = 184, which leaves 32 pixels before
    // the value labels that resized() places at 216. The rows at 4, 44 and 84 have to move
    // together with the label rows there.
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(20.0f));
    g.drawText("Playback Device", 4, 4, 180, 30, juce::Justification::centredRight, true);
    g.drawText("Speaker System", 4, 44, 180, 30, juce::Justification::centredRight, true);
    g.drawText("Microphone", 4, 84, 180, 30, juce::Justification::centredRight, true);
}

void SoundSetupComponentKivo::resized()
{
    deviceLabel.setBounds(216, 7, 296, 24);
    configLabel.setBounds(216, 46, 296, 24);
    micLabel.setBounds(216, 87, 296, 24);
    rescanButton.setBounds(216, 160, 120, 24);
}

void SoundSetupComponentKivo::rescanClicked()
{
    rescanButton.setEnabled(false);
    auto* capture = CaptureManager::getInstance();
    // -1 stands for no input; the scan handler tests for the same value before it restores a
    // previous input.
    capture->currentInput.store(-1);
    capture->setParameters(-1, 0, 0.0);
    AudioManager::getInstance()->setCurrentDevice(-1);
    for (auto* label : {&deviceLabel, &configLabel, &micLabel})
        label->setText(text("SC_Initializing"), juce::dontSendNotification);
    // Locks the later steps while no device is chosen; the scan handler unlocks them again
    // according to its result.
    WorkflowManager::getInstance()->resetSteps();
    // Warnings from the previous scan would be stale now; the handler shows them again if their
    // cause persists.
    hideTimedMessage(text("SCE03"));
    hideTimedMessage(text("SCE02"));
    startScan(false);
}

void SoundSetupComponentKivo::handleMessage(const DevicesRescannedMessage& message)
{
    rescanButton.setEnabled(true);
    auto* audio = AudioManager::getInstance();
    auto* capture = CaptureManager::getInstance();

    // The device that was current before the scan, else the first one.
    if (message.previousDevice.isNotEmpty())
    {
        // findDevices yields entries, while setCurrentDevice needs a list position, so the loop
        // below looks for the position holding the same device pointer.
        const auto found = audio->findDevices(message.previousDevice);
        if (!found.empty())
            for (unsigned int i = 0; i < (unsigned int)audio->getNumDevices(); ++i)
                if (audio->getDevice(i).device == found.front().device)
                {
                    audio->setCurrentDevice((int)i);
                    break;
                }
    }
    else
    {
        // A null device in the first entry means that there is nothing to play on, which raises
        // the timed warning.
        const auto first = audio->getDevice(0);
        if (first.device != nullptr)
        {
            audio->setCurrentDevice(0);
            hideTimedMessage(text("SCE02"));
        }
        else
        {
            showTimedMessage(text("SCE02"), messageMs);
        }
    }
    if (message.previousCaptureInput != -1)
        capture->currentInput.store(message.previousCaptureInput);

    // Exactly one device is applied.
    bool ok = false;
    // Counts the whole list, whichever device was restored above: only a count of exactly one can
    // set ok, and with several devices the user is told how many there are.
    const auto count = audio->getNumDevices();
    if (count == 1)
    {
        const auto entry = audio->getDevice(0);
        bool connected = true;
        // Without a device2 object there is no connection to ask about and the device counts as
        // connected. An exception from the query counts as not connected.
        if (entry.device2 != nullptr)
        {
            try
            {
                connected = entry.device2->isConnected();
            }
            catch (...)
            {
                connected = false;
            }
        }
        // The next condition uses the comma operator to call setCurrentDevice(0) for its effect
        // and ignores its result. What decides is whether getCurrentDevice() then returns this
        // same device.
        if (entry.device != nullptr && !connected)
        {
            deviceLabel.setText(text("SC_NoDeviceConnected"), juce::dontSendNotification);
            configLabel.setText(text("SC_NoDeviceConnected"), juce::dontSendNotification);
        }
        else if (entry.device != nullptr && (audio->setCurrentDevice(0), true) &&
                 audio->getCurrentDevice().device == entry.device)
        {
            // Current even when the stream cannot start yet (a project without routing starts it later).
            ok = applyDevice(0);
        }
        else
        {
            // A device that cannot be made current is a failure: the workflow stays at this page.
            deviceLabel.setText(text("SC_FailedToEnableDevice"), juce::dontSendNotification);
            configLabel.setText(text("SC_FailedToEnableDevice"), juce::dontSendNotification);
        }
    }
    else if (count > 1)
    {
        deviceLabel.setText(TextFormatter(text("SC_MultipleDevicesConnected")).arg((unsigned)count).text,
                            juce::dontSendNotification);
        configLabel.setText({}, juce::dontSendNotification);
    }
    else
    {
        deviceLabel.setText(text("SC_NoDeviceConnected"), juce::dontSendNotification);
        configLabel.setText(text("SC_NoDeviceConnected"), juce::dontSendNotification);
    }

    // The first recording input with its first channel, and the default calibration file.
    const auto inputs = capture->getAvailableDevices();
    auto doc = document();
    if (inputs.empty())
    {
        micLabel.setText(text("SC_NoDeviceConnected"), juce::dontSendNotification);
        showTimedMessage(text("SCE03"), messageMs);
    }
    else
    {
        hideTimedMessage(text("SCE03"));
        // Replaces the input restored above, so the restored one survives only when the list is
        // empty.
        const auto input = inputs.front();
        capture->currentInput.store(input);
        if (input == -1)
            capture->setParameters(-1, 0, 0.0);
        micLabel.setText(capture->getCurrentInputName(false), juce::dontSendNotification);
        // Channel numbers count from 1 here, so 1 is the first channel; selectSampleRates gets the
        // same number.
        doc->recChannel = 1u;
        selectSampleRates(doc.get(), input, 1);

        // The feature table may name a calibration file inside the application's calibration
        // folder; without a name this step is skipped.
        const auto fileName = FeatureHolder::get("e894ac97a5062285", juce::String()).toString();
        if (fileName.isNotEmpty())
            applyDefaultCalibration(*doc, getAppFolder(AppFolder::micCalFiles).getChildFile(fileName));
    }

    // The workflow.
    auto* workflow = WorkflowManager::getInstance();
    // Both halves are needed: a recording input and a device applied to the project. If the user
    // declines to discard measurements, ok stays false and the workflow stays here even with a
    // microphone present.
    if (!inputs.empty() && ok)
    {
        workflow->unlockThrough<LevelsPage>();
    }
    else
    {
        // Resetting first closes steps that an earlier result had opened, then this page alone is
        // opened again.
        workflow->resetSteps();
        workflow->unlockThrough<SoundCardPage>();
    }
    // SoundCardPage::setBusy disables the whole panel while a job runs.
    setEnabled(true);
}

bool SoundSetupComponentKivo::applyDefaultCalibration(ovrin::OvrinDocument& doc, const juce::File& file)
{
    // A project's calibration is what its measurements were corrected with: a scan never replaces it,
    // nor gives one to a saved project measured without.
    bool hasCalibration = false;
    {
        // Held just for this look at the points, so the file is parsed later without blocking
        // other users of the document.
        const juce::ScopedLock lock(doc.mutex);
        hasCalibration = !doc.miccalpoints.empty();
    }
    if (hasCalibration || doc.miccalfile.get() != juce::File() || doc.getFile() != juce::File())
        return false;
    ovrin::ParsedCalibrationFile parsed;
    // The candidate test comes first, so a rejected file is never parsed. Both tests precede the
    // first write, which is what leaves the document unchanged on false.
    if (!isCalibrationFileCandidate(file) || parsed.parse(file) <= 0)
        return false;
    {
        // Clearing and refilling under one lock keeps other holders of the mutex from seeing a
        // half-filled list.
        const juce::ScopedLock lock(doc.mutex);
        doc.miccalpoints.clear();
        for (const auto& point : parsed.points())
        {
            ovrintoolbox::targetBreakPointS breakPoint;
            breakPoint.freq = point.first;
            breakPoint.gain = point.second;
            doc.miccalpoints.push_back(breakPoint);
        }
    }
    doc.miccalfile = file;
    // For a project that had no configuration, the DocumentResetMessage posted by applyDevice
    // arrives after this and clears the mark again.
    doc.markModified();
    return true;
}

void SoundSetupComponentKivo::handleMessage(const DocumentResetMessage&)
{
    document()->setModified(false);
}

bool SoundSetupComponentKivo::applyDevice(int index)
{
    auto* audio = AudioManager::getInstance();
    const auto entry = audio->getDevice((unsigned int)index);
    auto doc = document();
    const auto label = entry.type + " - " + deviceListName(entry);
    deviceLabel.setText(label, juce::dontSendNotification);

    // Derived before anything is written, because the comparison with the project and the later
    // writes must use the same values.
    const auto setup = deriveSetup(entry, doc->customSystem.get());
    // Main channels and subwoofers are shown apart: 8 outputs of which 2 are subwoofers read
    // "6.2".
    configLabel.setText(juce::String::formatted("%u.%u", setup.outputs - (unsigned)setup.subwoofers,
                                                (unsigned)setup.subwoofers),
                        juce::dontSendNotification);

    // A project with measurements is not rewritten behind the user's back; one measured with this
    // device as it is now keeps everything, its filter rates included.
    if (doc->hasMeasurements() && projectMatches(*doc, setup))
        return true;
    // Reached with measurements only when the project differs from the device. Cancelling returns
    // before any write to the document, and the caller then keeps the workflow on this page.
    if (doc->hasMeasurements())
    {
        if (!utility::dialogService().showOkCancelBox(
                juce::MessageBoxIconType::QuestionIcon, "Device changed",
                "Current setup has settings or measurements that will be discarded if you change the output "
                "device, continue?"))
            return false;
        LOG4CPLUS_INFO(log4cplus::Logger::getRoot(), "Clearing current document!");
        doc->clear();
        // The proxy keeps channels of its own, so they are cleared along with the document.
        ovrin::DataProxy::getInstance()->clearChannels();
    }

    // A project without a configuration yet takes the device's as its starting point, not as a change
    // of the user's: it counts as unchanged afterwards.
    if (doc->channels.get() == 0 && setup.outputs != 0)
        MessageListenerBase::postMessage(new DocumentResetMessage());

    for (unsigned int c = 0; c < setup.outputs; ++c)
    {
        // An output already routed to itself keeps its mapping; a missing or differing one is set
        // to c -> c. The lock covers the lookup only and is released before the setters run.
        bool routed = false;
        {
            const juce::ScopedLock lock(doc->mutex);
            const auto found = doc->chinfomap.find(c);
            routed = found != doc->chinfomap.end() && found->second.output == c;
        }
        if (!routed)
            doc->setChannelMapping(c, c, {});
        doc->setSubwoofer(c, setup.channels[c].isSubwoofer);
        doc->setNoEq(c, setup.channels[c].noEq);
    }
    // Stores an empty default explicitly, so groups left by an earlier device do not remain.
    if (setup.groups.empty())
        doc->setDefaultChannelGroups({});
    else
        doc->setDefaultChannelGroups(buildChannelGroups(setup.outputs, setup.groups));
    doc->filterSampleRates = setup.rates;
    if (setup.outputs != 0)
        doc->channels = setup.outputs;
    doc->customSystem = true;
    doc->queryDeviceTopologies(entry.device);
    // Stores the very string that projectMatches compares on the next scan.
    doc->playback = setup.playback;
    return true;
}
