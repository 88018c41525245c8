#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumo::tcpsim
{

/** What a simulated device received for one channel of a filter set: the numbers of the channel
    message (first generation: its position in the set and name; second generation: the cell's
    input), the gain and delay it was told to apply. */
struct ReceivedChannel
{
    int index = 0;
    std::string name;
    double gainDb = 0.0;
    double delayMs = 0.0;
    std::optional<double> maxGainDb;
};

/** One filter as it reached an output at one rate: a FIR part and IIR sections (a1, a2, b0, b1),
    or a dual-rate pair (high-rate taps after highRateDelay samples, low-rate taps at a sixteenth
    of the rate). */
struct ReceivedFilter
{
    int output = 0;
    int cell = 0; ///< the window in the rate's block (first generation) or the cell's input
    std::uint32_t sampleRate = 0;
    std::vector<float> taps;
    std::vector<std::array<float, 4>> sections;
    std::vector<float> lowTaps;
    std::optional<int> highRateDelay;
};

/** Everything a slot received in its last download. */
struct ReceivedFilterSet
{
    std::uint32_t slot = 0;
    std::string name;
    std::vector<ReceivedChannel> channels;
    std::vector<ReceivedFilter> filters;
};

/** The file a slot's record is kept under: "slot<slot>-received.json". */
std::string receivedRecordFileName(std::uint32_t slot);

/** The record as JSON text (numbers that are not finite become null). */
std::string receivedRecordJson(const ReceivedFilterSet& set);

/** Writes the record into folder (created when missing) under its file name, replacing the
    slot's earlier record atomically. Returns false, with the reason on stderr, when it could not.
    Any thread. */
bool writeReceivedRecord(const std::string& folder, const ReceivedFilterSet& set);

} // namespace velumo::tcpsim
