#pragma once

#include "simroom/OctaveBands.h"
#include "simroom/RoomSettings.h"
#include "simroom/SpeakerLayout.h"
#include "simroom/Vec3.h"

#include <array>
#include <vector>

namespace simroom
{

/** Speed of sound in the simulated room (20 degrees C), m/s. */
inline constexpr double kSpeedOfSound = 343.0;

/** The six surfaces of the shoebox. */
enum class Surface
{
    LeftWall,  ///< x = 0
    RightWall, ///< x = width
    FrontWall, ///< y = 0, behind the front loudspeakers
    BackWall,  ///< y = length
    Floor,     ///< z = 0
    Ceiling    ///< z = height
};
inline constexpr int kNumSurfaces = 6;

/** A rectangular room with frequency-dependent absorption on each surface. */
struct ShoeboxRoom
{
    Vec3 size; ///< width (x), length (y), height (z) in metres

    /** Energy absorption coefficient of each surface per octave band, indexed by Surface. */
    std::array<BandValues, kNumSurfaces> absorption{};

    /** Energy attenuation of the air per metre, per octave band. */
    BandValues airAttenuationPerMetre{};

    double volume() const { return size.x * size.y * size.z; }
    double surfaceArea() const;
    double surfaceAreaOf(Surface surface) const;

    /** Reverberation time (60 dB decay) per band by Eyring's formula with air absorption. */
    BandValues reverberationTimes() const;

    bool contains(Vec3 point) const;
};

/** A loudspeaker driver's electrical-to-acoustic response. */
struct DriverResponse
{
    double highPassHz = 50.0; ///< second-order high-pass (the box tuning)
    double highPassQ = 0.7;
    double lowPassHz = 20000.0; ///< treble limit: second-order low-pass for full-range drivers
    double lowPassQ = 0.6;
    bool linkwitzRileyLowPass = false; ///< fourth-order low-pass (subwoofer crossover) instead
    double trebleShelfHz = 10000.0;    ///< gentle treble roll-off
    double trebleShelfDb = 0.0;
    double gainDb = 0.0;           ///< sensitivity error
    bool invertedPolarity = false; ///< wired the wrong way round

    /** 0 for a single full-range driver. Otherwise a two-way loudspeaker: woofer and tweeter meet at
        this frequency through fourth-order Linkwitz-Riley slopes. Their acoustic sum keeps the
        magnitude of one driver and adds the phase of a second-order all-pass (Q 0.71) at the
        crossover frequency: excess phase in the direct sound, which no minimum-phase filter undoes. */
    double crossoverHz = 0.0;
};

/** One loudspeaker in the room. */
struct Loudspeaker
{
    LayoutChannel channel;
    Vec3 position;
    DriverResponse driver;
};

/** The microphone capsule's deviation from flat. */
struct MicrophoneResponse
{
    bool flat = false;
    double highPassHz = 10.0;
    double presencePeakHz = 9000.0;
    double presencePeakDb = 2.0;
    double presencePeakQ = 1.4;
    double trebleShelfHz = 16000.0;
    double trebleShelfDb = -2.0;
    double sensitivityDb = 0.0; ///< the capsule's deviation from its nominal sensitivity
};

/** The whole simulated world, every number of it chosen from the settings and their seed. A plain
    value: copy it, inspect it, or change it before building a SimulatedRoom from it. */
struct RoomModel
{
    ShoeboxRoom room;
    std::vector<Loudspeaker> loudspeakers; ///< one per output channel, in channel order
    std::vector<Vec3> listeningPositions;  ///< [0] is the main position
    MicrophoneResponse microphone;

    /** Draws a room for the settings (which are validated first; std::invalid_argument if bad). */
    static RoomModel generate(const RoomSettings& settings);
};

} // namespace simroom
