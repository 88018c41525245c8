/*
 * Takes a start request through a chain of checks on the playback device, the sample rates and the
 * capture input, and queues one job on the inherited thread pool only if none of them refuses. The
 * job reports back through operations that each post a message; handleMessage later passes the
 * event to the registered listeners, or shows a box for an error. One recursive lock covers
 * starting, stopping and listener changes. It is held across a whole start, so two starts cannot
 * both find the pool empty. The posting operations take no lock of their own.
 */
#include "dsp/measurement/MeasurementManager.h"

#include "audio/AudioManager.h"
#include "audio/DeviceListName.h"
#include "audio/LostConnectionAdvice.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/measurement/MeasurementJob.h"
#include "model/OvrinFileManager.h"
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/logging/PeerText.h"
#include "utils/plugins/PluginCall.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <array>

namespace
{
log4cplus::Logger logger()
{
    return log4cplus::Logger::getRoot();
}

/** The pool's threads run one step above normal priority. */
constexpr auto measurementThreadPriority = juce::Thread::Priority::high;
} // namespace

// A function-local static is built on the first call, and the language makes that first call safe
// from several threads at once.
DummyAsyncListener& DummyAsyncListener::instance()
{
    static DummyAsyncListener listener;
    return listener;
}

// Two threads with the default stack size (0). The second thread does not allow a second run:
// startMeasurementSequence refuses while the pool holds any job.
MeasurementManager::MeasurementManager() : juce::ThreadPool(2, 0, measurementThreadPriority) {}

MeasurementManager::~MeasurementManager()
{
    // Has to happen in this body: the base pool is destroyed only after the lock and the listener
    // array are gone, and a job was given a pointer to this manager.
    stopMeasurement();
}

// The pointer is stored without ownership, so a listener must be removed before it is destroyed.
void MeasurementManager::addListener(MeasurementsListener* listener)
{
    const std::lock_guard guard(lock);
    listeners.add(listener);
}

void MeasurementManager::removeListener(MeasurementsListener* listener)
{
    const std::lock_guard guard(lock);
    listeners.removeAllInstancesOf(listener);
    listeners.minimiseStorageOverheads();
}

// The lock stays held during the wait, so another thread that needs it is blocked for up to 5 s. A
// running job can still report meanwhile, because the reporting operations only post. False means
// the time ran out with a job still in the pool.
bool MeasurementManager::stopMeasurement()
{
    const std::lock_guard guard(lock);
    if (getNumJobs() == 0)
        return true;
    return removeAllJobs(true, 5000);
}

// For example "a=1;b=;A=3;c;" gives two pairs: a is 3, since A replaces its value, and b is empty.
// The piece c has one part and the empty piece after the last ";" has none, so both are dropped.
// Spaces are not trimmed and stay part of the key or value.
juce::StringPairArray MeasurementManager::parseStimulusParameters(const juce::String& reply)
{
    juce::StringPairArray pairs;
    for (const auto& piece : juce::StringArray::fromTokens(reply, ";", {}))
    {
        const auto parts = juce::StringArray::fromTokens(piece, "=", {});
        if (parts.size() == 2)
            pairs.set(parts[0], parts[1]);
    }
    return pairs;
}

bool MeasurementManager::startMeasurementSequence(int measurementIndex)
{
    // Held until the job is added, so the test for an empty pool still counts against another
    // start when addJob is reached.
    const std::lock_guard guard(lock);
    if (getNumJobs() > 0)
        return false;

    auto entry = AudioManager::getInstance()->getCurrentDevice();
    if (entry.device == nullptr)
        return false;
    auto& device = *entry.device;

    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    // Example of the mismatch: 480 samples are 10 ms at 48000 Hz, but about 10.9 ms on a device
    // running at 44100 Hz.
    const auto playbackRate = AudioManager::getInstance()->getSampleRate();
    // Changes only the wording of the box; a rate mismatch refuses the start either way.
    const bool hasMeasurements = !document->getMeasurementIds().empty();
    // The run makes its sweeps and counts its delays at the project's rates: a device at another
    // rate would store every delay too long or too short.
    if (const auto projectRate = document->srPlay.get(); projectRate != playbackRate)
    {
        LOG4CPLUS_ERROR(logger(), "startMeasurementSequence: Project has rate "
                                      << projectRate << " but playback rate is " << playbackRate);
        const auto text = hasMeasurements ? "Project sample rate (" + juce::String(projectRate) +
                                                " Hz) cannot be changed.\nThe playback device runs at " +
                                                juce::String(playbackRate) + " Hz."
                                          : "Project sample rate (" + juce::String(projectRate) +
                                                " Hz) is not the playback device's (" +
                                                juce::String(playbackRate) + " Hz).";
        showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, "Sample rate mismatch", text);
        return false;
    }

    // A value of 0 leaves the kHostStimulus bit clear, which leads to the stimulus query below.
    const auto capabilities =
        guardedPluginCall("getCapabilities", entry.name, 0u, [&] { return device.getCapabilities(); });
    if (!checkCapture())
        return false;
    // Comes after checkCapture because that step may have just opened the input whose rate is
    // compared here.
    if (!checkCaptureRate(document->srCapture.get(), playbackRate))
        return false;

    // Stays empty when the device has the kHostStimulus bit; otherwise the job receives at least
    // five pairs.
    juce::StringPairArray parameters;
    if ((capabilities & velumo_io::Capability_kHostStimulus) == 0 &&
        !queryStimulusParameters(device, entry.name, playbackRate, parameters))
        return false;

    // The last step before queueing, so a refused start leaves the device's filtering as it was.
    switchFilteringOff(device, entry.name);

    // The true hands the job to the pool, which deletes it when it is done. Returning true
    // therefore means queued, not that anything has played yet.
    addJob(new MeasurementJob(this, measurementIndex, parameters), true);
    return true;
}

bool MeasurementManager::checkCapture()
{
    // The capture must be able to record before anything plays: no input, a playback device that
    // cannot capture, or an input that does not open would only fail once the sweeps are playing.
    auto* capture = CaptureManager::getInstance();
    // Read once, so the branches, the log and the box all speak of the same input. -2 is the
    // playback device's own capture and 0 or more an input device; any other value, such as -1,
    // leaves usable false.
    const auto input = capture->currentInput.load();
    bool usable = false;
    if (input == -2)
        usable = CaptureManager::capturesThroughPlaybackDevice(input);
    else if (input >= 0)
    {
        // An input whose source went away records nothing of it, however long it runs: it is opened
        // again, which connects it to the source that is there now (one started again since).
        if (capture->hasLostInputChannels())
        {
            LOG4CPLUS_WARN(logger(), "startMeasurementSequence: the recording input lost its source, "
                                     "opening it again");
            // Reopening is not enough by itself: the input must also report that it is running.
            // The same holds below for an idle input, while one that already runs with its source
            // is left untouched.
            usable = capture->reopenInput() && capture->isInputRunning();
        }
        else
            usable = capture->isInputRunning() ||
                     (capture->setParameters(input, capture->getNumInputChannels(input),
                                             capture->sampleRate.load()) &&
                      capture->isInputRunning());
    }
    if (usable)
        return true;

    LOG4CPLUS_ERROR(logger(),
                    "startMeasurementSequence: no capture input can record (input " << input << ")");
    auto text = MeasurementJob::captureFailedText;
    // The advice names an input device, so it is added only when one is selected.
    if (input >= 0)
        text << "\n" << lostconnection::recordingWayOutText(capture->getCurrentInputName(true));
    showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, "Measurement Error", text);
    return false;
}

bool MeasurementManager::checkCaptureRate(std::uint32_t projectRate, std::uint32_t playbackRate)
{
    // The playback device records at its own rate; an input device at the rate it was opened with.
    auto* capture = CaptureManager::getInstance();
    const auto input = capture->currentInput.load();
    // With input -2 the playback rate has already been matched to the project's, so this passes
    // only if both project rates are equal. A project playing at 48000 Hz and capturing at 96000
    // Hz needs a separate input device.
    const auto captureRate =
        input == -2 ? playbackRate : static_cast<std::uint32_t>(capture->sampleRate.load());
    if (captureRate == projectRate)
        return true;
    LOG4CPLUS_ERROR(logger(), "startMeasurementSequence: Project has capture rate "
                                  << projectRate << " but the capture records at " << captureRate);
    showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, "Sample rate mismatch",
                                "Project capture rate (" + juce::String(projectRate) +
                                    " Hz) is not the recording device's (" + juce::String(captureRate) +
                                    " Hz).");
    return false;
}

bool MeasurementManager::queryStimulusParameters(velumo_io::Device& device, const juce::String& deviceName,
                                                 std::uint32_t playbackRate,
                                                 juce::StringPairArray& parameters)
{
    // Zero-filled and one byte longer than the 511 given to the device, so a reply that keeps to
    // that limit is still terminated for fromUTF8.
    std::array<char, 512> reply{};
    const auto result = guardedPluginCall(
        "queryStimulus", deviceName, velumo_io::Result_kFailed,
        [&]
        { return device.queryStimulus(velumo_io::Device::kSineLogSweep, playbackRate, reply.data(), 511); });

    if (result == velumo_io::Result_kOk)
    {
        const auto text = juce::String::fromUTF8(reply.data());
        LOG4CPLUS_INFO(logger(), "Device::queryStimulus - Device reported '"
                                     << quotePeerText(text).toStdString() << "'");
        parameters = parseStimulusParameters(text);
        // Counts distinct keys, not pieces: five pieces of which two share a key make four pairs
        // and are refused.
        if (parameters.size() > 4)
            return true;
        showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, "Device Error",
                                    "wrong number of stimuli parameters parsed (" +
                                        juce::String(parameters.size()) + ")");
        return false;
    }
    if (result == velumo_io::Result_kSamplerateNotSupported)
    {
        LOG4CPLUS_ERROR(logger(),
                        "Device::queryStimulus - Device does not support samplerate " << playbackRate);
        showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, "Device Error",
                                    "Device doesn't not support " + juce::String(playbackRate) + " Hz");
        return false;
    }
    // Every result other than success or an unsupported rate ends here, Result_kFailed included.
    LOG4CPLUS_ERROR(logger(), "Device::queryStimulus - Device does not support operation!!");
    showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, "Device Error",
                                "Device doesn't support stimuli query which is needed for operation!");
    return false;
}

void MeasurementManager::switchFilteringOff(velumo_io::Device& device, const juce::String& deviceName)
{
    // The box appears only if the setting is on; by default filtering is switched off without
    // asking. Cancel skips just this step, and the measurement is still queued.
    if (SettingsManager::userSettings().getBoolValue(settingkeys::inhibitFilteringDisable, false) &&
        !showOkCancelBoxFromAnyThread(juce::MessageBoxIconType::InfoIcon, "Filtering disable",
                                      "Automatic filtering disable is inhibited. Press OK to disable device "
                                      "filtering prior to measurement"))
        return;
    // A device that refuses still gets measured.
    guardedPluginCall("setFilteringEnabled", deviceName, 0,
                      [&]
                      {
                          device.setFilteringEnabled(false);
                          // Gives the guarded call a value to return, of the same type as the 0
                          // passed to it; nothing reads it.
                          return 0;
                      });
}

// MeasurementsListenerAsync ---------------------------------------------------------------------------

void MeasurementManager::stimulusStarted(int channel)
{
    postMessage(new StartedStimulusMessage(channel));
}

void MeasurementManager::stimulusStopped()
{
    postMessage(new StoppedStimulusMessage());
}

// The message holds a counted reference, so the measurement outlives the wait in the queue even if
// the run lets go of it. Listeners see its state at delivery, not at posting.
void MeasurementManager::measurementStarted(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index)
{
    postMessage(new StartedMeasurementMessage(measurement, index));
}

void MeasurementManager::measurementStopped(const ovrin::MultiChannelMeasurement::Ptr& measurement, int index)
{
    postMessage(new StoppedMeasurementMessage(measurement, index));
}

void MeasurementManager::measurementFinished(const ovrin::MultiChannelMeasurement::Ptr& measurement,
                                             int index)
{
    postMessage(new FinishedMeasurementMessage(measurement, index));
}

void MeasurementManager::processingCompleted(int index, bool failed)
{
    postMessage(new CompletedProcessingMessage(index, failed));
}

void MeasurementManager::logEntry(const juce::String& text)
{
    postMessage(new LogEntryMessage(text));
}

// Not one of the listener events: the text ends in a message box and is not relayed.
void MeasurementManager::postError(const juce::String& text, int severity)
{
    postMessage(new MeasurementErrorMessage(text, severity));
}

// The relay -------------------------------------------------------------------------------------------

template <typename Call> void MeasurementManager::relay(Call call)
{
    // A listener may remove itself from inside its handler: walk a copy.
    const auto current = listeners;
    // The copy is taken without the lock, which relies on listeners changing only on the message
    // thread, where this runs too. A listener added by a handler gets its first event with the
    // next message.
    for (auto* listener : current)
        call(*listener);
}

void MeasurementManager::handleMessage(const MeasurementErrorMessage& message)
{
    // Any severity other than notice is shown as an error.
    if (message.severity == MeasurementErrorMessage::notice)
        showMessageBoxFromAnyThread(juce::MessageBoxIconType::InfoIcon, "Measurement Notification",
                                    message.text);
    else
        // A take reaches only the current playback device: a lost connection is its own.
        showMessageBoxFromAnyThread(
            juce::MessageBoxIconType::WarningIcon, "Measurement Error",
            lostconnection::withWayOut(message.text,
                                       deviceListName(AudioManager::getInstance()->getCurrentDevice())));
}

void MeasurementManager::handleMessage(const LogEntryMessage& message)
{
    // Capturing the message by reference works because relay calls all listeners before it
    // returns.
    relay([&](MeasurementsListener& l) { l.logEntry(message.text); });
}

void MeasurementManager::handleMessage(const StartedStimulusMessage& message)
{
    relay([&](MeasurementsListener& l) { l.stimulusStarted(message.channel); });
}

void MeasurementManager::handleMessage(const StoppedStimulusMessage&)
{
    relay([](MeasurementsListener& l) { l.stimulusStopped(); });
}

void MeasurementManager::handleMessage(const StartedMeasurementMessage& message)
{
    // Every listener receives the same measurement object, so a change made by one is visible to
    // those after it.
    relay([&](MeasurementsListener& l) { l.measurementStarted(message.measurement, message.index); });
}

void MeasurementManager::handleMessage(const StoppedMeasurementMessage& message)
{
    relay([&](MeasurementsListener& l) { l.measurementStopped(message.measurement, message.index); });
}

void MeasurementManager::handleMessage(const FinishedMeasurementMessage& message)
{
    relay([&](MeasurementsListener& l) { l.measurementFinished(message.measurement, message.index); });
}

void MeasurementManager::handleMessage(const CompletedProcessingMessage& message)
{
    // A failure travels only as this flag; a box appears only if postError was called as well.
    relay([&](MeasurementsListener& l) { l.processingCompleted(message.index, message.failed); });
}
