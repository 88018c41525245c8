#pragma once

#include "sim_config.pb.h"

#include <filesystem>

namespace velumo::endpoint_sim
{

/** A plausible 2.1 device: Left, Right and a subwoofer, two filter slots, log sweeps and pink
    noise at 44.1 and 48 kHz, and dual-rate filter cells at both rates. */
DeviceConfig defaultDeviceConfig();

/** The most biquads a FIIR variant of the simulated cell takes. */
constexpr int maxFiirSections = 255;

/** Throws std::runtime_error naming the first inconsistency of a configuration: a speaker count
    other than the number of speakers described, a stimulus of the catalogue without its
    parameters, a filter variant of the cell without its info, or a FIIR variant of the cell with
    fewer than 1 or more than maxFiirSections biquads. */
void checkDeviceConfig(const DeviceConfig& config);

/** Reads a device configuration in protobuf text format; fields left out keep their defaults
    from defaultDeviceConfig(): a section the file does not mention at all is the default one.
    Throws std::runtime_error naming the file when it cannot be read or parsed, or when the result
    is inconsistent (checkDeviceConfig). */
DeviceConfig loadDeviceConfig(const std::filesystem::path& file);

/** Gives every log sweep variant of the configuration a sweep of sweepSeconds and a silence of
    silenceSeconds (each at the variant's own rate); a value below 0 leaves that part as it is.
    Throws std::invalid_argument when a sweep would be shorter than one sample. */
/** Makes the cell take FIIR filters at every rate of fiir_variants, each with sections biquads
    (its num_biquads). Throws std::invalid_argument for a count outside 1 to maxFiirSections. */
void useFiirCells(DeviceConfig& config, int sections);

void setSweepTiming(DeviceConfig& config, double sweepSeconds, double silenceSeconds);

} // namespace velumo::endpoint_sim
