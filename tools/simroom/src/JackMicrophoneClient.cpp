#include "simroom/JackMicrophoneClient.h"

#include "simroom/StreamingRenderer.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace simroom
{
namespace
{
// Blocks the renderer works in; larger JACK periods are rendered in several.
constexpr int kMaxJackBlock = 8192;
// Skipped frames beyond this (ten seconds and more) are not caught up: the stream restarts its clock.
constexpr jack_nframes_t kMaxCatchUp = 1u << 20;

struct ClientCloser
{
    void operator()(jack_client_t* client) const { jack_client_close(client); }
};
} // namespace

struct JackMicrophoneClient::Impl
{
    PlaybackSource& source;
    const SimulatedRoom& room;
    StreamingOptions streaming;
    std::unique_ptr<jack_client_t, ClientCloser> client;
    jack_port_t* port = nullptr;
    // One renderer per listening position prepared so far; the process thread renders through the
    // one `renderer` points to. Renderers are never destroyed while the client runs, so a cycle
    // that read the old pointer finishes with it safely.
    std::mutex renderersLock;
    std::vector<std::unique_ptr<StreamingRenderer>> renderers;
    std::atomic<StreamingRenderer*> renderer{nullptr};
    std::atomic<float> inputGainDb{0.0f};
    double sampleRate = 0.0;
    bool active = false;
    std::atomic<bool> haveFirstFrame{false};
    std::atomic<std::uint32_t> firstFrame{0};
    std::atomic<std::int64_t> recordedCount{0};
    std::atomic<std::int64_t> skippedFrames{0};
    jack_nframes_t nextFrame = 0; // process thread only
    std::vector<float> discard;   // where skipped frames are rendered
    std::atomic<bool> shutDown{false};
    std::atomic<bool> stopping{false};  // set before deactivation: process() stays out of the renderer
    std::atomic<bool> inProcess{false}; // process() is running

    struct ProcessGuard
    {
        explicit ProcessGuard(std::atomic<bool>& flag) : running(flag) { running.store(true); }
        ~ProcessGuard() { running.store(false); }
        std::atomic<bool>& running;
    };

    Impl(PlaybackSource& playbackSource, const SimulatedRoom& simulatedRoom)
        : source(playbackSource), room(simulatedRoom)
    {
    }

    /** The renderer of a position, prepared now if it is new (under renderersLock). */
    StreamingRenderer& rendererAt(int position)
    {
        for (auto& prepared : renderers)
            if (prepared->getPosition() == position)
                return *prepared;
        renderers.push_back(std::make_unique<StreamingRenderer>(room, position, sampleRate, streaming));
        return *renderers.back();
    }

    // JACK process thread. JACK's frame clock is the room's clock: when the server skipped frames
    // (an xrun), the room still played and the microphone still heard them, so they are rendered
    // and thrown away, and recorded sample i always belongs to frame firstFrame + i.
    int process(jack_nframes_t numFrames)
    {
        // Not noexcept: libjack may cancel this thread while it runs, and the unwinding must pass.
        const ProcessGuard guard(inProcess);
        if (stopping.load())
        {
            auto* out = static_cast<float*>(jack_port_get_buffer(port, numFrames));
            std::fill(out, out + numFrames, 0.0f);
            return 0;
        }
        const jack_nframes_t now = jack_last_frame_time(client.get());
        if (!haveFirstFrame.load(std::memory_order_relaxed))
        {
            firstFrame.store(now, std::memory_order_relaxed);
            nextFrame = now;
            haveFirstFrame.store(true, std::memory_order_release);
        }
        StreamingRenderer* const current = renderer.load(); // after inProcess is set: see moveTo
        const jack_nframes_t skipped = now - nextFrame;     // frame times wrap; so does the difference
        if (skipped > 0 && skipped < kMaxCatchUp)
        {
            for (jack_nframes_t done = 0; done < skipped;)
            {
                const auto count =
                    std::min<jack_nframes_t>(skipped - done, static_cast<jack_nframes_t>(discard.size()));
                current->pull(source, discard.data(), static_cast<int>(count));
                done += count;
            }
            skippedFrames.fetch_add(skipped, std::memory_order_relaxed);
        }
        auto* out = static_cast<float*>(jack_port_get_buffer(port, numFrames));
        current->pull(source, out, static_cast<int>(numFrames));
        nextFrame = now + numFrames;
        recordedCount.store(static_cast<std::int64_t>(nextFrame - firstFrame.load(std::memory_order_relaxed)),
                            std::memory_order_release);
        return 0;
    }

    static int processCallback(jack_nframes_t numFrames, void* arg)
    {
        return static_cast<Impl*>(arg)->process(numFrames);
    }

    static void shutdownCallback(void* arg) { static_cast<Impl*>(arg)->shutDown.store(true); }
};

JackMicrophoneClient::JackMicrophoneClient(const SimulatedRoom& room, int position, PlaybackSource& source,
                                           JackMicrophoneOptions options)
    : impl(std::make_unique<Impl>(source, room))
{
    jack_status_t status{};
    const int openOptions = JackNoStartServer | (options.serverName.empty() ? 0 : JackServerName);
    impl->client.reset(jack_client_open(options.clientName.c_str(), static_cast<jack_options_t>(openOptions),
                                        &status, options.serverName.c_str()));
    if (!impl->client)
        throw JackError("cannot open JACK client \"" + options.clientName + "\" (status " +
                        std::to_string(static_cast<unsigned>(status)) + "): is a JACK server running?");

    impl->sampleRate = jack_get_sample_rate(impl->client.get());
    impl->streaming.partitionSize = options.partitionSize;
    impl->streaming.maxBlockSize =
        std::max(kMaxJackBlock, static_cast<int>(jack_get_buffer_size(impl->client.get())));
    impl->renderer.store(&impl->rendererAt(position));
    impl->discard.resize(static_cast<std::size_t>(impl->streaming.maxBlockSize));

    impl->port = jack_port_register(impl->client.get(), options.portName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                    JackPortIsOutput | JackPortIsTerminal, 0);
    if (impl->port == nullptr)
        throw JackError("cannot register JACK port \"" + options.portName + "\"");
    jack_set_process_callback(impl->client.get(), &Impl::processCallback, impl.get());
    jack_on_shutdown(impl->client.get(), &Impl::shutdownCallback, impl.get());
    if (jack_activate(impl->client.get()) != 0)
        throw JackError("cannot activate JACK client \"" + options.clientName + "\"");
    impl->active = true;

    for (const auto& destination : options.connectTo)
    {
        if (jack_connect(impl->client.get(), jack_port_name(impl->port), destination.c_str()) != 0)
        {
            jack_deactivate(impl->client.get());
            impl->active = false;
            throw JackError("cannot connect " + std::string(jack_port_name(impl->port)) + " to " +
                            destination);
        }
    }
}

JackMicrophoneClient::~JackMicrophoneClient()
{
    // libjack stops a client's thread by cancelling it, possibly in the middle of a cycle. Let the
    // cycle in flight finish and keep later ones out of the renderer first, then deactivate and
    // close the client before the renderer goes away.
    impl->stopping.store(true); // sequentially consistent with inProcess: no cycle slips between
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (impl->inProcess.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (impl->active)
        jack_deactivate(impl->client.get());
    impl->client.reset();
}

double JackMicrophoneClient::getSampleRate() const noexcept
{
    return impl->sampleRate;
}

std::string JackMicrophoneClient::getPortName() const
{
    return jack_port_name(impl->port);
}

std::optional<std::uint32_t> JackMicrophoneClient::getFirstFrameTime() const noexcept
{
    if (!impl->haveFirstFrame.load(std::memory_order_acquire))
        return std::nullopt;
    return impl->firstFrame.load(std::memory_order_relaxed);
}

std::int64_t JackMicrophoneClient::getRecordedSampleCount() const noexcept
{
    return impl->recordedCount.load(std::memory_order_acquire);
}

std::int64_t JackMicrophoneClient::getSkippedFrames() const noexcept
{
    return impl->skippedFrames.load(std::memory_order_relaxed);
}

bool JackMicrophoneClient::wasShutDown() const noexcept
{
    return impl->shutDown.load();
}

void JackMicrophoneClient::setInputGainDb(float gainDb) noexcept
{
    std::lock_guard lock(impl->renderersLock);
    impl->inputGainDb.store(gainDb);
    for (auto& prepared : impl->renderers)
        prepared->setInputGainDb(gainDb);
}

void JackMicrophoneClient::moveTo(int position)
{
    std::lock_guard lock(impl->renderersLock);
    auto& next = impl->rendererAt(position);
    if (&next == impl->renderer.load())
        return;
    // The new position starts from silence, with the gain the client has now.
    next.reset();
    next.setInputGainDb(impl->inputGainDb.load());
    impl->renderer.store(&next); // sequentially consistent with inProcess, as in process()
    // A cycle that began before the switch may still render at the old position; once it is over,
    // that renderer is idle and may be reset when the microphone comes back to it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (impl->inProcess.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int JackMicrophoneClient::getPosition() const noexcept
{
    return impl->renderer.load(std::memory_order_acquire)->getPosition();
}

} // namespace simroom
