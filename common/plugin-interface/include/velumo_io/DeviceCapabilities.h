#pragma once

namespace velumo_io
{

/** Bits of the value that `Device::getCapabilities` returns. Bits not listed here are always 0. */
enum DeviceCapabilities : unsigned int
{
    /** The device captures audio itself and hands it over through an ICaptureCallback. */
    Capability_kCapture = 0x1u,
    /** The device plays samples that the host generates (`playStimulus` with samples). */
    Capability_kHostStimulus = 0x2u,
    /** The device has a master volume (`setMasterVolume`, `getMasterVolume`). */
    Capability_kMasterVolume = 0x4u,
    /** The device has its own settings panel (`getDeviceSettingsPanel`). */
    Capability_kSettingsPanel = 0x8u,
    /** The device keeps filter sets in filter slots (`getNumberOfSlots` and the filter-set operations). */
    Capability_kFilterSlots = 0x10u,
};

/** All bits a device may report. */
inline constexpr unsigned int kKnownCapabilities = Capability_kCapture | Capability_kHostStimulus |
                                                   Capability_kMasterVolume | Capability_kSettingsPanel |
                                                   Capability_kFilterSlots;

/** True when every bit of `wanted` is set in `capabilities`. */
constexpr bool hasCapability(unsigned int capabilities, unsigned int wanted) noexcept
{
    return (capabilities & wanted) == wanted;
}

} // namespace velumo_io
