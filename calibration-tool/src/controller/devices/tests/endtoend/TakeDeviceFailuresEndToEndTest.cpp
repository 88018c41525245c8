// Device failures and the take, through the application's host with the real plug-in library against
// both simulators: a call that failed before a take (a stimulus stop outside a take, the filtering
// switch before the start, a level read, a refused filter set, a call past its deadline) leaves the
// take stored with no box; a take whose own stimulus stop fails is refused with the device's reason
// and a line telling the user to measure again. The first generation records its own microphone
// (input -2); the second generation's stimuli sound in the simulated room, whose microphone is a
// fake input of the capture manager that renders it in real time.
#include "controller/devices/tests/endtoend/EndToEndMeasurement.h"

#include "audio/testsupport/FakeAudioDeviceType.h"
#include "room_stimulus_sink.h"

#include <simroom/StreamingRenderer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace endtoend;
using velumo::endpoint_sim::Fault;
using velumo::tcpsim::SimFaults;

namespace
{
constexpr double micRate = 48000.0;

/** The simulated room as the second generation plays into it and a microphone at its main position
    hears it. */
struct RoomAtTheMicrophone
{
    explicit RoomAtTheMicrophone(const velumo::endpoint_sim::DeviceConfig& config)
        : wiring(velumo::endpoint_sim::wireSpeakers(config.speakers())), room(settings(wiring)),
          renderer(room, 0, micRate)
    {
    }

    static simroom::RoomSettings settings(const velumo::endpoint_sim::RoomWiring& wiring)
    {
        simroom::RoomSettings s;
        s.seed = 20;
        s.numListeningPositions = 1;
        s.layout = wiring.layout;
        return s;
    }

    velumo::endpoint_sim::RoomWiring wiring;
    simroom::SimulatedRoom room;
    simroom::StreamingRenderer renderer; // the microphone's device thread only
    velumo::endpoint_sim::StimulusPlayer player;
};

/** Where the simulated second generation plays: into the room at the microphone. */
class RoomSink final : public velumo::endpoint_sim::StimulusSink
{
public:
    explicit RoomSink(std::shared_ptr<RoomAtTheMicrophone> r) : room(std::move(r)) {}
    void play(const velumo::endpoint_sim::StimulusPlayback& playback) override
    {
        velumo::endpoint_sim::playThroughWiring(room->player, playback, room->wiring, micRate);
    }
    void stop() override { room->player.stop(); }

private:
    std::shared_ptr<RoomAtTheMicrophone> room;
};

/** One take: what goes wrong before it (and what the take meets), and what becomes of it. */
struct TakeRow
{
    const char* name;
    std::function<void(HostRig&, velumo_io::Device2&)> beforeStart;
    /** Empty: the take is stored with no box; otherwise the box's text. */
    std::string refusal;
};

class DeviceFailuresAndTheTake : public Measurement
{
protected:
    RigOptions options() const override
    {
        RigOptions options;
        options.secondGenerationTimeout = "1000";
        // One-second sweeps from 10 Hz with half a second of silence: a short take.
        for (auto& sweep : *options.secondGeneration.mutable_log_sweeps())
        {
            sweep.set_start_freq(10.0f);
            sweep.set_length(int(sweep.samplerate()));
            sweep.set_silence(int(sweep.samplerate() / 2));
        }
        auto room = std::make_shared<RoomAtTheMicrophone>(options.secondGeneration);
        options.secondGenerationSink = std::make_shared<RoomSink>(room);
        options.captureDeviceTypes = [room, this]
        {
            auto type = std::make_unique<velumo::test::FakeAudioDeviceType>();
            velumo::test::FakeDeviceScript mic;
            mic.name = "Mic";
            mic.inputChannelNames = {"Mic"};
            mic.sampleRates = {micRate};
            mic.input = [room](int channel, std::int64_t, float* destination, int n)
            {
                if (channel == 0)
                    room->renderer.pull(room->player, destination, n);
            };
            type->addDevice(mic);
            microphones = type.get();
            CaptureManager::DeviceTypeList types;
            types.push_back(std::move(type));
            return types;
        };
        return options;
    }

    /** The second generation's microphone, recording in real time. */
    std::int32_t openMicrophone()
    {
        auto* capture = CaptureManager::getInstance();
        capture->scanCaptureDevices();
        const auto input = CaptureManager::findInput(capture->getCaptureDevices(), "Fake:Mic");
        EXPECT_GE(input, 0);
        return input;
    }

    void TearDown() override
    {
        if (rig != nullptr) // the input closes before the room it renders goes
            CaptureManager::getInstance()->setParameters(-1, 0, micRate);
        Measurement::TearDown();
    }

    static void clearFaults(HostRig& host)
    {
        host.firstGeneration->setFaults({});
        host.endpoint->clearFaults();
    }

    /** Each row measures its own position (the row's index) through device. */
    void takeEach(const std::vector<TakeRow>& rows, const AudioManager::SDeviceEntry& device,
                  std::int32_t input)
    {
        ASSERT_NO_FATAL_FAILURE(prepareToMeasure(device, input));
        if (input >= 0)
        {
            CaptureManager::getInstance()->setChannelMask(1);
            auto* mic = microphones->waitForPlayingDevice("Mic");
            ASSERT_NE(mic, nullptr);
            mic->runFreely(true);
        }
        auto* measurements = MeasurementManager::getInstance();
        for (int index = 0; index < int(rows.size()); ++index)
        {
            const auto& row = rows[std::size_t(index)];
            SCOPED_TRACE(row.name);
            listener.events.clear();
            const auto boxesBefore = dialogs.boxes().size();
            row.beforeStart(*rig, *device.device2);
            ASSERT_TRUE(measurements->startMeasurementSequence(index));
            const auto ok = "processingCompleted " + std::to_string(index) + " ok";
            ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return listener.takeEnded(index); }, 180000));
            ASSERT_TRUE(testsupport::runMessageLoopUntil(
                [&] {
                    return measurements->getNumJobs() == 0 &&
                           DspJobManager::getInstance()->getBusyCount() == 0;
                },
                600000));
            testsupport::runMessageLoopFor(50); // a box posted late would arrive now
            clearFaults(*rig);

            std::vector<std::string> boxes;
            for (auto k = boxesBefore; k < dialogs.boxes().size(); ++k)
                boxes.push_back((dialogs.boxes()[k].title + ": " + dialogs.boxes()[k].text).toStdString());
            const auto ids = ovrin::OvrinFileManager::getInstance()->getDocument()->getMeasurementIds();
            const bool stored = std::find(ids.begin(), ids.end(), std::uint32_t(index)) != ids.end();
            if (row.refusal.empty())
            {
                EXPECT_TRUE(listener.has(ok));
                EXPECT_TRUE(stored);
                EXPECT_EQ(boxes, std::vector<std::string>{});
            }
            else
            {
                EXPECT_EQ(boxes, std::vector<std::string>{"Measurement Error: " + row.refusal});
                EXPECT_FALSE(stored);
            }
            if (HasFailure())
                std::printf("%s\n", HostRig::pluginLog().c_str());
        }
    }

    mutable velumo::test::FakeAudioDeviceType* microphones = nullptr; // owned by the capture manager
};

std::function<void(HostRig&, velumo_io::Device2&)> onTcp(std::function<void(SimFaults&)> change)
{
    return [change](HostRig& host, velumo_io::Device2&)
    {
        SimFaults faults;
        change(faults);
        host.firstGeneration->setFaults(faults);
    };
}

Fault refused(const std::string& text)
{
    Fault fault;
    fault.code = grpc::StatusCode::FAILED_PRECONDITION;
    fault.message = text;
    return fault;
}

TEST_F(DeviceFailuresAndTheTake, FirstGeneration)
{
    const auto device = rig->firstGenerationDevice();
    ASSERT_NE(device.device2, nullptr);
    takeEach({{"AStimulusStopOutsideATakeGoesUnanswered",
               [](HostRig& host, velumo_io::Device2& unit)
               {
                   SimFaults faults;
                   faults.dropAnswers = 1;
                   host.firstGeneration->setFaults(faults);
                   unit.stopStimulus(); // the levels page's test signal, a user's Stop
                   host.firstGeneration->setFaults({});
               },
               ""},
              {"TheFilteringSwitchGoesUnanswered",
               onTcp([](SimFaults& f) { f.unanswered = {"ovrinio.FilteringState"}; }), ""},
              {"TheTakesOwnStopGoesUnanswered",
               onTcp([](SimFaults& f) { f.unanswered = {"ovrinio.StopStimulus"}; }),
               "Timeout sending StopStimulus\nMeasure this position again."}},
             device, -2);
}

TEST_F(DeviceFailuresAndTheTake, SecondGeneration)
{
    const auto device = rig->secondGenerationDevice();
    ASSERT_NE(device.device2, nullptr);
    const auto input = openMicrophone();
    ASSERT_GE(input, 0);
    takeEach({{"CallsThatFailedBeforeTheTake",
               [](HostRig& host, velumo_io::Device2& endpoint)
               {
                   host.endpoint->setFault("GetSpeakerGain", refused("speaker gain unavailable"));
                   char text[32] = {};
                   EXPECT_LT(endpoint.getMasterVolume(text, sizeof text), 0.0f); // a level read
                   const std::string xml = "<Ovrin/>";
                   EXPECT_NE(endpoint.loadFilterSetFromXML(9, xml.c_str(), unsigned(xml.size())),
                             velumo_io::Result_kOk);
                   Fault slow;
                   slow.delay = std::chrono::milliseconds(2500);
                   host.endpoint->setFault("GetActiveSlot", slow);
                   endpoint.getActiveSlot(); // past the call's deadline
                   host.endpoint->clearFaults();
               },
               ""},
              {"TheFilteringSwitchIsRefused",
               [](HostRig& host, velumo_io::Device2&)
               { host.endpoint->setFault("SetOperationMode", refused("operation mode locked")); },
               ""},
              {"TheTakesOwnStopIsRefused",
               [](HostRig& host, velumo_io::Device2&)
               { host.endpoint->setFault("StopStimuli", refused("stop refused")); },
               "stop refused\nMeasure this position again."}},
             device, input);
}
} // namespace
