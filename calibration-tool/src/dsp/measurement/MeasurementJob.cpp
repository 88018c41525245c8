/*
 * Runs one measurement take as a thread-pool job, built as a state machine. Each step does a piece
 * of work and sets the next state: prepare sweep and buffer, start stimulus and capture, poll
 * until both end, judge the recording, then queue its processing. A stop or a lost stream leads
 * through the stopped state instead, and an override file jumps straight to the recorded one.
 * Device callbacks only push events into a ring, which the run drains on its own thread. Device
 * error texts may vanish when read, so the steps pass them on through shared members.
 */
#include "dsp/measurement/MeasurementJob.h"

#include "audio/AudioManager.h"
#include "audio/LostConnectionAdvice.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/capture/FloatVectorWriter.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/jobs/TimeDistCorrJob.h"
#include "dsp/measurement/CMessageManagerRTEventHandler.h"
#include "dsp/measurement/MeasurementManager.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/LogSweep.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/folders/AppFolders.h"
#include "utils/plugins/PluginCall.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>
#include <limits>

const juce::String MeasurementJob::parametersLackingText{
    "Device stimuli parameters lacking one or more required entries"};
const juce::String MeasurementJob::captureFailedText{
    "Starting recording failed, check recording device for problems"};
const juce::String MeasurementJob::captureStoppedText{"Capture device stopped streaming audio!"};
const juce::String MeasurementJob::stoppedText{"Measurement stopped prematurely!"};
const juce::String MeasurementJob::measureAgainText{"Measure this position again."};
const juce::String MeasurementJob::overrideFileName{"ExtFileToReplaceRec.wav"};

namespace
{
log4cplus::Logger logger()
{
    return log4cplus::Logger::getRoot();
}

// Longest sleep between two polls of device and capture, and so roughly the delay with which
// stimulus events reach the listener.
constexpr int pollIntervalMs = 200;

// The builtin returns true on overflow. The maximum then stays above the frame limit that
// prepareRecording() applies, so an overflow ends in a refusal.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t result = 0;
    return __builtin_mul_overflow(a, b, &result) ? std::numeric_limits<std::uint64_t>::max() : result;
}

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t result = 0;
    return __builtin_add_overflow(a, b, &result) ? std::numeric_limits<std::uint64_t>::max() : result;
}

/** Scales every sample. */
void scale(ovrintoolbox::Vector<float>& vector, float factor)
{
    for (int32_t k = 0; k < vector.size; ++k)
        vector.items[k] *= factor;
}
} // namespace

MeasurementJob::MeasurementJob(MeasurementManager* owner, int index, const juce::StringPairArray& parameters)
    : juce::ThreadPoolJob("Measurement"), manager(owner), measurementIndex(index),
      stimulusParameters(parameters)
{
    // The job listens to itself, so that a request to exit reaches exitSignalSent() and cuts a
    // pause short.
    addListener(this);
}

MeasurementJob::~MeasurementJob()
{
    removeListener(this);
    ovrintoolbox::releaseVector(playSignal);
}

// Runs on the thread that asks the job to stop. It only wakes the run, which sees shouldExit() at
// the top of its next step and does the stopping itself.
void MeasurementJob::exitSignalSent()
{
    wakeUp.signal();
}

// The stimulus callbacks ------------------------------------------------------------------------------

void MeasurementJob::stimulusStarted(unsigned int channel)
{
    CStimulusStartedEvent event;
    event.channel = static_cast<std::int32_t>(channel);
    events.push(event); // a full ring drops the event: the page misses one indication, the run goes on
}

void MeasurementJob::stimulusFinished(unsigned int channel)
{
    CStimulusFinishedEvent event;
    event.channel = static_cast<std::int32_t>(channel);
    events.push(event);
}

void MeasurementJob::stimulusCompleted()
{
    events.push(CStimulusCompletedEvent{});
}

// Delivers to the handler registered in runJob(), so it must be called while that handler exists.
void MeasurementJob::drainStimulusEvents()
{
    events.drain(ovrin::transport::kMeasurementStimulus);
}

// Arithmetic ------------------------------------------------------------------------------------------

std::vector<unsigned int> MeasurementJob::channelSequence(unsigned int channels, unsigned int iterations)
{
    // One entry per sweep to play: 2 channels with 3 iterations give 0 0 0 1 1 1 0. The closing
    // sweep on channel 0 also makes the sequence non-empty for any channel count, which later
    // divisions by its size rely on.
    std::vector<unsigned int> result;
    // The cast comes first so that the product is formed in the wider type.
    result.reserve(static_cast<std::size_t>(channels) * iterations + 1);
    for (unsigned int c = 0; c < channels; ++c)
        result.insert(result.end(), iterations, c);
    result.push_back(0);
    return result;
}

// Computes how many samples to record. Example: 48000 Hz, sweep 96000, silence 24000, 3 entries,
// delays 240 and 1000 ms. Slack is 59520, pre-roll 12000, so 360000 + 71520 = 431520 frames are
// played. A separate 44100 Hz input needs 396459 of its own frames for the same time.
MeasurementJob::FrameBudget MeasurementJob::expectedFrames(std::uint32_t fp, std::uint32_t sweep,
                                                           std::uint32_t silence, std::uint32_t entries,
                                                           bool sameClock, std::uint32_t captureRate,
                                                           double latencyMs, double maxInterChannelDelayMs,
                                                           double maxInitialDelayMs)
{
    FrameBudget b;
    // The clamp keeps odd delay settings inside 32 bits: a negative sum counts as no slack, a huge
    // one as the largest value.
    b.slack = static_cast<std::uint64_t>(
        std::clamp(std::ceil((maxInterChannelDelayMs + maxInitialDelayMs) / 1000.0 * fp), 0.0, 4294967295.0));
    b.preRoll = static_cast<std::int32_t>(fp * 0.25);
    // In 64 bits, saturating: many channels of long sweeps exceed 32 bits, and the run refuses a
    // count that no recording can hold rather than one that wrapped.
    const auto played = saturatingSum(saturatingProduct(std::uint64_t{sweep} + silence, entries),
                                      b.slack + static_cast<std::uint64_t>(b.preRoll));
    b.played = played;
    // Whole seconds and the remainder are converted separately: 431520 is 8 s and 47520 frames,
    // giving 352800 + 43659 at 44100 Hz. The remainder is below fp, so its product with the rate
    // fits 64 bits. A zero fp skips the division.
    b.frames = sameClock || fp == 0 ? played
                                    : saturatingSum(saturatingProduct(played / fp, captureRate),
                                                    played % fp * captureRate / fp);
    // The comparison is false for NaN, so NaN and negative latencies both become 0.
    const double latency = latencyMs > 0.0 ? std::min(latencyMs, maxStimulusLatencyMs) : 0.0;
    // For example, 20 ms at 48000 Hz adds 960 frames, which capturingStep() cuts off the start
    // again.
    b.latency = static_cast<std::uint32_t>(fp * latency / 1000.0);
    b.frames = saturatingSum(b.frames, b.latency);
    return b;
}

// Returns an empty string for a usable latency, otherwise the text for the user. NaN and both
// infinities are refused, although finite negative values pass.
juce::String MeasurementJob::checkLatency(double latencyMs)
{
    // A negative latency is a device's way of saying it adds none: it counts as 0.
    if (std::isfinite(latencyMs) && latencyMs <= maxStimulusLatencyMs)
        return {};
    const auto value = std::isnan(latencyMs)   ? juce::String("nan")
                       : std::isinf(latencyMs) ? juce::String(latencyMs > 0.0 ? "inf" : "-inf")
                                               : juce::String(latencyMs);
    return "Device stimulus latency out of range: " + value + " ms, at most " +
           juce::String(maxStimulusLatencyMs) + " ms";
}

// Returns an empty string when the stimulus can be generated and recorded, otherwise the text for
// the user. The checks run from the rate outwards, because the later limits are derived from it.
juce::String MeasurementJob::checkStimulus(const ovrin::MultiChannelMeasurement::SStimulusParameters& s,
                                           std::uint32_t fp)
{
    const auto nyquist = fp / 2.0;
    // Two hours of sweeps per channel are more than any room needs.
    const double longest = 7200.0 * fp;
    // Tested before the sweep range: with a rate of 0 the upper limit would be 0 Hz and the
    // message would blame the sweep.
    if (fp == 0)
        return "The project has no playback sample rate";
    // Written as the negation of the good case, so that a NaN, for which every comparison is
    // false, is refused too. The fade-out test below works the same way.
    if (!(s.start > 0.0 && s.end > s.start && s.end <= nyquist))
        return "Device stimuli parameters out of range: sweep from " + juce::String(s.start) + " Hz to " +
               juce::String(s.end) + " Hz at " + juce::String(fp) + " Hz";
    if (!(s.fadeOutWinStartHzFromEnd >= 0.0 && s.fadeOutWinStartHzFromEnd < s.end - s.start))
        return "Device stimuli parameters out of range: fade-out of " +
               juce::String(s.fadeOutWinStartHzFromEnd) + " Hz";
    // The sum and product are formed in double, since length plus silence could wrap in 32 bits
    // and look short. At 48000 Hz the limit is 345600000 samples for all periods of a channel.
    if (s.length < 16 || s.iterations < 1 || s.iterations > 64 ||
        (static_cast<double>(s.length) + s.silence) * s.iterations > longest)
        return "Device stimuli parameters out of range: " + juce::String(s.length) + " samples, " +
               juce::String(s.silence) + " of silence, " + juce::String(s.iterations) + " periods";
    return {};
}

// Rates are cut to whole kHz: index 3 at 48000 and 44100, stopped, gives
// Capture_3_play_48_rec_44_stopped.
juce::String MeasurementJob::dumpFileName(int index, std::uint32_t fp, std::uint32_t fc, bool stopped)
{
    return "Capture_" + juce::String(index) + "_play_" + juce::String(fp / 1000) + "_rec_" +
           juce::String(fc / 1000) + (stopped ? "_stopped" : "");
}

// The run ---------------------------------------------------------------------------------------------

juce::ThreadPoolJob::JobStatus MeasurementJob::runJob()
{
    auto* dsp = DspJobManager::getInstance();
    // Paired with postUngroupedJobFinished() at the end. Exceptions from the steps are caught in
    // between, so a failed take still reaches that call.
    dsp->postMessage(new DspJobStartedMessage(noDspJobGroup));
    ovrin::DataProxy::getInstance();
    {
        // Registered for this block only. The last drain has to stay inside it, or the final
        // events would find no handler.
        const CMessageManagerRTEventHandler handler(manager);
        taskId = TaskManager::getInstance()->addTask("Initialising measurement", false);

        try
        {
            runSteps();
        }
        catch (const std::exception& e)
        {
            abandon(e.what());
        }
        catch (...)
        {
            abandon("unknown error");
        }
        // Reports the device made while the last step ran.
        drainStimulusEvents();
        TaskManager::getInstance()->removeTask(taskId, 0);
        // The run lets go of its buffers and shared objects before it reports the job as finished.
        ovrintoolbox::releaseVector(playSignal);
        writer.reset();
        measurement = nullptr;
        capture = nullptr;
        document = nullptr;
    }
    dsp->postUngroupedJobFinished();
    return jobHasFinished;
}

// Repeats until a step sets State_kDone. Steps set the next state themselves, and one that leaves
// it unchanged is called again, which is how the polling steps wait.
void MeasurementJob::runSteps()
{
    while (state != State_kDone)
    {
        drainStimulusEvents();
        const int current = state;
        // Relies on the order of the state values: only states up to State_kCapturing can be
        // interrupted. Once the take is recorded, a stop request no longer discards it. stopFlag
        // makes this branch run once and later marks the dump's file name.
        if (!stopFlag && shouldExit() && current <= State_kCapturing)
        {
            stopFlag = true;
            state = State_kStopping;
            stopStep();
            continue;
        }
        switch (current)
        {
        case State_kInit:
            initStep();
            break;
        case State_kPlaying:
            playingStep();
            break;
        case State_kCapturing:
            capturingStep();
            break;
        case State_kRecorded:
        case State_kRecordedFromFile:
            recordedStep();
            break;
        case State_kStopping:
            stopStep();
            break;
        case State_kStopped:
            stoppedStep();
            break;
        case State_kDumpWave:
            dumpStep();
            break;
        // An unknown state ends the run instead of looping forever.
        default:
            state = State_kDone;
            break;
        }
    }
}

// Last resort for an exception from any step. It may come before initStep() has created the
// measurement, so the listener can be told of a stop without one.
void MeasurementJob::abandon(const char* reason)
{
    // Nothing of a run that failed this way is kept: the device and the capture are stopped.
    LOG4CPLUS_ERROR(logger(), "Error: the measurement failed: " << reason);
    stopDeviceStimulus();
    CaptureManager::getInstance()->stopCapture();
    manager->postError("Measurement failed: " + juce::String(reason), MeasurementErrorMessage::error);
    manager->measurementStopped(measurement, measurementIndex);
    state = State_kDone;
}

// Looks the device up again on each call, since the current one may have changed or gone. The
// lambda returns a dummy 0 because guardedPluginCall() expects a result to put against its
// fallback value.
void MeasurementJob::stopDeviceStimulus()
{
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    if (entry.device != nullptr)
        guardedPluginCall("stopStimulus", entry.name, 0,
                          [&]
                          {
                              entry.device->stopStimulus();
                              return 0;
                          });
}

// Must run right before the stimulus starts. Making the watch reads the device's error text, so a
// message left by an earlier call is not blamed on this take.
void MeasurementJob::watchDeviceErrors()
{
    deviceErrors.emplace([] { return AudioManager::getInstance()->getLastErrorMessage(); });
    if (const auto& before = deviceErrors->before(); before.isNotEmpty())
        LOG4CPLUS_INFO(logger(), "The device reported before this take: '"
                                     << before.toStdString() << "'; the take does not count it");
}

// Each failure is handed out once, so a caller that needs it later has to keep it, as takeFailures
// and failedStateQuery do. Without a watch the answer is empty.
juce::String MeasurementJob::deviceErrorsOfTheTake()
{
    return deviceErrors ? deviceErrors->raisedSince() : juce::String();
}

// Sleeps for at most one poll interval; exitSignalSent() ends the wait early.
void MeasurementJob::pause()
{
    wakeUp.wait(pollIntervalMs);
}

void MeasurementJob::reportProgress()
{
    // A count above zero also protects the division below.
    if (capture == nullptr || capture->count <= 0)
        return;
    const auto done = static_cast<float>(CaptureManager::getInstance()->getCapturedFrames()) /
                      static_cast<float>(capture->count);
    TaskManager::getInstance()->updateTask(taskId, std::min(done, 1.0f));
}

// Only reports. The caller still has to set the next state and tell the listener how the take
// ended, unlike refuse(), which does both.
void MeasurementJob::fail(const juce::String& text)
{
    LOG4CPLUS_ERROR(logger(), "Error: " << text.toStdString());
    TaskManager::getInstance()->updateTaskMessage(taskId, text);
    manager->postError(text, MeasurementErrorMessage::error);
}

// Reports and ends the run in one go. It is used during preparation, before this take has started
// stimulus or capture, so there is nothing to silence.
void MeasurementJob::refuse(const juce::String& text)
{
    LOG4CPLUS_ERROR(logger(), "Error: " << text.toStdString());
    manager->postError(text, MeasurementErrorMessage::error);
    manager->measurementStopped(measurement, measurementIndex);
    state = State_kDone;
}

// Starts the take in a fixed order: prepare, watch for device errors, play, then capture. Every
// early return leaves behind the state that the loop continues with.
void MeasurementJob::initStep()
{
    // False means the state is already set: State_kDone after a refusal, State_kStopping when the
    // buffer could not be allocated.
    if (!prepareRecording())
        return;
    if (state == State_kRecordedFromFile || state == State_kDone)
        return;

    const auto fc = document->srCapture.get();
    TaskManager::getInstance()->updateTaskMessage(taskId, "Recording...");
    LOG4CPLUS_INFO(logger(), "Recording (index=" << measurementIndex << ") " << budget.frames << " frames @ "
                                                 << fc << " Hz");
    watchDeviceErrors();
    if (!playStimulus())
        return;

    // The latency head is cut off once the capture has ended: its clipping is not the take's.
    if (!CaptureManager::getInstance()->startCapture(writer.get(), static_cast<std::int32_t>(budget.frames),
                                                     budget.preRoll,
                                                     static_cast<std::int32_t>(budget.latency)))
    {
        // The sweeps are already on their way: silence the device before telling the user.
        stopDeviceStimulus();
        // fail() leaves the rest to this branch, so both listener calls and the final state follow
        // here. The writer was not handed over and is deleted here.
        fail(captureFailedText);
        manager->processingCompleted(measurementIndex, true);
        manager->measurementStopped(measurement, measurementIndex);
        writer.reset();
        state = State_kDone;
        return;
    }
    writer.release(); // the capture manager owns it now and deletes it when the capture ends
    LOG4CPLUS_INFO(logger(), "Starting stimulus on render device @ " << playbackRate << " Hz");
    state = State_kPlaying;
    manager->measurementStarted(measurement, measurementIndex);
    // The device has its stimulus by now, and the processing uses measurement->sweep instead. This
    // relies on playStimulus() not keeping the pointer after it returns.
    ovrintoolbox::releaseVector(playSignal);
}

// Checks the stimulus, sizes and allocates the recording, and generates the sweeps. True means
// that the take can start or that an override file has taken its place; the state tells which.
bool MeasurementJob::prepareRecording()
{
    auto* captureManager = CaptureManager::getInstance();
    // Read once, so that every decision below is based on the same input even if the selection
    // changes meanwhile.
    const auto input = captureManager->currentInput.load();
    const bool throughDevice = CaptureManager::capturesThroughPlaybackDevice(input);

    document = ovrin::OvrinFileManager::getInstance()->getDocument();
    const auto channels = document->channels.get();
    playbackRate = document->srPlay.get();

    // The second argument is true only for a recording input separate from the playback side. It
    // is the exact opposite of the same-clock flag passed to expectedFrames() below.
    measurement = new ovrin::MultiChannelMeasurement(channels, !throughDevice && input != -2);
    if (!measurement->setStimulusParameters(stimulusParameters, playbackRate))
    {
        refuse(parametersLackingText);
        return false;
    }
    const auto& stimulus = measurement->Stimulus;
    if (const auto problem = checkStimulus(stimulus, playbackRate); problem.isNotEmpty())
    {
        refuse(problem);
        return false;
    }

    sequence = channelSequence(channels, stimulus.iterations);
    auto& settings = SettingsManager::userSettings();
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    const double latencyMs = entry.device == nullptr
                                 ? 0.0
                                 : guardedPluginCall("queryStimulusLatency", entry.name, 0.0,
                                                     [&] { return entry.device->queryStimulusLatency(); });
    // A latency that cannot be right must not reach the frame count (an integer of the capture).
    if (const auto problem = checkLatency(latencyMs); problem.isNotEmpty())
    {
        refuse(problem);
        return false;
    }
    captureRate = throughDevice ? AudioManager::getInstance()->getSampleRate()
                                : static_cast<std::uint32_t>(captureManager->sampleRate.load());
    budget =
        expectedFrames(playbackRate, stimulus.length, stimulus.silence,
                       static_cast<std::uint32_t>(sequence.size()), input == -2 || throughDevice, captureRate,
                       latencyMs, settings.getDoubleValue(settingkeys::maxInterChannelDelayMs, 240.0),
                       settings.getDoubleValue(settingkeys::maxInitialDelayMs, 1000.0));

    // Counts are stored as int from here on, so the casts below depend on this limit. At 48000 Hz
    // it is reached after about 12.4 hours.
    if (budget.frames > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
    {
        refuse("The measurement is too long to record: " + juce::String(budget.frames) +
               " samples, at most " + juce::String(std::numeric_limits<int>::max()));
        return false;
    }
    capture = new ovrin::CaptureData();
    if (budget.frames >= 1)
        if (auto* block = ovrintoolbox::allocArray<float>(static_cast<std::size_t>(budget.frames)))
        {
            // Silence in advance: samples that the capture does not deliver read as zero and not
            // as leftover memory.
            std::fill(block, block + budget.frames, 0.0f);
            capture->samples = block;
            capture->count = static_cast<int>(budget.frames);
        }
    measurement->capture = capture;
    // A failed allocation leaves the count at 0. The run then takes the stop path, which tells the
    // listener that the measurement has ended.
    if (capture->count != static_cast<int>(budget.frames) || capture->count == 0)
    {
        state = State_kStopping;
        return false;
    }

    ovrintoolbox::releaseVector(measurement->waveform);
    ovrintoolbox::assignVector(measurement->waveform, nullptr, 1024);

    // One sweep without silence for the processing, and one period with silence to play.
    measurement->sweep.reset(new ovrintoolbox::Vector<float>());
    const auto sweepResult = ovrintoolbox::generateLogSweep(
        measurement->sweep.get(), static_cast<int>(stimulus.length), 0, static_cast<int>(playbackRate),
        stimulus.start, stimulus.end, stimulus.fadeOutWinStartHzFromEnd);
    const auto playResult = ovrintoolbox::generateLogSweep(
        &playSignal, static_cast<int>(stimulus.length), static_cast<int>(stimulus.silence),
        static_cast<int>(playbackRate), stimulus.start, stimulus.end, stimulus.fadeOutWinStartHzFromEnd);
    if (sweepResult != ovrintoolbox::OK || playResult != ovrintoolbox::OK || measurement->sweep->size <= 0 ||
        playSignal.size <= 0)
    {
        const auto code = sweepResult != ovrintoolbox::OK ? sweepResult : playResult;
        refuse("Generating the measurement sweep failed (" + juce::String(code) + ")");
        return false;
    }
    // Both copies are halved alike, so the reference used by the processing has the level of the
    // sweep handed to the device.
    scale(*measurement->sweep, 0.5f);
    scale(playSignal, 0.5f);

    // Made after the buffer, since the writer fills the samples that `capture` holds.
    writer = std::make_unique<FloatVectorWriter>(captureRate, capture);

    if (readOverrideFile())
    {
        writer.reset();
        ovrintoolbox::releaseVector(playSignal);
        state = State_kRecordedFromFile;
    }
    // readOverrideFile() returns false both for "record normally" and for a rate mismatch that has
    // ended the run. Only the state tells them apart.
    return state != State_kDone;
}

// Replaces the recording by a WAV file if one is present, readable, confirmed by the user, at the
// capture rate and of about the expected length. Apart from a wrong rate, which ends the run, any
// failed condition means that the take is recorded as usual.
bool MeasurementJob::readOverrideFile()
{
    const auto file = getAppFolder(AppFolder::wav).getChildFile(overrideFileName).withFileExtension("wav");
    if (!file.existsAsFile())
        return false;
    juce::WavAudioFormat wav;
    // The reader takes over the raw stream; the `true` has it deleted even when no reader can be
    // created.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr || reader->sampleRate <= 0 || reader->numChannels == 0 ||
        reader->bitsPerSample == 0 || reader->lengthInSamples <= 0 ||
        reader->lengthInSamples > std::numeric_limits<int>::max())
        return false;

    const auto length = static_cast<int>(reader->lengthInSamples);
    // Allocated with the toolbox allocator because the block may end up in `capture`, whose
    // samples are freed with otb_free().
    std::unique_ptr<float, ovrintoolbox::OtbDeleter> samples(ovrintoolbox::allocArray<float>(length));
    if (samples == nullptr)
        return false;
    constexpr int blockSize = 2048;
    for (int position = 0; position < length; position += blockSize)
    {
        float* destination = samples.get() + position;
        // Reads one channel only. The destination moves on with the position, and the last block
        // is shortened so that nothing is written past the end.
        reader->read(&destination, 1, position, std::min(blockSize, length - position));
    }

    if (!showOkCancelBoxFromAnyThread(juce::MessageBoxIconType::InfoIcon, "Record override",
                                      "Should recording be overridden by ExtFileToReplace.wav ?"))
        return false;

    const auto fc = document->srCapture.get();
    if (static_cast<std::uint32_t>(reader->sampleRate) != captureRate)
    {
        // Processing a recording at another rate than the one it claims gives wrong responses.
        const auto text = "ExtFileToReplace.wav is recorded at " + juce::String(reader->sampleRate, 0) +
                          " Hz, the capture runs at " + juce::String(captureRate) + " Hz!";
        fail(text);
        manager->measurementStopped(measurement, measurementIndex);
        state = State_kDone;
        return false;
    }

    const auto entries = static_cast<std::int64_t>(sequence.size());
    // Compares samples per sweep entry and accepts less than 10 percent difference. With 431520
    // frames and 3 entries, b is 143840: a file of 400000 samples gives 133333, ratio 0.93, and
    // passes; 380000 gives 0.88 and is turned down.
    const auto a = length / entries;
    const auto b = static_cast<std::int64_t>(budget.frames) / entries;
    if (b == 0 || std::abs(static_cast<float>(a) / static_cast<float>(b) - 1.0f) >= 0.1f)
    {
        showOkCancelBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, "Record override",
                                     "ExtFileToReplace.wav not of correct length!");
        return false;
    }

    // A DC blocker at 3 Hz, then the filtered file replaces the recording.
    const double r = std::exp(-2.0 * juce::MathConstants<double>::pi * 3.0 / fc);
    double s = 0.0;
    for (int k = 0; k < length; ++k)
    {
        const double x = samples.get()[k];
        const double y = x + s;
        s = r * y - x;
        samples.get()[k] = static_cast<float>(y);
    }
    // The old block is freed before the new one takes its place. The count becomes the file's
    // length, which may differ from the budget.
    otb_free(capture->samples);
    capture->samples = samples.release();
    capture->count = length;
    return true;
}

// Returns true once the device has accepted the stimulus. Otherwise it has reported the failure
// and set the next state, and the caller only has to return.
bool MeasurementJob::playStimulus()
{
    auto& audio = *AudioManager::getInstance();
    auto entry = audio.getCurrentDevice();
    velumo_io::EResult result = velumo_io::Result_kFailed;
    if (entry.device != nullptr)
    {
        // -1 stands for capabilities not queried yet. If the query fails the fallback is 0, which
        // selects the device's own sweep below.
        if (entry.capabilities == -1)
            entry.capabilities = static_cast<std::int32_t>(guardedPluginCall(
                "getCapabilities", entry.name, 0u, [&] { return entry.device->getCapabilities(); }));
        const auto channelCount = static_cast<unsigned int>(sequence.size());
        // A device with this capability plays the samples generated here; any other gets only the
        // channel sequence and produces its own logarithmic sweep. Both report back through
        // `this`.
        if ((static_cast<unsigned int>(entry.capabilities) & velumo_io::Capability_kHostStimulus) != 0)
            result = guardedPluginCall("playStimulus", entry.name, velumo_io::Result_kFailed,
                                       [&]
                                       {
                                           return entry.device->playStimulus(
                                               playSignal.items, static_cast<unsigned int>(playSignal.size),
                                               sequence.data(), channelCount, this);
                                       });
        else
            result =
                guardedPluginCall("playStimulus", entry.name, velumo_io::Result_kFailed,
                                  [&]
                                  {
                                      return entry.device->playStimulus(velumo_io::Device::kSineLogSweep,
                                                                        sequence.data(), channelCount, this);
                                  });
    }
    if (result == velumo_io::Result_kOk)
        return true;

    // A device that keeps its text may hold the reason of this failure from the last time it failed.
    auto detail = deviceErrorsOfTheTake();
    if (detail.isEmpty() && deviceErrors)
        detail = deviceErrors->held();
    if (detail.isEmpty())
        detail = "Check playback device for problems";
    fail("Play stimulus failed\n" + detail);
    manager->processingCompleted(measurementIndex, true);
    writer.reset();
    // Goes to State_kStopped and not State_kStopping, as no stimulus has to be silenced.
    // stoppedStep() then tells the listener that the measurement stopped, which is why that call
    // is not made here.
    state = State_kStopped;
    return false;
}

void MeasurementJob::playingStep()
{
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    // The fallback is false, so a failed query looks like a stimulus that has ended. The error
    // text read below separates the two.
    const bool playing =
        entry.device != nullptr && guardedPluginCall("isStimulusPlaying", entry.name, false,
                                                     [&] { return entry.device->isStimulusPlaying(); });
    if (!playing)
    {
        // A query the device failed is no answer: the stimulus may still play. One late answer does
        // not spoil a take; the capture goes on recording its whole length meanwhile.
        if (const auto failure = deviceErrorsOfTheTake(); failure.isNotEmpty())
        {
            if (failedStateQuery.isEmpty())
            {
                LOG4CPLUS_WARN(logger(), "The stimulus state query failed ('" << failure.toStdString()
                                                                              << "'), asking again");
                failedStateQuery = failure;
                pause();
                return;
            }
            takeFailures.add(failure); // twice in a row: the take cannot tell when its stimulus ended
        }
        failedStateQuery.clear();
        LOG4CPLUS_INFO(logger(), "Stimulus completed playing, waiting for capture to complete...");
        state = State_kCapturing;
        return;
    }
    // A clear answer wipes the earlier failure, so only failures without a good answer in between
    // count as twice in a row.
    failedStateQuery.clear();
    auto* captureManager = CaptureManager::getInstance();
    if (!captureManager->isInputRunning() || captureManager->isStreamStalled())
    {
        LOG4CPLUS_WARN(logger(), "Capture device stopped streaming");
        // Remembered: a stream that delivers again while the stimulus stops has still lost a part
        // of the take.
        captureLost = true;
        stopDeviceStimulus();
        // capturingStep() does not wait when captureLost is set: it reports the loss and moves on
        // to State_kStopped.
        state = State_kCapturing;
        return;
    }
    reportProgress();
    pause();
}

void MeasurementJob::capturingStep()
{
    auto* captureManager = CaptureManager::getInstance();
    // A stream that delivers nothing any more ends the wait: the input of a playback device counts as
    // running for as long as the device is current.
    const bool stalled = captureManager->isStreamStalled();
    // Normal wait for the rest of the recording after the stimulus has ended.
    if (captureManager->isCapturing() && !stalled && !captureLost)
    {
        reportProgress();
        pause();
        return;
    }
    LOG4CPLUS_INFO(logger(), "Capturing has completed");
    TaskManager::getInstance()->updateTask(taskId, 1.0f);
    // A stall counts as a loss only while the capture is still incomplete. A stream that falls
    // silent after delivering every frame has done its job.
    if (captureLost || !captureManager->isInputRunning() || (stalled && captureManager->isCapturing()))
    {
        reportCaptureLoss();
        state = State_kStopped;
        return;
    }
    TaskManager::getInstance()->updateTaskMessage(taskId, "Recording completed");
    capture->inputClipping = captureManager->getInputClipping();
    state = State_kRecorded;
    // Comes before recordedStep() collects the device's errors, so that a failure of this stop is
    // counted too.
    stopDeviceStimulus();

    const auto latency = static_cast<int>(budget.latency);
    // The guard keeps at least one sample. With 432480 frames and a latency of 960, the take moves
    // to the front and 431520 remain. Copying forwards is correct because the target starts before
    // the source.
    if (latency != 0 && latency < capture->count)
    {
        LOG4CPLUS_INFO(logger(), "Info: Capture is truncated at start with no of samples = " << latency);
        // In place: the head goes whatever memory is left, as the clip count left it out.
        std::copy(capture->samples + latency, capture->samples + capture->count, capture->samples);
        capture->count -= latency;
    }
}

juce::String MeasurementJob::recordingProblems()
{
    // Read after the take's own stimulus stop: what the device reported during the take, stop included.
    auto lines = takeFailures;
    if (const auto failure = deviceErrorsOfTheTake(); failure.isNotEmpty())
        lines.add(failure);
    // Taken before the overflow line is added: overflows alone reject the take but do not bring
    // the advice to measure again.
    const bool deviceFailed = !lines.isEmpty();
    if (const auto overflows = CaptureManager::getInstance()->getOverflowCount(); overflows > 0)
        lines.add("Capture overflows: " + juce::String(overflows));
    if (deviceFailed)
        lines.add(measureAgainText);
    return lines.joinIntoString("\n");
}

// Decides whether a finished recording is used. Device faults and overflows reject it; a file that
// replaced the recording skips these checks and the dump.
void MeasurementJob::recordedStep()
{
    // Kept in a local, because dumpStep() overwrites the state.
    const bool fromFile = state == State_kRecordedFromFile;
    const auto wavDump = SettingsManager::userSettings().getBoolValue(settingkeys::wavDump, false);

    if (!fromFile)
    {
        // A take with lost samples or a device fault is not a measurement of the room.
        if (const auto problems = recordingProblems(); problems.isNotEmpty())
        {
            LOG4CPLUS_ERROR(logger(), "Error: " << problems.toStdString());
            manager->postError(problems, MeasurementErrorMessage::error);
            manager->measurementStopped(measurement, measurementIndex);
            manager->processingCompleted(measurementIndex, true);
            // A rejected take can still be dumped for inspection, although it is not processed.
            state = wavDump ? State_kDumpWave : State_kDone;
            return;
        }
        // The dump is written before the processing may rewrite or free the recording.
        if (wavDump)
            dumpStep();
    }
    // A recording read from the override file ends the run like a recorded one.
    manager->measurementFinished(measurement, measurementIndex);
    startProcessing();
    state = State_kDone;
}

// Hands measurement and document to a job group that goes on after this run has ended. Only the
// first job is created here.
void MeasurementJob::startProcessing()
{
    auto* chain = VelumoDspManager::getInstance();
    const std::lock_guard guard(chain->getLock());
    auto context = std::make_unique<DspJobContext>();
    context->measurement = measurement;
    context->document = document;
    context->listener = manager;
    context->measurementIndex = measurementIndex;

    auto* dsp = DspJobManager::getInstance();
    const auto group = dsp->createTask("RecToImpJob " + juce::String(measurementIndex + 1));
    juce::ThreadPoolJob* first = nullptr;
    {
        // Off the message thread the group's start and its first job must look like one step to the
        // manager, or it would complete the group as one without jobs in between.
        const juce::ScopedLock groupSetUp(dsp->getLock());
        // The group takes ownership of the context. It is announced with one job per channel plus
        // the time correction, so 2 channels make 3.
        dsp->startGroup(group, context.release(), chain->recToImpJobsDoneCallback(),
                        static_cast<int>(measurement->nbrOfChannels) + 1);
        first = new TimeDistCorrJob(group, document, measurement, capture);
    }
    dsp->addJob(first, true);
}

// Handles a stop request as well as a failed buffer allocation. It calls stoppedStep() directly,
// and that call replaces the state set just before.
void MeasurementJob::stopStep()
{
    LOG4CPLUS_WARN(logger(), stoppedText.toStdString());
    manager->logEntry(stoppedText);
    TaskManager::getInstance()->updateTaskMessage(taskId, stoppedText);
    stopDeviceStimulus();
    state = State_kStopped;
    stoppedStep();
}

void MeasurementJob::reportCaptureLoss()
{
    // Both capturingStep() and stoppedStep() can find the same loss; the user is told once.
    if (captureLossReported)
        return;
    captureLossReported = true;
    auto* captureManager = CaptureManager::getInstance();
    // Why the stream ended, as its device tells it ("Connection lost"). The playback device hands its
    // text over when read: a query of this take may have taken it already.
    juce::String reason;
    if (captureManager->currentInput.load() == -2)
    {
        // Looks for the reason from the newest source to the oldest: text not read yet, the last
        // failure recorded for the take, then a single failed state query.
        reason = deviceErrorsOfTheTake();
        if (reason.isEmpty() && !takeFailures.isEmpty())
            reason = takeFailures[takeFailures.size() - 1];
        if (reason.isEmpty())
            reason = failedStateQuery;
    }
    else
        reason = captureManager->getInputError();
    auto text = reason.isEmpty() ? captureStoppedText : captureStoppedText + "\n" + reason;
    // The playback device's own capture has its way out from the device's failure; a recording
    // input of its own is named, with what the user can do.
    if (captureManager->currentInput.load() >= 0)
        text << "\n" << lostconnection::recordingWayOutText(captureManager->getCurrentInputName(true));
    fail(text);
}

void MeasurementJob::stoppedStep()
{
    // A stream that delivered into the recording and then could not take the stop (it delivers
    // nothing any more) lost the capture; one stopped before it began to deliver has lost nothing.
    auto* captureManager = CaptureManager::getInstance();
    // Read before stopCapture(), so that the stop itself cannot affect the answer.
    const bool delivered = captureManager->getCapturedFrames() > 0;
    if (!captureManager->stopCapture() && delivered)
        reportCaptureLoss();
    manager->measurementStopped(measurement, measurementIndex);
    // Even an incomplete recording is written to disk if the user has enabled dumps.
    state = SettingsManager::userSettings().getBoolValue(settingkeys::wavDump, false) ? State_kDumpWave
                                                                                      : State_kDone;
}

void MeasurementJob::dumpStep()
{
    // Set first, so that every early return below ends the run. When recordedStep() calls this
    // directly, it sets the final state itself afterwards.
    state = State_kDone;
    if (capture == nullptr || capture->count <= 0)
        return;
    if (CaptureManager::getInstance()->getWriter() != nullptr)
    {
        // A stream that did not hand the writer back may still write into the recording.
        LOG4CPLUS_WARN(logger(), "Dumping waveform data skipped: the capture still holds the recording");
        return;
    }
    LOG4CPLUS_INFO(logger(), "Dumping waveform data");
    const auto file =
        getAppFolder(AppFolder::wav)
            .getChildFile(dumpFileName(measurementIndex, playbackRate, document->srCapture.get(), stopFlag))
            .withFileExtension("wav");
    // JUCE opens an existing file for appending, so an older dump of the same name has to go
    // first.
    if (file.exists())
        file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file, 32768);
    if (stream->failedToOpen())
        return;
    juce::WavAudioFormat wav;
    // Mono, 16 bits. The writer takes over the stream only if it is created, so on failure the
    // unique_ptr still closes it.
    std::unique_ptr<juce::AudioFormatWriter> dump(
        wav.createWriterFor(stream.get(), document->srCapture.get(), 1, 16, {}, 0));
    if (dump == nullptr)
        return;
    stream.release(); // the writer owns it
    const float* channels[] = {capture->samples};
    dump->writeFromFloatArrays(channels, 1, capture->count);
}
