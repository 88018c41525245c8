#include "simroom/RoomModel.h"

#include "simroom/DeterministicRandom.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace simroom
{
namespace
{
// Typical absorption of a furnished living room, per octave band from 62.5 Hz to 16 kHz. The walls
// and ceiling stand for plaster on masonry with windows, curtains and shelves; the floor for wood
// with a rug and a sofa. Absorption rises with frequency, so the bass rings longer than the treble.
constexpr BandValues kWallAbsorption{0.17, 0.17, 0.18, 0.19, 0.21, 0.23, 0.24, 0.25, 0.26};
constexpr BandValues kFloorAbsorption{0.18, 0.20, 0.24, 0.32, 0.40, 0.45, 0.48, 0.50, 0.50};
constexpr BandValues kCeilingAbsorption{0.15, 0.15, 0.15, 0.16, 0.18, 0.20, 0.22, 0.24, 0.25};

// Air at 20 degrees C and 50 % relative humidity: energy attenuation per metre.
constexpr BandValues kAirAttenuation{0.00003, 0.0001, 0.0003, 0.00063, 0.00107, 0.0022, 0.0085, 0.027, 0.087};

constexpr double kWallClearance = 0.35; // loudspeakers keep this far from every surface

// Where a two-way loudspeaker's woofer hands over to its tweeter.
constexpr double kCrossoverRangeHz[2] = {1600.0, 2600.0};

BandValues scaled(const BandValues& values, double factor)
{
    BandValues result{};
    for (std::size_t b = 0; b < values.size(); ++b)
        result[b] = std::clamp(values[b] * factor, 0.01, 0.95);
    return result;
}

Vec3 clampInside(const ShoeboxRoom& room, Vec3 p)
{
    return {std::clamp(p.x, kWallClearance, room.size.x - kWallClearance),
            std::clamp(p.y, kWallClearance, room.size.y - kWallClearance),
            std::clamp(p.z, kWallClearance, room.size.z - kWallClearance)};
}

ShoeboxRoom drawRoom(std::uint64_t seed)
{
    DeterministicRandom random(seed, "room");
    ShoeboxRoom room;
    room.size = {random.uniform(4.2, 5.6), random.uniform(5.4, 7.4), random.uniform(2.4, 2.9)};
    const double wallFactor = random.uniform(0.9, 1.1);
    for (auto surface : {Surface::LeftWall, Surface::RightWall, Surface::FrontWall, Surface::BackWall})
        room.absorption[static_cast<std::size_t>(surface)] =
            scaled(kWallAbsorption, wallFactor * random.uniform(0.92, 1.08));
    room.absorption[static_cast<std::size_t>(Surface::Floor)] =
        scaled(kFloorAbsorption, random.uniform(0.9, 1.1));
    room.absorption[static_cast<std::size_t>(Surface::Ceiling)] =
        scaled(kCeilingAbsorption, random.uniform(0.9, 1.1));
    room.airAttenuationPerMetre = kAirAttenuation;
    return room;
}

Vec3 drawMainPosition(const ShoeboxRoom& room, DeterministicRandom& random)
{
    return {room.size.x / 2.0 + random.uniform(-0.15, 0.15), room.size.y * random.uniform(0.55, 0.62),
            random.uniform(1.05, 1.2)};
}

std::vector<Vec3> listeningPositionsAround(Vec3 main, const RoomSettings& settings)
{
    // The main position first, then the neighbours of a 3 x 3 grid: left, right, front, back, and the
    // four diagonals. Each is moved by up to 1 cm and its height by up to 2 cm, as a hand-held
    // microphone stand would be.
    static constexpr int kGridOffsets[9][2] = {{0, 0},   {-1, 0}, {1, 0},  {0, -1}, {0, 1},
                                               {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    const double spacing = settings.positionSpacingMetres;
    std::vector<Vec3> positions;
    for (int i = 0; i < settings.numListeningPositions; ++i)
    {
        if (i == 0)
        {
            positions.push_back(main);
            continue;
        }
        DeterministicRandom random(settings.seed, "listening position", static_cast<std::uint64_t>(i));
        positions.push_back({main.x + kGridOffsets[i][0] * spacing + random.uniform(-0.01, 0.01),
                             main.y + kGridOffsets[i][1] * spacing + random.uniform(-0.01, 0.01),
                             main.z + random.uniform(-0.02, 0.02)});
    }
    return positions;
}

DriverResponse drawDriver(bool isSubwoofer, DeterministicRandom& random)
{
    DriverResponse d;
    if (isSubwoofer)
    {
        d.highPassHz = random.uniform(22.0, 28.0);
        d.highPassQ = 0.7;
        d.lowPassHz = random.uniform(100.0, 130.0);
        d.linkwitzRileyLowPass = true;
        d.trebleShelfDb = 0.0;
        d.gainDb = random.uniform(-1.0, 1.0);
        return d;
    }
    d.highPassHz = random.uniform(45.0, 75.0);
    d.highPassQ = random.uniform(0.6, 0.9);
    d.lowPassHz = 20000.0;
    d.lowPassQ = 0.6;
    d.trebleShelfHz = random.uniform(8000.0, 11000.0);
    d.trebleShelfDb = random.uniform(-3.0, -1.0);
    d.gainDb = random.uniform(-1.5, 1.5);
    return d;
}

Vec3 drawLoudspeakerPosition(const ShoeboxRoom& room, Vec3 main, const LayoutChannel& channel, double radius,
                             DeterministicRandom& random)
{
    const double azimuth = (channel.azimuthDegrees + random.uniform(-3.0, 3.0)) * std::numbers::pi / 180.0;
    if (channel.isSubwoofer)
    {
        // On the floor near the front wall, in the direction of its nominal angle.
        const double depth = main.y - 0.45;
        return clampInside(room, {main.x + depth * std::tan(azimuth), 0.45, 0.3});
    }
    const bool isFront = std::abs(channel.azimuthDegrees) < 60.0;
    const double r = radius + random.uniform(-0.1, 0.1);
    const double height = isFront ? random.uniform(1.0, 1.15) : random.uniform(1.2, 1.6);
    return clampInside(room, {main.x + r * std::sin(azimuth), main.y - r * std::cos(azimuth), height});
}

MicrophoneResponse drawMicrophone(const MicrophoneSettings& settings, std::uint64_t seed)
{
    DeterministicRandom random(seed, "microphone");
    MicrophoneResponse m;
    m.highPassHz = random.uniform(8.0, 14.0);
    m.presencePeakHz = random.uniform(7000.0, 11000.0);
    m.presencePeakDb = random.uniform(1.0, 3.0);
    m.presencePeakQ = 1.4;
    m.trebleShelfHz = 16000.0;
    m.trebleShelfDb = random.uniform(-4.0, -1.5);
    m.sensitivityDb = random.uniform(-1.0, 1.0);
    m.flat = settings.flatResponse;
    return m;
}
} // namespace

double ShoeboxRoom::surfaceAreaOf(Surface surface) const
{
    switch (surface)
    {
    case Surface::LeftWall:
    case Surface::RightWall:
        return size.y * size.z;
    case Surface::FrontWall:
    case Surface::BackWall:
        return size.x * size.z;
    case Surface::Floor:
    case Surface::Ceiling:
        return size.x * size.y;
    }
    return 0.0;
}

double ShoeboxRoom::surfaceArea() const
{
    return 2.0 * (size.x * size.y + size.x * size.z + size.y * size.z);
}

BandValues ShoeboxRoom::reverberationTimes() const
{
    BandValues times{};
    const double area = surfaceArea();
    for (std::size_t b = 0; b < times.size(); ++b)
    {
        double weightedAbsorption = 0.0;
        for (int s = 0; s < kNumSurfaces; ++s)
            weightedAbsorption +=
                surfaceAreaOf(static_cast<Surface>(s)) * absorption[static_cast<std::size_t>(s)][b];
        const double meanAbsorption = weightedAbsorption / area;
        times[b] = 0.161 * volume() /
                   (-area * std::log(1.0 - meanAbsorption) + 4.0 * airAttenuationPerMetre[b] * volume());
    }
    return times;
}

bool ShoeboxRoom::contains(Vec3 p) const
{
    return p.x > 0.0 && p.x < size.x && p.y > 0.0 && p.y < size.y && p.z > 0.0 && p.z < size.z;
}

RoomModel RoomModel::generate(const RoomSettings& settings)
{
    settings.validate();
    RoomModel model;
    model.room = drawRoom(settings.seed);

    // Every choice has its own generator, so a room keeps its loudspeakers and listening positions
    // whatever the layout and the number of positions.
    DeterministicRandom placement(settings.seed, "listener");
    const Vec3 main = drawMainPosition(model.room, placement);
    const double radius = placement.uniform(2.1, 2.7);
    model.listeningPositions = listeningPositionsAround(main, settings);
    const auto channels = channelsOf(settings.layout);
    for (std::size_t i = 0; i < channels.size(); ++i)
    {
        DeterministicRandom random(settings.seed, "loudspeaker", i);
        Loudspeaker speaker;
        speaker.channel = channels[i];
        speaker.position = drawLoudspeakerPosition(model.room, main, channels[i], radius, random);
        speaker.driver = drawDriver(channels[i].isSubwoofer, random);
        speaker.driver.invertedPolarity = settings.invertedChannel == static_cast<int>(i);
        // Drawn after everything else of the loudspeaker, so that the other choices stay the same.
        const double crossoverHz = random.uniform(kCrossoverRangeHz[0], kCrossoverRangeHz[1]);
        if (settings.twoWayLoudspeakers && !channels[i].isSubwoofer)
            speaker.driver.crossoverHz = crossoverHz;
        model.loudspeakers.push_back(speaker);
    }
    model.microphone = drawMicrophone(settings.microphone, settings.seed);
    return model;
}

} // namespace simroom
