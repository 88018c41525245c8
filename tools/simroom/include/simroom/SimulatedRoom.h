#pragma once

#include "simroom/RoomModel.h"
#include "simroom/RoomSettings.h"

#include <vector>

namespace simroom
{

/** Which part of the way from an output channel to the recorded samples an impulse response covers. */
enum class ResponseKind
{
    /** Loudspeaker and room: the sound pressure at the listening position (1.0 is the level of the
        direct sound of an ideal loudspeaker 1 m away). What a perfectly calibrated measurement
        finds once the microphone's calibration is applied. */
    Acoustic,
    /** Acoustic, then the microphone capsule: its response, its sensitivity error and the nominal
        sensitivity of MicrophoneSettings. */
    Microphone,
    /** Microphone, then the input gain: everything linear that a recording holds, and what
        deconvolving a recording recovers. Not included: extra latency, clock error, self-noise,
        clipping and dropped blocks. */
    Recorded
};

/** A simulated listening room: loudspeakers of a layout in a shoebox room, listening positions and
    a microphone, all drawn from RoomSettings and its seed. It hands out the true impulse response
    from every output channel to every listening position at any sample rate; OfflineRenderer and
    StreamingRenderer play signals through it.

    Immutable after construction: every method is const and may be called from several threads. */
class SimulatedRoom
{
public:
    /** Draws the room for the settings. Throws std::invalid_argument when a setting is out of range. */
    explicit SimulatedRoom(const RoomSettings& settings);

    /** Uses a given (for instance hand-edited) model with the microphone and recording settings of
        `settings`. Throws std::invalid_argument when the model does not fit the settings' layout or a
        loudspeaker or position lies outside the room. */
    SimulatedRoom(const RoomSettings& settings, RoomModel model);

    const RoomSettings& getSettings() const { return settings; }
    const RoomModel& getModel() const { return model; }

    int getNumChannels() const { return static_cast<int>(model.loudspeakers.size()); }
    int getNumPositions() const { return static_cast<int>(model.listeningPositions.size()); }

    /** The loudspeaker of an output channel. Throws std::out_of_range. */
    const Loudspeaker& getLoudspeaker(int channel) const;

    /** A listening position; 0 is the main position. Throws std::out_of_range. */
    Vec3 getListeningPosition(int position) const;

    /** Straight-line distance from a loudspeaker to a listening position, in metres. */
    double getDistance(int channel, int position) const;

    /** Time the direct sound takes from a loudspeaker to a listening position, in seconds. */
    double getArrivalTime(int channel, int position) const;

    /** Length of every impulse response at a sample rate: long enough for the slowest band to decay
        by more than 70 dB. */
    int getImpulseResponseLength(double sampleRate) const;

    /** The true impulse response from an output channel to a listening position, computed afresh
        (tens of milliseconds). Sample rates from 8 to 384 kHz; the product uses 44.1, 48, 88.2 and
        96 kHz. Throws std::out_of_range or std::invalid_argument. */
    std::vector<float> getImpulseResponse(int channel, int position, double sampleRate,
                                          ResponseKind kind = ResponseKind::Recorded) const;

    /** The impulse responses of all output channels to one listening position, computed in
        parallel. With `onlyChannels` given, the other channels get an empty response. */
    std::vector<std::vector<float>> getImpulseResponses(int position, double sampleRate,
                                                        ResponseKind kind = ResponseKind::Recorded,
                                                        const std::vector<int>& onlyChannels = {}) const;

    /** The capsule's deviation from flat at a frequency, its sensitivity error included (not the
        nominal sensitivity), in dB: the curve a calibration file of this microphone holds. */
    double getMicrophoneResponseDb(double frequencyHz, double sampleRate) const;

    /** Reverberation time per octave band (Eyring), which the diffuse tail follows. */
    BandValues getReverberationTimes() const { return model.room.reverberationTimes(); }

private:
    void checkChannel(int channel) const;
    void checkPosition(int position) const;

    RoomSettings settings;
    RoomModel model;
};

} // namespace simroom
