/*
 * Simulates audio hardware for JUCE: scripts registered by name describe the devices, and a device
 * created from one streams blocks to its callback from its own thread. Callers add scripts, scan
 * so that the name lists fill, create a device, then open and start it. Blocks run only when they
 * are requested or when the device is set to run freely; both wake the loop in run through one
 * condition variable. Each block takes its input from the script, passes through the callback and
 * ends at the script's output sink. The device's mutex guards the stream state and is released
 * around calls into the callback, so the callback may query the device.
 */
#include "audio/testsupport/FakeAudioDeviceType.h"

#include <algorithm>
#include <chrono>

namespace velumo::test
{

juce::Array<int> FakeDeviceScript::defaultBufferSizes()
{
    // The order matters: getDefaultBufferSize takes the first entry, so an unmodified script opens
    // with 256 when no size is requested.
    return {256, 512, 960, 1024, 1920};
}

FakeAudioDeviceType::FakeAudioDeviceType(const juce::String& typeName) : juce::AudioIODeviceType(typeName) {}

FakeAudioDeviceType::~FakeAudioDeviceType()
{
    jassert(living.empty()); // the type outlives its devices
}

std::shared_ptr<FakeDeviceScript> FakeAudioDeviceType::addDevice(FakeDeviceScript script)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // A script of the same name is overwritten in place rather than swapped for a new object, so
    // devices already holding the shared pointer see the new behaviour too.
    for (auto& existing : scripts)
        if (existing->name == script.name)
        {
            *existing = std::move(script);
            return existing;
        }
    scripts.push_back(std::make_shared<FakeDeviceScript>(std::move(script)));
    return scripts.back();
}

std::shared_ptr<FakeDeviceScript> FakeAudioDeviceType::getScript(const juce::String& name) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& script : scripts)
        if (script->name == name)
            return script;
    return nullptr;
}

FakeAudioDevice* FakeAudioDeviceType::findDevice(const juce::String& name) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Searches from the back because createDevice appends, which makes the last match the newest
    // object of that name.
    for (auto it = living.rbegin(); it != living.rend(); ++it)
        if ((*it)->getName() == name)
            return *it;
    return nullptr;
}

// Polls every 2 ms, as nothing signals the type when a device starts. With a timeout of 0 the loop
// body never runs and the result is null even if a device is playing.
FakeAudioDevice* FakeAudioDeviceType::waitForPlayingDevice(const juce::String& name, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (auto* device = findDevice(name); device != nullptr && device->isPlaying())
            return device;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

void FakeAudioDeviceType::scanForDevices()
{
    const std::lock_guard<std::mutex> lock(mutex);
    inputNames.clear();
    outputNames.clear();
    // Names keep the order in which scripts were added. A script with both kinds of channels
    // appears in both lists, one with neither in none.
    for (const auto& script : scripts)
    {
        if (!script->inputChannelNames.isEmpty())
            inputNames.add(script->name);
        if (!script->outputChannelNames.isEmpty())
            outputNames.add(script->name);
    }
}

juce::StringArray FakeAudioDeviceType::getDeviceNames(bool wantInputNames) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return wantInputNames ? inputNames : outputNames;
}

int FakeAudioDeviceType::getDefaultDeviceIndex(bool) const
{
    return 0;
}

int FakeAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    // The result refers to the last scan. A device whose name is missing from the requested list,
    // such as an input-only one looked up among the outputs, gives -1 as null does.
    return device == nullptr ? -1 : getDeviceNames(asInput).indexOf(device->getName());
}

juce::AudioIODevice* FakeAudioDeviceType::createDevice(const juce::String& outputDeviceName,
                                                       const juce::String& inputDeviceName)
{
    // The output name wins when both are given, and its script then supplies the channels of both
    // directions. An unknown name yields null.
    const auto& name = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
    auto script = getScript(name);
    if (script == nullptr)
        return nullptr;
    auto* device =
        new FakeAudioDevice(*this, script, inputDeviceName.isNotEmpty(), outputDeviceName.isNotEmpty());
    // Locked only now because getScript takes the same non-recursive mutex. The list holds plain
    // pointers without owning them; each device removes itself through forget when destroyed.
    const std::lock_guard<std::mutex> lock(mutex);
    living.push_back(device);
    return device;
}

void FakeAudioDeviceType::forget(FakeAudioDevice* device)
{
    const std::lock_guard<std::mutex> lock(mutex);
    living.erase(std::remove(living.begin(), living.end(), device), living.end());
}

FakeAudioDevice::FakeAudioDevice(FakeAudioDeviceType& t, std::shared_ptr<FakeDeviceScript> s, bool input,
                                 bool output)
    : juce::AudioIODevice(s->name, t.getTypeName()), type(t), script(std::move(s)), asInput(input),
      asOutput(output)
{
}

FakeAudioDevice::~FakeAudioDevice()
{
    // Joins the device thread while the members it uses still exist; destroying a joinable
    // std::thread would end the program.
    close();
    type.forget(this);
}

juce::StringArray FakeAudioDevice::getOutputChannelNames()
{
    // A direction the device was not created for reports no channels, which also makes open clear
    // every channel requested in that direction.
    return asOutput ? script->outputChannelNames : juce::StringArray();
}

juce::StringArray FakeAudioDevice::getInputChannelNames()
{
    return asInput ? script->inputChannelNames : juce::StringArray();
}

juce::Array<double> FakeAudioDevice::getAvailableSampleRates()
{
    return script->sampleRates;
}

juce::Array<int> FakeAudioDevice::getAvailableBufferSizes()
{
    return script->bufferSizes;
}

int FakeAudioDevice::getDefaultBufferSize()
{
    return script->bufferSizes.isEmpty() ? 512 : script->bufferSizes.getFirst();
}

juce::String FakeAudioDevice::open(const juce::BigInteger& inputChannels,
                                   const juce::BigInteger& outputChannels, double sampleRate,
                                   int bufferSizeSamples)
{
    close();
    const std::lock_guard<std::mutex> lock(mutex);
    lastError = script->openError;
    // The rate must equal a listed one exactly. On failure the device stays closed, since close
    // has already run, and the previous rate and channels are left as they were.
    if (lastError.isEmpty() && !script->sampleRates.contains(sampleRate))
        lastError = "Sample rate " + juce::String(sampleRate) + " is not supported";
    if (lastError.isNotEmpty())
        return lastError;

    // Drops requested channels the device does not have. With two names and bits 0 to 3 set, the
    // highest bit is 3, so four bits from index 2 are cleared and channels 0 and 1 remain. An
    // empty mask has highest bit -1, giving a count of 0.
    activeInputs = inputChannels;
    activeInputs.setRange(getInputChannelNames().size(), std::max(0, activeInputs.getHighestBit() + 1),
                          false);
    activeOutputs = outputChannels;
    activeOutputs.setRange(getOutputChannelNames().size(), std::max(0, activeOutputs.getHighestBit() + 1),
                           false);
    rate = sampleRate;
    bufferSize = bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize();
    opened = true;

    // Blocks may be longer than the opened size: with a buffer size of 512 and block sizes 480 and
    // 2048, room for 2048 samples is needed.
    int longest = bufferSize;
    for (int size : script->blockSizes)
        longest = std::max(longest, size);
    inputBuffer.setSize(std::max(1, activeInputs.countNumberOfSetBits()), longest);
    outputBuffer.setSize(std::max(1, activeOutputs.countNumberOfSetBits()), longest);
    inputPointers.assign(static_cast<std::size_t>(inputBuffer.getNumChannels()), nullptr);
    outputPointers.assign(static_cast<std::size_t>(outputBuffer.getNumChannels()), nullptr);
    return {};
}

void FakeAudioDevice::close()
{
    // Stops first, so the callback's audioDeviceStopped arrives while the device still reports
    // itself open.
    stop();
    const std::lock_guard<std::mutex> lock(mutex);
    opened = false;
}

bool FakeAudioDevice::isOpen()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return opened;
}

void FakeAudioDevice::start(juce::AudioIODeviceCallback* newCallback)
{
    // A null callback is ignored before stop is reached, so a running stream carries on.
    if (newCallback == nullptr)
        return;
    stop();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!opened)
            return;
    }
    // Called without the lock because the callback may ask for the rate, buffer size or channels
    // here, and those getters lock the same mutex.
    newCallback->audioDeviceAboutToStart(this);
    const std::lock_guard<std::mutex> lock(mutex);
    callback = newCallback;
    threadShouldExit = false;
    // A device told to run freely keeps doing so when its stream is restarted (at another rate, say),
    // as a real device's clock does.
    blocksRequested = blocksRun = 0;
    samplesDelivered = 0;
    // The new thread blocks on the mutex at the top of run until this function releases it, so it
    // sees the complete stream state.
    thread = std::thread([this] { run(); });
}

void FakeAudioDevice::stop()
{
    juce::AudioIODeviceCallback* stopped = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Set under the lock so that the device thread cannot miss the wake-up between testing its
        // condition and going to sleep.
        threadShouldExit = true;
        changed.notify_all();
    }
    // Joined without the lock, which the thread needs in order to leave its wait. The callback is
    // cleared only afterwards, as a block in progress may still be using it.
    if (thread.joinable())
        thread.join();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopped = callback;
        callback = nullptr;
    }
    // Null when the stream already ended through a failure, so the callback is not told twice.
    if (stopped != nullptr)
        stopped->audioDeviceStopped();
}

bool FakeAudioDevice::isPlaying()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return callback != nullptr;
}

juce::String FakeAudioDevice::getLastError()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return lastError;
}

int FakeAudioDevice::getCurrentBufferSizeSamples()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return bufferSize;
}

double FakeAudioDevice::getCurrentSampleRate()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return rate;
}

juce::BigInteger FakeAudioDevice::getActiveOutputChannels() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return activeOutputs;
}

juce::BigInteger FakeAudioDevice::getActiveInputChannels() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return activeInputs;
}

int FakeAudioDevice::getOutputLatencyInSamples()
{
    return script->outputLatency;
}

bool FakeAudioDevice::hasControlPanel() const
{
    return script->controlPanel;
}

int FakeAudioDevice::pumpBlocks(int n)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (callback == nullptr || n <= 0)
        return 0;
    // Block sizes may have grown since the device opened: make room here, not on the device thread.
    int longest = bufferSize;
    for (int size : script->blockSizes)
        longest = std::max(longest, size);
    if (longest > inputBuffer.getNumSamples())
    {
        inputBuffer.setSize(inputBuffer.getNumChannels(), longest);
        outputBuffer.setSize(outputBuffer.getNumChannels(), longest);
    }
    const int start = blocksRun;
    // The target counts from the blocks already run: after 5 blocks, a request for 3 sets it to 8.
    // If the stream ends first, the wait finishes too and fewer blocks are returned.
    blocksRequested = blocksRun + n;
    changed.notify_all();
    changed.wait(lock,
                 [&] { return blocksRun >= blocksRequested || callback == nullptr || threadShouldExit; });
    return blocksRun - start;
}

void FakeAudioDevice::runFreely(bool realTime)
{
    const std::lock_guard<std::mutex> lock(mutex);
    freeRunning = true;
    realTimePace = realTime;
    changed.notify_all();
}

bool FakeAudioDevice::isRunningFreely() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return freeRunning;
}

void FakeAudioDevice::failBeforeNextBlock(const juce::String& error)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // An empty text is replaced because run recognises a failure by pendingFailure being
    // non-empty. One set while no stream runs stays pending and ends the next stream before its
    // first block.
    pendingFailure = error.isEmpty() ? juce::String("device failed") : error;
    changed.notify_all();
}

void FakeAudioDevice::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    int blockIndex = 0;
    for (;;)
    {
        changed.wait(lock,
                     [&] {
                         return threadShouldExit || pendingFailure.isNotEmpty() || freeRunning ||
                                blocksRequested > blocksRun;
                     });
        // Tested before the failure, so a stop wins and leaves a pending failure for the next
        // start.
        if (threadShouldExit)
            return;
        if (pendingFailure.isNotEmpty())
        {
            auto* failed = callback;
            const auto error = pendingFailure;
            pendingFailure.clear();
            lock.unlock();
            failed->audioDeviceError(error);
            failed->audioDeviceStopped();
            lock.lock();
            // Cleared after both notifications, so isPlaying stays true until they return. The
            // wake-up releases a pumpBlocks call that waits for blocks that will not come.
            callback = nullptr;
            changed.notify_all();
            return;
        }

        // Sizes of 480 and 512 give 480, 512, 480 and so on. The index is local to this run, so a
        // restarted stream begins with the first size again.
        const int n =
            script->blockSizes.empty()
                ? bufferSize
                : script->blockSizes[static_cast<std::size_t>(blockIndex) % script->blockSizes.size()];
        ++blockIndex;
        auto* target = callback;
        const bool paced = freeRunning && realTimePace;
        const double blockSeconds = rate > 0 ? n / rate : 0.0;
        lock.unlock();

        const std::int64_t first = samplesDelivered.load();
        int numIn = 0, numOut = 0;
        // Active channels are packed together: with channels 1 and 3 active, the source is asked
        // for 1 and 3, while the callback receives them as 0 and 1.
        for (int channel = 0; channel <= activeInputs.getHighestBit(); ++channel)
            if (activeInputs[channel])
            {
                float* dest = inputBuffer.getWritePointer(numIn);
                if (script->input)
                    script->input(channel, first, dest, n);
                else
                    juce::FloatVectorOperations::clear(dest, n);
                inputPointers[static_cast<std::size_t>(numIn++)] = dest;
            }
        for (int channel = 0; channel <= activeOutputs.getHighestBit(); ++channel)
            if (activeOutputs[channel])
            {
                float* dest = outputBuffer.getWritePointer(numOut);
                // Cleared beforehand so that channels the callback leaves untouched reach the sink
                // as silence.
                juce::FloatVectorOperations::clear(dest, n);
                outputPointers[static_cast<std::size_t>(numOut++)] = dest;
            }
        target->audioDeviceIOCallbackWithContext(inputPointers.data(), numIn, outputPointers.data(), numOut,
                                                 n, {});
        if (script->output && numOut > 0)
            script->output(outputPointers.data(), numOut, n);
        // Advanced after the callback, so during a block getSamplesDelivered gives the position of
        // its first sample.
        samplesDelivered += n;

        lock.lock();
        // Counted only after the sink has run, so when pumpBlocks returns, the output of the
        // requested blocks has been handed over.
        ++blocksRun;
        changed.notify_all();
        // Waits for the block's duration, 10 ms for 480 samples at 48000 Hz. Only a stop cuts it
        // short; a failure reported meanwhile is handled when the wait ends.
        if (paced)
            changed.wait_for(lock, std::chrono::duration<double>(blockSeconds),
                             [&] { return threadShouldExit; });
    }
}

FakeDeviceScript::InputSource playSamples(const std::vector<float>* samples)
{
    return [samples](int, std::int64_t firstSample, float* dest, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // With 1000 samples and a block of 480 starting at 960, the first 40 values come from
            // the vector and the other 440 are zero.
            const auto index = static_cast<std::size_t>(firstSample + i);
            dest[i] = index < samples->size() ? (*samples)[index] : 0.0f;
        }
    };
}

} // namespace velumo::test
