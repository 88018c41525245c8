#pragma once

#include <cstdint>

namespace ovrin
{
class OvrinDocument;
}
namespace velumo_io
{
class Device;
}

/**
    Choice of the playback and capture sample rates from what the playback device and the capture
    input support, the standard rates, the project's filter design rates and the project's own rate.
    Message thread only (one of them may ask the user a question in a modal box).

    Result codes: 0 rates chosen; 1 nothing to choose from (no project, no device, no capture input,
    or a playback device without rates); 2 the playback device cannot run at the rate of a project
    with measurements; 3 the capture device supports none of the standard rates; 4 the capture input
    cannot be opened (only selectSampleRates).
*/

/** Negotiates the rates for device and capture input captureIndex (-1 none, -2 the playback device,
    0 or more a capture device of the capture manager). Changes nothing but the out-values (each may be
    null) and may ask whether the "CaptureSampleRate" setting should override the capture rate. */
int querySampleRates(ovrin::OvrinDocument* document, int captureIndex, velumo_io::Device* device,
                     std::uint32_t* captureRate, std::uint32_t* playbackRate);

/** querySampleRates for the registry's current device, with the message of a failure; true for 0. */
bool checkSampleRates(ovrin::OvrinDocument* document, int captureIndex);

/** The user's message of codes 2, 3 and 4; nothing for the others. */
void showSampleRateError(int code);

/** What selectSampleRates does with the project's recording input ("record" and "recChannel"). */
enum class ProjectInput
{
    /** The project names the input that was opened, and channelMask becomes its channel: the user
        chose them. */
    nameOpened,
    /** The project keeps the input and channel it names, also while another input records for it
        (its own is not here): a page set up for the project changes nothing the user saved. A project
        that names no input gets the opened one and the channel the capture records of it. */
    keepSaved
};

/** Negotiates and applies the rates to the project, the registry (which then tries to start the
    stream) and the capture manager; channelMask is the project's channel, of which the capture records
    the channel the input has (CaptureManager::channelMaskOnInput). Shows the message of a failure and
    returns true when all went well. */
bool selectSampleRates(ovrin::OvrinDocument* document, int captureIndex, std::uint32_t channelMask,
                       ProjectInput input = ProjectInput::nameOpened);

/** Names the capture manager's current input in the project's "record", unless the name stored there
    already stands for that input (an older project's "type:name", another letter case). Without a
    current input nothing changes. */
void nameCurrentInputInProject(ovrin::OvrinDocument& document);
