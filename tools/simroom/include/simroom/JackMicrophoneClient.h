#pragma once

#include "simroom/PlaybackSource.h"
#include "simroom/SimulatedRoom.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace simroom
{

/** A JACK client failed to open, activate or connect. */
class JackError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct JackMicrophoneOptions
{
    std::string clientName = "simroom";
    std::string portName = "mic";
    /** The JACK server to join; empty for the default one (JACK_DEFAULT_SERVER or "default"). */
    std::string serverName;
    /** Input ports to connect the microphone port to once active, such as "system:playback_1". */
    std::vector<std::string> connectTo;
    /** FFT partition of the room convolution (see StreamingOptions). */
    int partitionSize = 256;
};

/** The simulated room as a JACK client: in every JACK cycle it reads what the loudspeakers play
    from a PlaybackSource and writes what the microphone records into its output port. JACK's
    frame clock is the room's clock (with the capture clock's error on top, if set). A device
    simulator that only plays can so be measured by an application that records through JACK.

    The client joins a running server and never starts one. The room is rendered at the server's
    sample rate. The PlaybackSource is read on JACK's process thread; it and the room must outlive the client.
    Public methods may be called from any thread. */
class JackMicrophoneClient
{
public:
    /** Opens the client, prepares the room at the server's rate, activates and connects.
        Throws JackError when there is no server or a step fails, std::out_of_range for a bad
        position. */
    JackMicrophoneClient(const SimulatedRoom& room, int position, PlaybackSource& source,
                         JackMicrophoneOptions options = {});

    /** Deactivates and closes the client. */
    ~JackMicrophoneClient();

    JackMicrophoneClient(const JackMicrophoneClient&) = delete;
    JackMicrophoneClient& operator=(const JackMicrophoneClient&) = delete;

    double getSampleRate() const noexcept;

    /** Full name of the output port, as "client:port". */
    std::string getPortName() const;

    /** JACK frame time at which recorded sample 0 was written, once the first cycle has run. */
    std::optional<std::uint32_t> getFirstFrameTime() const noexcept;

    /** Recorded samples made so far: those written to the port and those of frames the server
        skipped (xruns), which are rendered and dropped so that recorded sample i always belongs to
        JACK frame getFirstFrameTime() + i. */
    std::int64_t getRecordedSampleCount() const noexcept;

    /** Frames the server skipped while the client was running. */
    std::int64_t getSkippedFrames() const noexcept;

    /** True once the server has shut the client down. */
    bool wasShutDown() const noexcept;

    void setInputGainDb(float gainDb) noexcept;

    /** Moves the microphone to another listening position of the room, as a user carries it
        between measurements: the following cycles record there, starting from silence (the sound
        under way at the old position is not heard at the new one). Prepares the position on the
        calling thread; a position once prepared is kept until the client goes. Throws
        std::out_of_range for a bad position. */
    void moveTo(int position);

    /** The listening position being recorded. */
    int getPosition() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace simroom
