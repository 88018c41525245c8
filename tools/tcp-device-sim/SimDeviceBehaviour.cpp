// What the simulated device does with each message it receives.
#include "TcpDeviceSimulator.h"

#include "FilterDataDump.h"
#include "SimDeviceState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace velumo::tcpsim
{
namespace
{
using Clock = std::chrono::steady_clock;

template <typename T> bool parse(const SimFrame& frame, T& message)
{
    return message.ParsePartialFromString(frame.payload);
}

/** One line per stimulus asked for, naming its kind, rate and the distinct output channels (0-based,
    as on the wire) in the order of the request, so that a person or a test can follow what plays. */
void logStimulusStart(const ovrinio::StartStimulus& start)
{
    std::vector<std::uint32_t> outputs;
    for (const auto channel : start.channels())
        if (std::find(outputs.begin(), outputs.end(), channel) == outputs.end())
            outputs.push_back(channel);
    std::ostringstream line;
    line << "tcp-device-sim: stimulus " << ovrinio::Stimulus_Name(start.stimulustype()) << " at "
         << start.samplerate() << " Hz on output" << (outputs.size() == 1 ? "" : "s");
    if (outputs.empty())
        line << " (none)";
    for (std::size_t i = 0; i < outputs.size(); ++i)
        line << (i == 0 ? " " : ", ") << outputs[i];
    line << "\n";
    std::cout << line.str() << std::flush; // one write: lines of several clients do not mix
}

/** One line per filter set a host starts to load and per data block that arrived whole. */
void logFilterLine(const std::string& text)
{
    std::cout << ("tcp-device-sim: " + text + "\n") << std::flush;
}
} // namespace

bool TcpDeviceSimulator::hasFilterSlot(std::uint32_t slot) const
{
    const auto slots = config.unit.devices_size() > 0 ? config.unit.devices(0).filterslots_size() : 0;
    return slot < std::uint32_t(slots);
}

void TcpDeviceSimulator::handleFrame(Client& client, const SimFrame& frame)
{
    const auto name = namesById.find(frame.typeId);
    {
        const std::lock_guard guard(lock);
        if (!frame.checksumOk)
        {
            ++state->badFrames;
            return; // a device ignores what it cannot trust
        }
        if (name == namesById.end())
            return;
        ++state->received[name->second];
        if (currentFaults.unanswered.count(name->second) > 0)
            return; // taken, never answered
    }
    const auto& type = name->second;
    if (type != "ovrinio.Request" && takenByOneTimeFault(client, type.substr(type.find('.') + 1)))
        return;
    const auto frameSize = 15 + frame.payload.size();
    if (config.messageLimit && *config.messageLimit > 0 && frameSize > *config.messageLimit)
        return acknowledge(client, false,
                           "Message of " + std::to_string(frameSize) + " bytes exceeds the limit of " +
                               std::to_string(*config.messageLimit));

    if (type == "ovrinio.Request")
    {
        ovrinio::Request request;
        if (parse(frame, request))
            handleRequest(client, request);
        return;
    }
    if (type == "ovrinio.Ping")
    {
        const auto f = faults();
        if (f.answerPing)
            for (int i = 0; i <= std::max(0, f.extraPongs); ++i)
                writeFrame(client, ovrinio::Pong{});
        return;
    }

    std::unique_lock guard(lock);
    auto& s = *state;
    if (type == "ovrinio.Volume")
    {
        ovrinio::Volume volume;
        parse(frame, volume);
        s.volume = volume.volume();
    }
    else if (type == "ovrinio.ChannelAttenuation")
    {
        ovrinio::ChannelAttenuation attenuation;
        parse(frame, attenuation);
        const auto outputs =
            config.unit.devices_size() > 0 ? config.unit.devices(0).outputchannels_size() : 0;
        if (attenuation.channel() >= std::uint32_t(outputs))
        {
            guard.unlock();
            return acknowledge(client, false, "No output channel " + std::to_string(attenuation.channel()));
        }
        s.attenuation[attenuation.channel()] = attenuation.attenuation();
    }
    else if (type == "ovrinio.FilteringState")
    {
        ovrinio::FilteringState filtering;
        parse(frame, filtering);
        s.filtering = filtering.isfiltering();
    }
    else if (type == "ovrinio.ActiveFilterSlot")
    {
        ovrinio::ActiveFilterSlot slot;
        parse(frame, slot);
        if (!hasFilterSlot(slot.slotindex()))
        {
            guard.unlock();
            return acknowledge(client, false, "No filter slot " + std::to_string(slot.slotindex()));
        }
        s.activeSlot = slot.slotindex();
    }
    else if (type == "ovrinio.OperationModeInfo")
    {
        ovrinio::OperationModeInfo mode;
        parse(frame, mode);
        s.measuring = mode.mode() == ovrinio::OperationMode_kMeasurement;
        if (s.measuring)
            s.measurementRate = mode.samplerate();
        guard.unlock();
        if (!s.measuring)
            stopStreaming();
        return acknowledge(client, true);
    }
    else if (type == "ovrinio.StartStimulus")
    {
        ovrinio::StartStimulus start;
        parse(frame, start);
        guard.unlock();
        logStimulusStart(start);
        acknowledge(client, true);
        return startStimulus(client, start);
    }
    else if (type == "ovrinio.StopStimulus")
    {
        s.playingUntil = {};
        guard.unlock();
        stopStreaming();
        return acknowledge(client, true);
    }
    else if (type == "ovrinio.LoadFilter")
    {
        ovrinio::LoadFilter load;
        parse(frame, load);
        if (!hasFilterSlot(load.slotindex()))
        {
            guard.unlock();
            return acknowledge(client, false, "No filter slot " + std::to_string(load.slotindex()));
        }
        if (!currentFaults.refuseLoadWith.empty())
        {
            const auto text = currentFaults.refuseLoadWith;
            guard.unlock();
            return acknowledge(client, false, text);
        }
        s.loadSlot = load.slotindex();
        s.filterDataMessages = 0;
        s.filters[load.slotindex()] = load.filter();
        logFilterLine("filter set '" + load.filter().name() + "' with " +
                      std::to_string(load.filter().noofchannels()) + " channels into slot " +
                      std::to_string(load.slotindex()));
        s.channels[load.slotindex()].clear();
        for (auto it = s.blocks.begin(); it != s.blocks.end();)
            it = it->first.first == load.slotindex() ? s.blocks.erase(it) : std::next(it);
    }
    else if (type == "ovrinio.FilterChannel")
    {
        ovrinio::FilterChannel channel;
        parse(frame, channel);
        s.channels[s.loadSlot].push_back(channel); // they belong to the slot of the last LoadFilter
    }
    else if (type == "ovrinio.FilterData")
    {
        ovrinio::FilterData data;
        parse(frame, data);
        s.currentBlock = {data.slotindex(), data.samplerate()};
        s.currentBlockSize = data.sizebytes();
        s.blocks[s.currentBlock].clear();
        s.blockHeaders[s.currentBlock] = data;
        s.chunkIndex = 0;
        s.chunkRefusals = 0;
        if (++s.filterDataMessages == currentFaults.dropAfterFilterData)
        {
            currentFaults.dropAfterFilterData = 0;
            // A unit that loses its host in the middle of a download keeps nothing of the set.
            const auto slot = s.loadSlot;
            s.filters.erase(slot);
            s.channels.erase(slot);
            for (auto it = s.blocks.begin(); it != s.blocks.end();)
                it = it->first.first == slot ? s.blocks.erase(it) : std::next(it);
            const auto count = s.filterDataMessages;
            guard.unlock();
            logFilterLine("connection dropped after filter data message " + std::to_string(count) +
                          " of slot " + std::to_string(slot));
            return client.close();
        }
    }
    else if (type == "ovrinio.FilterDataChunk")
    {
        ovrinio::FilterDataChunk chunk;
        parse(frame, chunk);
        const auto& f = currentFaults;
        if (s.chunkIndex == f.refuseChunkIndex && s.chunkRefusals < f.refuseChunkTimes)
        {
            ++s.chunkRefusals;
            const auto text = f.chunkRefusalText.empty() ? std::string("Chunk refused") : f.chunkRefusalText;
            guard.unlock();
            return acknowledge(client, false, text);
        }
        auto it = s.blocks.find({chunk.slotindex(), s.currentBlock.second});
        const bool expected = it != s.blocks.end() && chunk.data_size() == 1 &&
                              chunk.dataoffset() == it->second.size() &&
                              it->second.size() + chunk.data(0).size() <= s.currentBlockSize;
        if (!expected)
        {
            guard.unlock();
            return acknowledge(client, false,
                               "Unexpected filter data at offset " + std::to_string(chunk.dataoffset()));
        }
        it->second.insert(it->second.end(), chunk.data(0).begin(), chunk.data(0).end());
        ++s.chunkIndex;
        if (it->second.size() == s.currentBlockSize)
            logFilterLine("filter data of slot " + std::to_string(chunk.slotindex()) + " at " +
                          std::to_string(s.currentBlock.second) + " Hz complete, " +
                          std::to_string(it->second.size()) + " bytes");
        if (it->second.size() == s.currentBlockSize && !config.filterDataFolder.empty())
        {
            writeFilterData(config.filterDataFolder, chunk.slotindex(), s.currentBlock.second, it->second);
            writeReceivedRecord(config.filterDataFolder, receivedFilterSetLocked(chunk.slotindex()));
        }
        s.chunkRefusals = 0;
    }
    else if (type == "ovrinio.RemoveFilter" || type == "ovrinio.DownloadCancelled")
    {
        ovrinio::RemoveFilter remove; // both messages have the same two fields
        parse(frame, remove);
        s.channels.erase(remove.slotindex());
        for (auto it = s.blocks.begin(); it != s.blocks.end();)
            it = it->first.first == remove.slotindex() ? s.blocks.erase(it) : std::next(it);
    }
    else
    {
        return; // replies and device-to-host messages are not for a device
    }
    guard.unlock();
    acknowledge(client, true);
}

void TcpDeviceSimulator::startStimulus(Client& client, const ovrinio::StartStimulus& start)
{
    const std::lock_guard audioGuard(audioLock); // one stream at a time, whichever client asks
    stopStreamingLocked();
    const auto rate = double(start.samplerate() > 0 ? start.samplerate() : 48000);
    const auto kind = int(start.stimulustype());
    auto stimulus = makeStimulus(kind, config.stimulus, rate);
    // The listed channels play one after the other, a sweep's silence between two of them.
    const auto period = stimulus.size() + (kind == 0 ? config.stimulus.silenceSamples(rate) : 0);
    const auto entries = std::max(1, start.channels_size());
    std::shared_ptr<Client> self;
    std::size_t holdAt = 0;
    {
        const std::lock_guard guard(lock);
        const auto sequence = double(period) * double(entries - 1) + double(stimulus.size());
        state->playingUntil = Clock::now() + std::chrono::microseconds(std::int64_t(sequence * 1e6 / rate));
        if (!state->measuring)
            return;
        state->streaming = true;
        holdAt = std::exchange(currentFaults.holdStreamAtSample, 0);
        for (auto& c : clients)
            if (c.get() == &client)
                self = c;
    }
    // The microphone streams from the start of the sequence, as a unit's does: what it hears of each
    // entry is worked out one entry ahead of the stream, not all in advance (a level check lists
    // thousands of entries).
    Sequence sequence;
    sequence.stimulus = std::make_shared<const std::vector<float>>(std::move(stimulus));
    sequence.channels.assign(start.channels().begin(), start.channels().end());
    sequence.period = period;
    sequence.sampleRate = rate;
    sequence.holdAt = holdAt;
    stopAudio = false;
    audioThread =
        std::thread([this, weak = std::weak_ptr<Client>(self), sequence = std::move(sequence)]() mutable
                    { streamAudio(weak, std::move(sequence)); });
}

void TcpDeviceSimulator::hearInAdvance(int kind, double sampleRate,
                                       const std::vector<std::uint32_t>& channels)
{
    // Through the hearing queue, as a stream asks: the microphone hears on one thread at a time.
    const auto stimulus =
        std::make_shared<const std::vector<float>>(makeStimulus(kind, config.stimulus, sampleRate));
    std::vector<std::shared_ptr<HearingQueue::Ticket>> tickets;
    for (const auto channel : channels)
        tickets.push_back(hearings.ask([microphone = config.microphone, stimulus, channel, sampleRate]
                                       { return microphone->record(*stimulus, {channel}, sampleRate); }));
    const std::atomic<bool> never{false};
    for (const auto& ticket : tickets)
        hearings.take(ticket, never);
}

void TcpDeviceSimulator::stopStreaming()
{
    const std::lock_guard audioGuard(audioLock);
    stopStreamingLocked();
}

void TcpDeviceSimulator::stopStreamingLocked()
{
    stopAudio = true;
    if (audioThread.joinable())
        audioThread.join(); // never the audio thread itself: it stops no stream
    const std::lock_guard guard(lock);
    state->streaming = false;
}

void TcpDeviceSimulator::streamAudio(std::weak_ptr<Client> weakClient, Sequence sequence)
{
    const auto packetSamples = std::size_t(std::max(1, config.audioPacketSamples));
    const auto sampleRate = sequence.sampleRate;
    const auto entries = sequence.channels.size();
    std::vector<float> recording;
    std::size_t heardEntries = 0;
    bool broken = false;
    // What the microphone hears of an entry is worked out by the hearing queue while the entries
    // before it play, so that a busy machine delays no packet by the time one entry takes to hear
    // (the host calls a stream that pauses for seconds a lost one); and a stop waits for none of it.
    // One entry ahead, in order.
    std::shared_ptr<HearingQueue::Ticket> nextHeard;
    const auto startHearing = [&](std::size_t entry)
    {
        nextHeard = hearings.ask(
            [microphone = config.microphone, stimulus = sequence.stimulus,
             channel = sequence.channels[entry], sampleRate]
            { return microphone->record(*stimulus, {channel}, sampleRate); });
    };
    // What the microphone hears of every entry that starts before sample `end`; silence up to `end`
    // while later entries are still to come.
    const auto hearUpTo = [&](std::size_t end)
    {
        while (heardEntries < entries && heardEntries * sequence.period < end && !stopAudio)
        {
            if (nextHeard == nullptr)
                startHearing(heardEntries);
            std::optional<std::vector<float>> heard;
            try
            {
                heard = hearings.take(std::exchange(nextHeard, nullptr), stopAudio);
            }
            catch (const std::exception& e)
            {
                std::cerr << "tcp-device-sim: cannot record the stimulus: " << e.what() << "\n";
                broken = true; // the microphone falls silent, as a broken one would
                return;
            }
            if (!heard)
                return; // stopped
            const auto offset = heardEntries * sequence.period;
            if (recording.size() < offset + heard->size())
                recording.resize(offset + heard->size(), 0.0f);
            for (std::size_t i = 0; i < heard->size(); ++i)
                recording[offset + i] += (*heard)[i];
            ++heardEntries;
            if (heardEntries < entries)
                startHearing(heardEntries);
        }
        if (heardEntries < entries)
            recording.resize(std::max(recording.size(), std::min(end, heardEntries * sequence.period)), 0.0f);
    };

    const auto start = Clock::now();
    std::uint32_t packetNumber = 0;
    std::size_t offset = 0;
    while (!stopAudio)
    {
        hearUpTo(offset + packetSamples);
        if (broken || stopAudio || offset >= recording.size())
            break;
        // Real time: a packet leaves once its last sample has been "recorded".
        auto end = std::min(recording.size(), offset + packetSamples);
        if (sequence.holdAt > offset)
            end = std::min(end, sequence.holdAt);
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(std::int64_t(double(end) * 1e6 / sampleRate)));
        auto client = weakClient.lock();
        if (client == nullptr || !client->open)
            break;
        ovrinio::AudioData packet;
        packet.set_packetnumber(packetNumber++);
        for (auto i = offset; i < end; ++i)
            packet.add_data(recording[i]);
        writeFrame(*client, packet);
        ++audioPackets;
        offset = end;
        if (packetNumber == 1)
            std::cout << "tcp-device-sim: microphone stream started\n" << std::flush;
        // A stream told to hold (a test placing the stop at a point of the signal) sends nothing more
        // and goes on playing until the host stops it, however late that comes.
        if (offset == sequence.holdAt)
        {
            std::cout << ("tcp-device-sim: microphone stream held at sample " + std::to_string(offset) +
                          " until the host stops it\n")
                      << std::flush;
            while (!stopAudio && client->open)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // A stop that comes while the microphone still hears the stimulus (or its room's decay) ends the
    // stream in the middle of the signal; one line tells which, so that a test can stop a signal while
    // it plays.
    const auto stoppedAt = offset;
    const auto recordingLength = recording.size();
    const bool stoppedWhileHeard = stopAudio && !broken && stoppedAt < recordingLength;
    if (stoppedWhileHeard)
    {
        // Where the last sample sent lies in the signal: against the peak of the 20 ms before it, one
        // period of the lowest test tone (a tone stopped near its zero crossing ends at its steepest).
        const auto window = std::min<std::size_t>(stoppedAt, sampleRate / 50);
        float peak = 0.0f;
        for (auto i = stoppedAt - window; i < stoppedAt; ++i)
            peak = std::max(peak, std::abs(recording[i]));
        const float last = stoppedAt > 0 ? recording[stoppedAt - 1] : 0.0f;
        char where[96];
        std::snprintf(where, sizeof where, "; its last sample %.6f, the last 20 ms at most %.6f", last, peak);
        std::cout << ("tcp-device-sim: stream stopped at sample " + std::to_string(stoppedAt) + " of its " +
                      std::to_string(recordingLength) + "-sample recording" + where + "\n")
                  << std::flush;
    }
    if (nextHeard != nullptr)
        hearings.abandon(nextHeard);
    recording.resize(std::min(recording.size(), offset));
    const auto recorded = recording.size();
    {
        const std::lock_guard guard(lock);
        state->streaming = false;
        state->lastRecording = std::move(recording);
    }
    if (!config.streamUntilStopped)
        return;
    // The microphone stays open: silence, packet by packet, until the stream is stopped.
    for (auto end = recorded + packetSamples; !stopAudio; end += packetSamples)
    {
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(std::int64_t(double(end) * 1e6 / sampleRate)));
        auto client = weakClient.lock();
        if (client == nullptr || !client->open || stopAudio)
            break;
        ovrinio::AudioData packet;
        packet.set_packetnumber(packetNumber++);
        for (std::size_t i = 0; i < packetSamples; ++i)
            packet.add_data(0.0f);
        writeFrame(*client, packet);
        ++audioPackets;
    }
    if (stopAudio && !stoppedWhileHeard && !broken)
        std::cout << ("tcp-device-sim: stream stopped after its " + std::to_string(recordingLength) +
                      "-sample recording ended\n")
                  << std::flush;
}

} // namespace velumo::tcpsim
