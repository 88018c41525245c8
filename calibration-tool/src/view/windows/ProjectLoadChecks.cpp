// The checks of a loaded project against the devices at hand, before it becomes the current project.

#include "audio/AudioManager.h"
#include "audio/DeviceAnswers.h"
#include "audio/DeviceListName.h"
#include "audio/LostConnectionAdvice.h"
#include "audio/SampleRateNegotiation.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/alerts/DialogService.h"
#include "utils/features/FeatureHolder.h"
#include "utils/plugins/PluginCall.h"
#include "utils/settings/SettingsManager.h"
#include "utils/text/TextFormatter.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <map>
#include <velumo_io/Device.h>
#include <velumo_io/DeviceCapabilities.h>

namespace
{
using Entry = AudioManager::SDeviceEntry;

/** The English texts of the report's keys, for a language file that lacks them. */
juce::String reportText(const char* key)
{
    static const std::map<juce::String, juce::String> english{
        {"PlaybackDeviceNotAvailable", "- Playback device '{1}' currently not available"},
        {"NewProjectPlaybackDevice", "- Project will use playback device '{1}'"},
        {"NoRecDeviceInProject", "- No recording device defined in project"},
        {"RecDeviceNotAvailable", "- Recording device '{1}' currently not available"},
        {"NewProjectRecDevice", "- Project will use recording device '{1}'"},
        {"PlaybackDeviceCannotBeOpened", "- Playback device '{1}' cannot be opened"},
        {"PlaybackDeviceChannelMismatch",
         "- Playback device '{1}' channel mismatch, loaded project has too many channels"},
        {"PlaybackDeviceConfigMismatch", "- Device configuration mismatch, no device supports loaded project "
                                         "configuration '{2}'. Either load a "
                                         "matching project, or reconfigure '{1}'."},
        {"PlaybackDeviceConfigMismatch2",
         "- Device configuration matches, but project LFE channel does not match the device."},
        {"RecDeviceCannotBeOpened", "- Recording device '{1}' cannot be opened"}};
    const juce::String name(key);
    const auto translated = juce::translate(name);
    if (translated != name)
        return translated;
    const auto found = english.find(name);
    return found != english.end() ? found->second : name;
}

/** The report's line for a project that no device can play. */
const char* const noPlaybackDeviceLine = "- No playback device can be used for the project";

/** One finding per line. */
struct Report
{
    juce::String text;

    void add(const juce::String& line)
    {
        if (text.isNotEmpty())
            text << "\n";
        text << line;
    }
    void addKey(const char* key) { add(reportText(key)); }
    void addKey(const char* key, const juce::String& first)
    {
        add(TextFormatter(reportText(key)).arg(first).text);
    }
    void addKey(const char* key, const juce::String& first, const juce::String& second)
    {
        add(TextFormatter(reportText(key)).arg(first).arg(second).text);
    }
};

/** The device name of a "type:name" key: the part after the first ":", empty without one. */
juce::String deviceNameOf(const juce::String& key)
{
    return key.containsChar(':') ? key.fromFirstOccurrenceOf(":", false, false) : juce::String();
}

juce::String layoutText(unsigned channels, unsigned subwoofers)
{
    return juce::String(channels - subwoofers) + "." + juce::String(subwoofers);
}

unsigned outputCount(const Entry& entry)
{
    if (entry.device == nullptr)
        return 0;
    return guardedPluginCall("maxNoOfOutputChannels", entry.name, 0u,
                             [&] { return entry.device->maxNoOfOutputChannels(); });
}

unsigned capabilitiesOf(const Entry& entry)
{
    if (entry.device == nullptr)
        return 0;
    if (entry.capabilities != -1)
        return (unsigned)entry.capabilities;
    return guardedPluginCall("getCapabilities", entry.name, 0u,
                             [&] { return entry.device->getCapabilities(); });
}

bool supportsRate(const Entry& entry, unsigned rate)
{
    if (entry.device == nullptr)
        return false;
    for (unsigned index = 0;; ++index)
    {
        unsigned value = 0;
        const bool more =
            guardedPluginCall("enumerateSamplerates", entry.name, false,
                              [&] { return entry.device->enumerateSamplerates(index, &value); });
        if (!more)
            return false;
        if (value == rate)
            return true;
    }
}

/** The position of entry in the registry's device list; -1 when it is not listed. */
int indexInRegistry(const Entry& entry)
{
    auto* audio = AudioManager::getInstance();
    for (unsigned i = 0; i < audio->getNumDevices(); ++i)
    {
        const auto listed = audio->getDevice(i);
        if (listed.device == entry.device && listed.type == entry.type && listed.name == entry.name)
            return (int)i;
    }
    return -1;
}

juce::String keyOf(const Entry& entry)
{
    return entry.type + ":" + entry.name;
}

/** Makes the first listed device that is not failed's own and can be reached the current one; when
    there is none, the first of the list as before. */
void fallBackFrom(const Entry& failed, DeviceAnswers& answers)
{
    auto* audio = AudioManager::getInstance();
    for (unsigned i = 0; i < audio->getNumDevices(); ++i)
    {
        const auto listed = audio->getDevice(i);
        if (listed.device != failed.device && listed.connected && answers.reachable(listed))
        {
            audio->setCurrentDevice((int)i);
            return;
        }
    }
    audio->setCurrentDevice(0);
}
} // namespace

void ProgressWindow::onDocumentLoaded(const DocumentLoadedMessage& message)
{
    const ovrin::OvrinDocument::Ptr document = message.document;
    if (document == nullptr)
    {
        setProjectButtonsEnabled(true);
        return;
    }

    auto* audio = AudioManager::getInstance();
    auto* capture = CaptureManager::getInstance();
    const bool layoutByDevice = FeatureHolder::get("868fa757536473e1", true);
    const auto playback = document->playback.get();
    const auto record = document->record.get();
    const unsigned channels = document->channels.get();
    const bool customSystem = document->customSystem.get();

    Report report;
    bool refuse = false;

    // First everything that may refuse the project, without touching any device: a refused project
    // leaves the current device, input and attenuations as they were.
    std::vector<Entry> candidates;
    if (playback.isEmpty())
    {
        report.add("- No playback device defined in project");
        refuse = true;
    }
    else
    {
        candidates = audio->findDevices(playback);
        if (candidates.empty())
        {
            report.addKey("PlaybackDeviceNotAvailable", deviceNameOf(playback));
            if (layoutByDevice)
                refuse = true;
        }
    }

    int captureIndex = -1;
    if (record.isEmpty())
    {
        report.addKey("NoRecDeviceInProject");
        refuse = true;
    }
    else
    {
        captureIndex = CaptureManager::findInput(capture->getCaptureDevices(), record);
        if (captureIndex == -1)
            report.addKey("RecDeviceNotAvailable", record);
    }

    const bool hadCandidates = !candidates.empty();
    if (hadCandidates)
    {
        unsigned projectSubwoofers = 0;
        for (unsigned c = 0; c < channels; ++c)
            if (document->isSubwoofer(c))
                ++projectSubwoofers;
        const auto projectLayout = layoutText(channels, projectSubwoofers);

        std::vector<Entry> fitting;
        for (const auto& candidate : candidates)
        {
            const unsigned outputs = outputCount(candidate);
            if (outputs < channels)
                continue;
            if (layoutByDevice)
            {
                unsigned subwoofers = 0;
                for (unsigned o = 0; o < outputs; ++o)
                    if (AudioManager::getChannelName(candidate, customSystem, o, (int)outputs).isSubwoofer)
                        ++subwoofers;
                if (layoutText(outputs, subwoofers) != projectLayout)
                    continue;
            }
            fitting.push_back(candidate);
        }
        candidates = std::move(fitting);

        if (candidates.empty())
        {
            report.addKey("PlaybackDeviceConfigMismatch", deviceNameOf(playback), projectLayout);
            refuse = true;
        }
        else if (layoutByDevice)
        {
            const auto& first = candidates.front();
            for (unsigned c = 0; c < channels; ++c)
                if (document->isSubwoofer(c) !=
                    AudioManager::getChannelName(first, customSystem, c, (int)channels).isSubwoofer)
                {
                    report.addKey("PlaybackDeviceConfigMismatch2");
                    refuse = true;
                    break;
                }
        }
    }

    // Positions are ids below the bound: one beyond it (a damaged or foreign file) would make the
    // measurement page build a marker for every id up to it.
    if (const auto ids = document->getMeasurementIds();
        !ids.empty() && ids.back() >= ovrin::OvrinDocument::maxMeasurementPositions)
    {
        report.add("- Measurement position " + juce::String((juce::uint64)ids.back() + 1) +
                   " is out of range, a project holds at most " +
                   juce::String(ovrin::OvrinDocument::maxMeasurementPositions) + " positions");
        refuse = true;
    }

    const auto showReport = [&report]
    {
        if (report.text.isNotEmpty())
            utility::dialogService().showMessageBox(juce::MessageBoxIconType::WarningIcon,
                                                    juce::translate("Load project"),
                                                    juce::translate("Load messages") + ":\n" + report.text);
    };

    if (refuse)
    {
        // The project is not loaded: the user is told so, and which device the current project
        // keeps playing on.
        const auto inUse = audio->getCurrentDevice();
        report.add(inUse.device != nullptr
                       ? "- Project not loaded, playback device '" + deviceListName(inUse) + "' stays in use"
                       : juce::String("- Project not loaded, no playback device is in use"));
        showReport();
        setProjectButtonsEnabled(true);
        return;
    }

    // The project is usable: choose and open its devices. The load is one action for the user: the
    // device is started once however many steps set it up, and a device that does not start is told
    // of once, by the report.
    AudioManager::StartAttempts startAttempts;
    DeviceAnswers answers(document->srPlay.get());
    Entry chosen;
    bool onItsOwnDevice = false;
    const velumo_io::Device* notOpened = nullptr;
    if (hadCandidates)
    {
        chosen = candidates.front();
        const int index = indexInRegistry(chosen);
        // A device whose unit went after the scan is still listed, and its start may not even be
        // tried (no rate chosen yet): it is asked whether it can be reached before it is made
        // current, so that a device that does not answer never becomes current (the pages would
        // ask it at once).
        const bool started = index >= 0 && answers.reachable(chosen) && audio->setCurrentDevice(index);
        onItsOwnDevice = started;
        if (!started)
        {
            LOG4CPLUS_WARN(log4cplus::Logger::getRoot(), "Load project: Couldn't find output device '"
                                                             << keyOf(chosen).toStdString() << "'");
            report.addKey("PlaybackDeviceCannotBeOpened", deviceNameOf(playback));
            if (lostconnection::tellsOfLostConnection(startAttempts.failuresReported()) ||
                !answers.reachable(chosen))
                report.add("- " + lostconnection::wayOutText(deviceListName(chosen)));
            // The project goes on with another device; the report below names it.
            notOpened = chosen.device;
            fallBackFrom(chosen, answers);
        }
        else if (channels > outputCount(chosen))
        {
            report.addKey("PlaybackDeviceChannelMismatch", deviceNameOf(playback));
        }
        else
        {
            // Only channels routed to one of the device's outputs: a channel without an output
            // (stored as -1) or with one the device lacks has nothing to attenuate there.
            std::vector<std::pair<unsigned, float>> attenuations;
            const unsigned deviceOutputs = outputCount(chosen);
            {
                const juce::ScopedLock lock(document->mutex);
                for (unsigned c = 0; c < channels; ++c)
                {
                    const auto info = document->chinfomap.find(c);
                    if (info != document->chinfomap.end() && info->second.output < deviceOutputs)
                        attenuations.emplace_back(info->second.output, info->second.attenuation);
                }
            }
            for (const auto& setting : attenuations)
                guardedPluginCall(
                    "setChannelAttenuation", chosen.name, false,
                    [&] { return chosen.device->setChannelAttenuation(setting.first, setting.second); });
        }

        if (captureIndex != -1 && !checkSampleRates(document.get(), captureIndex))
            report.addKey("RecDeviceCannotBeOpened", record);
    }
    else
    {
        const auto current = audio->getCurrentDevice();
        if (current.device != nullptr)
        {
            if (outputCount(current) < channels)
            {
                audio->setCurrentDevice(0);
            }
            else if (supportsRate(current, document->srPlay.get()))
            {
                document->playback = keyOf(current);
                chosen = current;
            }
            else
            {
                audio->setCurrentDevice(0);
            }
        }
    }

    // Whichever way the project came to another playback device than its own (its own not found,
    // not opened, or gone since the scan), the report names the one it now plays on, as the lists
    // name it; or says that none can play.
    if (!onItsOwnDevice)
    {
        const auto inUse = audio->getCurrentDevice();
        if (inUse.device != nullptr && inUse.device != notOpened && answers.reachable(inUse))
            report.addKey("NewProjectPlaybackDevice", deviceListName(inUse));
        else
            report.add(noPlaybackDeviceLine);
    }

    if (captureIndex != -1)
    {
        capture->currentInput.store(captureIndex);
    }
    else
    {
        const auto devices = capture->getCaptureDevices();
        const int input = capture->currentInput.load();
        bool taken = false;
        if (juce::isPositiveAndBelow(input, (int)devices.size()))
        {
            const auto& rates = devices[(size_t)input].sampleRates;
            // The current input records for the project, which keeps naming its own microphone:
            // neither the load nor the pages set up for it change what was saved (only the user's
            // choice of another input on the microphone page does).
            if (std::find(rates.begin(), rates.end(), document->srCapture.get()) != rates.end())
            {
                report.addKey("NewProjectRecDevice", capture->getCurrentInputName(false));
                taken = true;
            }
        }
        if (!taken)
            capture->setParameters(-1, 0, 0.0);
    }

    showReport();

    // Accepted: the project becomes current.
    SettingsManager::userSettings().setValue("LastOpenedProject", document->getFile().getFullPathName());
    setOwnerTitle(document->title.get());
    ovrin::OvrinFileManager::getInstance()->setDocument(document);

    auto* proxy = ovrin::DataProxy::getInstance();
    proxy->documentReset();
    proxy->rebuildChannelGroups();
    proxy->refreshChannels();
    proxy->channelsReloaded();

    auto* workflow = WorkflowManager::getInstance();
    const int previous = juce::jmax(0, workflow->getCurrentPageIndex());
    workflow->resetSteps();

    const auto findPage = [workflow](auto predicate)
    {
        for (int i = 0; i < workflow->getNumPages(); ++i)
            if (predicate(*workflow->getPage(i)))
                return i;
        return -1;
    };
    int target = -1;
    bool shownPageTold = false;
    if (document->hasMeasurements())
    {
        const int graph = findPage([](const WorkPage& p) { return p.filterDesignStep; });
        if (graph >= 0)
        {
            workflow->unlockThroughPage(graph);
            target = graph;
            if (workflow->getCurrentPageIndex() == graph)
            {
                workflow->getPage(graph)->refreshFromDocument();
                shownPageTold = true;
            }
        }
        // Export only to the project's own device, and only when that device is the current one.
        const auto current = audio->getCurrentDevice();
        const bool ownDeviceIsCurrent = chosen.device != nullptr && current.device == chosen.device;
        if (ownDeviceIsCurrent && (capabilitiesOf(chosen) & velumo_io::Capability_kFilterSlots) != 0 &&
            document->hasDesignedFilters())
        {
            const int exportPage = findPage([](const WorkPage& p) { return p.exportStep; });
            if (exportPage >= 0)
            {
                workflow->unlockThroughPage(exportPage);
                target = exportPage;
            }
        }
    }
    else
    {
        const int measurements = findPage([](const WorkPage& p) { return p.measurementsStep; });
        if (measurements >= 0)
        {
            workflow->unlockThroughPage(measurements);
            target = measurements;
        }
    }
    // The page shown sets itself up for the new project: a page the workflow moves to does so on
    // activation, the page that stays is told (the measurements page opens the project's devices
    // at its rates, which the next take uses).
    if (target >= 0 && target < previous)
        workflow->goToPage(target, false);
    else if (auto* shown = workflow->getPage(workflow->getCurrentPageIndex()); shown && !shownPageTold)
        shown->refreshFromDocument();

    setProjectButtonsEnabled(true);
}
