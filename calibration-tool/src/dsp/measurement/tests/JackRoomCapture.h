#pragma once

// A measurement in real time through JACK: a private jackd with the dummy back end, the simulated room
// as a JACK client playing what the fake device is told to play into its microphone port, and the
// capture manager recording that port through JUCE's JACK device type.

#include "dsp/measurement/tests/MeasurementRig.h"

#include "velumo_test/JackTestServer.h"

#include <simroom/JackMicrophoneClient.h>
#include <simroom/SimulatedRoom.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace measurementtest
{
class JackRoomCapture
{
public:
    /** The server's period. */
    static constexpr int period = velumo::test::JackTestServer::measurementPeriod;

    /** Starts the server and makes it the one JUCE opens. */
    JackRoomCapture(velumo_io::testing::FakeDevice& device, CaptureManager& manager, double rate,
                    const simroom::RoomSettings& roomSettings)
        : server(static_cast<int>(rate), period), room(roomSettings), manager(manager), rate(rate),
          playback(device, manager), cycles(playback)
    {
        if (!server.isRunning())
            return;
        setenv("JACK_DEFAULT_SERVER", server.getName().c_str(), 1);
        simroom::JackMicrophoneOptions options;
        options.serverName = server.getName();
        microphone.emplace(room, 0, cycles, options);
    }

    /** The input closes before the room's client and the playback it reads go. */
    ~JackRoomCapture()
    {
        if (inputOpen)
            manager.setParameters(-1, 0, rate);
    }

    JackRoomCapture(const JackRoomCapture&) = delete;
    JackRoomCapture& operator=(const JackRoomCapture&) = delete;

    /** Empty when the server runs, else why not (the caller skips). */
    std::string serverFailure() const { return server.isRunning() ? std::string() : server.getFailure(); }

    /** Opens the room's port as the capture manager's only input; false when it is not listed or
        does not open. */
    bool openInput()
    {
        CaptureManager::DeviceTypeList types;
        types.emplace_back(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
        manager.setDeviceTypes(std::move(types));
        manager.scanCaptureDevices();
        const auto input = CaptureManager::findInput(manager.getCaptureDevices(), "JACK:simroom");
        if (input < 0)
            return false;
        manager.setChannelMask(1);
        inputOpen = true;
        return manager.setParameters(input, 1, rate);
    }

    const simroom::SimulatedRoom& getRoom() const { return room; }
    const RoomPlayback& getPlayback() const { return playback; }

    /** Samples the room's client has played into its port so far. */
    std::int64_t recordedSamples() const { return microphone ? microphone->getRecordedSampleCount() : 0; }

private:
    velumo::test::JackTestServer server;
    const simroom::SimulatedRoom room;
    CaptureManager& manager;
    const double rate;
    RoomPlayback playback;
    JackCyclePlayback cycles;
    std::optional<simroom::JackMicrophoneClient> microphone;
    bool inputOpen = false;
};
} // namespace measurementtest
