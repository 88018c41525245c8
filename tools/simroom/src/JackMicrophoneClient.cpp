#include "simroom/JackMicrophoneClient.h"

#include "simroom/StreamingRenderer.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>

namespace simroom
{
namespace
{
// Larger JACK periods than this are not used in practice; the renderer is prepared for them at once,
// since a buffer-size change cannot allocate on the process thread.
constexpr int kMaxJackBlock = 8192;

struct ClientCloser
{
    void operator()(jack_client_t* client) const { jack_client_close(client); }
};
} // namespace

struct JackMicrophoneClient::Impl
{
    PlaybackSource& source;
    std::unique_ptr<jack_client_t, ClientCloser> client;
    jack_port_t* port = nullptr;
    std::unique_ptr<StreamingRenderer> renderer;
    double sampleRate = 0.0;
    bool active = false;
    std::atomic<bool> haveFirstFrame{false};
    std::atomic<std::uint32_t> firstFrame{0};
    std::atomic<std::int64_t> recordedCount{0};
    std::atomic<std::int64_t> oversizedCycles{0};
    std::atomic<bool> shutDown{false};

    explicit Impl(PlaybackSource& playbackSource) : source(playbackSource) {}

    // JACK process thread.
    int process(jack_nframes_t numFrames) noexcept
    {
        auto* out = static_cast<float*>(jack_port_get_buffer(port, numFrames));
        if (!haveFirstFrame.load(std::memory_order_relaxed))
        {
            firstFrame.store(jack_last_frame_time(client.get()), std::memory_order_relaxed);
            haveFirstFrame.store(true, std::memory_order_release);
        }
        if (static_cast<int>(numFrames) > renderer->getMaxBlockSize())
        {
            std::fill(out, out + numFrames, 0.0f);
            oversizedCycles.fetch_add(1, std::memory_order_relaxed);
        }
        else
        {
            renderer->pull(source, out, static_cast<int>(numFrames));
        }
        recordedCount.fetch_add(numFrames, std::memory_order_release);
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
    : impl(std::make_unique<Impl>(source))
{
    jack_status_t status{};
    const int openOptions = JackNoStartServer | (options.serverName.empty() ? 0 : JackServerName);
    impl->client.reset(jack_client_open(options.clientName.c_str(), static_cast<jack_options_t>(openOptions),
                                        &status, options.serverName.c_str()));
    if (!impl->client)
        throw JackError("cannot open JACK client \"" + options.clientName + "\" (status " +
                        std::to_string(static_cast<unsigned>(status)) + "): is a JACK server running?");

    impl->sampleRate = jack_get_sample_rate(impl->client.get());
    StreamingOptions streaming;
    streaming.partitionSize = options.partitionSize;
    streaming.maxBlockSize =
        std::max(kMaxJackBlock, static_cast<int>(jack_get_buffer_size(impl->client.get())));
    impl->renderer = std::make_unique<StreamingRenderer>(room, position, impl->sampleRate, streaming);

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
    if (impl->active && !impl->shutDown.load())
        jack_deactivate(impl->client.get());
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

std::int64_t JackMicrophoneClient::getOversizedCycles() const noexcept
{
    return impl->oversizedCycles.load(std::memory_order_relaxed);
}

bool JackMicrophoneClient::wasShutDown() const noexcept
{
    return impl->shutDown.load();
}

void JackMicrophoneClient::setInputGainDb(float gainDb) noexcept
{
    impl->renderer->setInputGainDb(gainDb);
}

} // namespace simroom
