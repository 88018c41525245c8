#pragma once

#include "sim_config.pb.h"

#include <filesystem>

namespace velumo::endpoint_sim
{

/** A plausible 2.1 device: Left, Right and a subwoofer, two filter slots, log sweeps and pink
    noise at 44.1 and 48 kHz, and dual-rate filter cells at both rates. */
DeviceConfig defaultDeviceConfig();

/** Throws std::runtime_error naming the first inconsistency of a configuration: a speaker count
    other than the number of speakers described, a stimulus of the catalogue without its
    parameters, or a filter variant of the cell without its info. */
void checkDeviceConfig(const DeviceConfig& config);

/** Reads a device configuration in protobuf text format; fields left out keep their defaults
    from defaultDeviceConfig(): a section the file does not mention at all is the default one.
    Throws std::runtime_error naming the file when it cannot be read or parsed, or when the result
    is inconsistent (checkDeviceConfig). */
DeviceConfig loadDeviceConfig(const std::filesystem::path& file);

/** Gives every log sweep variant of the configuration a sweep of sweepSeconds and a silence of
    silenceSeconds (each at the variant's own rate); a value below 0 leaves that part as it is.
    Throws std::invalid_argument when a sweep would be shorter than one sample. */
void setSweepTiming(DeviceConfig& config, double sweepSeconds, double silenceSeconds);

} // namespace velumo::endpoint_sim
