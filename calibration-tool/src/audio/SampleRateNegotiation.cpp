/*
 * Chooses a playback and a capture rate by intersecting ascending rate lists, then applies the
 * pair. querySampleRates does the choosing and returns a code; checkSampleRates and
 * selectSampleRates take the registry's current device, call it and pass the code to
 * showSampleRateError. On code 0 selectSampleRates sets the project's playback rate, restarts
 * playback, opens the capture input and last stores the channel mask and the project's input
 * fields, because the recorded mask depends on the opened input's channel count.
 */
#include "audio/SampleRateNegotiation.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinDocument.h"
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/plugins/PluginCall.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <velumo_io/Device.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <iterator>

namespace
{
using Rates = std::vector<std::uint32_t>;

log4cplus::Logger logger()
{
    return log4cplus::Logger::getRoot();
}

/** The highest rate not above 48000 Hz; the lowest when all are above. rates: ascending, not empty. */
std::uint32_t pick(const Rates& rates)
{
    // The last match wins, so the order matters: {44100, 48000, 96000} gives 48000, while {88200,
    // 96000} has no match and keeps the front, 88200.
    std::uint32_t chosen = rates.front();
    for (const auto rate : rates)
        if (rate <= 48000)
            chosen = rate;
    return chosen;
}

Rates intersection(const Rates& a, const Rates& b)
{
    // std::set_intersection needs both ranges ascending. ratesOf sorts its list,
    // captureDeviceRates keeps the order of getSystemSamplerates, and the design rates have to
    // come in ascending order too.
    Rates common;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
    return common;
}

bool contains(const Rates& rates, std::uint32_t rate)
{
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

/** The device's rates, ascending and each once (devices are to give them so; the choice relies on it). */
Rates ratesOf(velumo_io::Device& device)
{
    Rates rates;
    guardedPluginCall("enumerateSamplerates", {}, false,
                      [&]
                      {
                          unsigned int rate = 0;
                          // The index runs from 0 until the device returns false. The list is
                          // filled by reference, so the guarded call's own return value is not
                          // needed.
                          for (unsigned int index = 0; device.enumerateSamplerates(index, &rate); ++index)
                              rates.push_back(rate);
                          return true;
                      });
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

/** The standard rates that capture device index lists; none for an index beyond the list. */
Rates captureDeviceRates(int index)
{
    const auto devices = CaptureManager::getInstance()->getCaptureDevices();
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size())
        return {};
    const auto& available = devices[static_cast<std::size_t>(index)].sampleRates;
    Rates rates;
    // Walking the system rates instead of the device's gives the result their order and drops
    // rates outside them: a device listing 96000, 48000 and 12345 contributes just the first two,
    // if both are system rates.
    for (const auto rate : AudioManager::getSystemSamplerates())
        if (contains(available, rate))
            rates.push_back(rate);
    return rates;
}

bool hasMeasurements(const ovrin::OvrinDocument& document)
{
    return !document.getMeasurementIds().empty();
}
} // namespace

int querySampleRates(ovrin::OvrinDocument* document, int captureIndex, velumo_io::Device* device,
                     std::uint32_t* captureRate, std::uint32_t* playbackRate)
{
    if (document == nullptr || device == nullptr)
        return 1;

    auto playbackRates = ratesOf(*device);
    const auto designRates = document->getFilterDesignRates();
    if (captureIndex == -1 || playbackRates.empty())
        return 1;

    // This copy is taken before playbackRates is narrowed below. For -2 the playback device's full
    // list stands in for a capture list and is not filtered by the system rates.
    const auto captureRates = captureIndex == -2 ? playbackRates : captureDeviceRates(captureIndex);
    if (captureRates.empty())
    {
        LOG4CPLUS_ERROR(logger(), "querySampleRates: Capture device supports NO system samplerate");
        return 3;
    }

    const bool measured = hasMeasurements(*document);
    const std::uint32_t projectRate = document->srPlay;
    // A project with measurements is tied to the rate they were made at, so the playback list
    // shrinks to that one rate and the user's fixed playback rate is not consulted.
    if (measured)
    {
        if (!contains(playbackRates, projectRate))
        {
            LOG4CPLUS_ERROR(
                logger(),
                "querySampleRates: Playback device does not support current document playback rate!");
            return 2;
        }
        LOG4CPLUS_INFO(logger(),
                       "querySampleRates: Document has measurements, limiting render rates to sample rate "
                           << projectRate);
        playbackRates = {projectRate};
    }
    else if (const int fixed =
                 SettingsManager::userSettings().getIntValue(settingkeys::playbackSampleRate, 0);
             fixed > 0)
    {
        // Not compared with the device's rates: the setting overrides them.
        playbackRates = {static_cast<std::uint32_t>(fixed)};
    }

    std::uint32_t capture = 0, playback = 0;
    auto common = intersection(captureRates, playbackRates);
    if (!common.empty())
    {
        LOG4CPLUS_TRACE(logger(), "querySampleRates: Capture & render rates overlap");
        // Design rates are a preference, not a condition. Overlap {48000, 96000} with design rates
        // {96000} leaves 96000; with design rates {44100} the overlap stays whole and pick returns
        // 48000.
        if (const auto designed = intersection(common, designRates); !designed.empty())
            common = designed;
        const auto rate = pick(common);
        LOG4CPLUS_TRACE(logger(), "querySampleRates: Capture & render rate = " << rate << " Hz selected");
        capture = playback = rate;
        if (measured && rate != projectRate)
        {
            LOG4CPLUS_ERROR(logger(), "querySampleRates: Project has " << projectRate);
            return 2;
        }
    }
    else
    {
        LOG4CPLUS_TRACE(logger(), "querySampleRates: No intersection between capture and playback rates");
        // Both limits are read before the design rates narrow playbackRates. Capture {44100} with
        // playback {48000, 96000} gives 44100, the highest capture rate, as it lies below 48000.
        // Capture {88200, 176400} with playback {96000} gives 88200, the lowest, as 176400 is not
        // below 96000.
        const auto lowestPlayback = playbackRates.front();
        const auto highestCapture = captureRates.back();
        if (const auto designed = intersection(playbackRates, designRates); !designed.empty())
            playbackRates = designed;
        playback = pick(playbackRates);
        capture = highestCapture < lowestPlayback ? highestCapture : captureRates.front();
    }

    // The box comes last in the condition, so the user is asked just when a local capture device
    // is used and lists the preferred rate. Cancel keeps the negotiated rate.
    const int preferred = SettingsManager::userSettings().getIntValue(settingkeys::captureSampleRate, 0);
    if (captureIndex != -2 && preferred > 0 &&
        contains(captureRates, static_cast<std::uint32_t>(preferred)) &&
        showOkCancelBoxFromAnyThread(juce::MessageBoxIconType::InfoIcon, "Sample rate",
                                     "Overriding capture rate " + juce::String(capture) + " with " +
                                         juce::String(preferred) + " ?"))
    {
        capture = static_cast<std::uint32_t>(preferred);
    }

    LOG4CPLUS_TRACE(logger(), "querySampleRates: Capture = " << capture << ", Playback = " << playback);
    if (captureRate != nullptr)
        *captureRate = capture;
    if (playbackRate != nullptr)
        *playbackRate = playback;
    return 0;
}

bool checkSampleRates(ovrin::OvrinDocument* document, int captureIndex)
{
    const auto current = AudioManager::getInstance()->getCurrentDevice();
    // Without a current device the result is code 1, which returns false and shows no message.
    const int code = querySampleRates(document, captureIndex, current.device, nullptr, nullptr);
    showSampleRateError(code);
    return code == 0;
}

void showSampleRateError(int code)
{
    const juce::String title("Velumo");
    switch (code)
    {
    case 2:
        showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, title,
                                    "Playback device doesn't support project sample rate!");
        break;
    case 3:
        showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, title,
                                    "Recording device doesn't support any output device sample rate!");
        break;
    case 4:
        showMessageBoxFromAnyThread(
            juce::MessageBoxIconType::InfoIcon, title,
            "Could not open recording device. Make sure it is not in use by another application.");
        break;
    default:
        break;
    }
}

void nameCurrentInputInProject(ovrin::OvrinDocument& document)
{
    auto* captureManager = CaptureManager::getInstance();
    const auto current = captureManager->currentInput.load();
    if (current == -1)
        return;
    // Comparing what the stored name resolves to, not its text, keeps an older spelling of the
    // same input.
    if (CaptureManager::findInput(captureManager->getCaptureDevices(), document.record.get()) != current)
        document.record = captureManager->getProjectInputName();
}

bool selectSampleRates(ovrin::OvrinDocument* document, int captureIndex, std::uint32_t channelMask,
                       ProjectInput input)
{
    auto* registry = AudioManager::getInstance();
    const auto current = registry->getCurrentDevice();
    std::uint32_t capture = 0, playback = 0;
    int inputChannels = 0;
    int code = querySampleRates(document, captureIndex, current.device, &capture, &playback);

    if (code == 0 && hasMeasurements(*document) && playback != document->srPlay.get())
        code = 2;

    if (code == 0)
    {
        document->srPlay = playback;

        // The registry needs the new rate before tryStartAudioStream. All this precedes the
        // opening of the capture input, so code 4 leaves the playback rate applied.
        registry->setSampleRate(playback);
        registry->sampleRateChanged();
        registry->tryStartAudioStream(); // reports its own failure

        auto* captureManager = CaptureManager::getInstance();
        if (captureIndex == -2)
        {
            const auto inputs = guardedPluginCall("maxNoOfInputChannels", current.name, 0u,
                                                  [&] { return current.device->maxNoOfInputChannels(); });
            inputChannels = static_cast<int>(inputs);
            // For -2 setParameters opens no device and returns true, so its result needs no check
            // here.
            captureManager->setParameters(-2, static_cast<std::int32_t>(inputs), capture);
        }
        else if (inputChannels = captureManager->getNumInputChannels(captureIndex);
                 !captureManager->setParameters(captureIndex, inputChannels, capture) ||
                 captureManager->currentInput == -1)
        {
            code = 4;
        }
    }

    if (code == 0)
    {
        auto* captureManager = CaptureManager::getInstance();
        // The project keeps its channel; the capture records the one this input has of it (a device
        // capturing through its own connection without channels delivers its one signal whatever
        // the mask).
        const auto recordedMask = CaptureManager::channelMaskOnInput(channelMask, inputChannels);
        // Example: project mask 4 on a two-channel input records with mask 1. nameOpened still
        // stores 4 in recChannel, while a project without an input gets 1.
        captureManager->setChannelMask(recordedMask);
        if (input == ProjectInput::nameOpened)
        {
            nameCurrentInputInProject(*document);
            document->recChannel = channelMask;
        }
        else if (document->record.get().isEmpty())
        {
            // The project is given the input with the channel it records, not a channel of another
            // input that this one may lack.
            nameCurrentInputInProject(*document);
            document->recChannel = recordedMask;
        }

        // Another capture rate still runs, but srCapture keeps its former value.
        const bool usableCaptureRate =
            capture == 44100 || capture == 48000 || capture == 88200 || capture == 96000;
        if (usableCaptureRate)
            document->srCapture = capture;
    }

    showSampleRateError(code);
    return code == 0;
}
