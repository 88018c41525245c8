#pragma once

#include "simroom/SimulatedRoom.h"

#include <filesystem>
#include <map>
#include <string>

namespace simroom::cli
{

/** A readable description of the room: dimensions, reverberation times, loudspeakers and their
    distances to every listening position. */
std::string describeRoom(const SimulatedRoom& room, double sampleRate);

/** The room as JSON for scripts (room.json): settings, geometry, distances, arrival times in
    samples at sampleRate, and any extra numbers the caller adds. */
std::string roomJson(const SimulatedRoom& room, double sampleRate,
                     const std::map<std::string, double>& extras = {});

/** The microphone's calibration file: lines of frequency and gain in dB, 1/12 octave from 10 Hz
    to 20 kHz (and beyond up to the Nyquist frequency), as measurement microphones come with. */
std::string microphoneCalibration(const SimulatedRoom& room, double sampleRate);

/** Writes text to a file atomically (temporary file beside it, then rename). Throws
    std::runtime_error. */
void writeTextFile(const std::filesystem::path& file, const std::string& text);

} // namespace simroom::cli
