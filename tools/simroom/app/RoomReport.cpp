/*
 * Turns a simulated room into text: a summary for people, JSON for scripts and a calibration table
 * for the microphone. The three report functions read the room through its const interface and
 * return a string, and writeTextFile puts such a string on disk. Numbers pass through snprintf
 * with a fixed count of decimals, which leaves the formatting state of the output streams alone.
 * Arrival times come from the room in seconds and are multiplied by the caller's sample rate, so
 * the same room gives other sample counts at another rate.
 */
#include "RoomReport.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace simroom::cli
{
namespace
{
// The format must hold exactly one conversion, and that for a double. Results longer than 63
// characters are cut.
std::string formatted(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Also serves the readable report, so changing the decimals here changes both outputs. A point
// comes out as [1.2500, 0.5000, 2.0000].
std::string jsonPoint(Vec3 p)
{
    char text[128];
    std::snprintf(text, sizeof text, "[%.4f, %.4f, %.4f]", p.x, p.y, p.z);
    return text;
}
} // namespace

std::string describeRoom(const SimulatedRoom& room, double sampleRate)
{
    const auto& model = room.getModel();
    const auto& settings = room.getSettings();
    std::ostringstream out;
    out << "Room (seed " << settings.seed << ", layout " << layoutName(settings.layout)
        << "): " << formatted("%.2f", model.room.size.x) << " x " << formatted("%.2f", model.room.size.y)
        << " x " << formatted("%.2f", model.room.size.z) << " m, " << formatted("%.1f", model.room.volume())
        << " m3\n";
    // One time for each of the kNumBands bands, on a single line that the next heading's newline
    // ends.
    out << "Reverberation time (Eyring) per octave:";
    const auto times = room.getReverberationTimes();
    for (int b = 0; b < kNumBands; ++b)
        out << " " << formatted("%.0f", bandCentreHz(b)) << " Hz "
            << formatted("%.2f", times[static_cast<std::size_t>(b)]) << " s;";
    out << "\nLoudspeakers (distance in m to each listening position, arrival in samples at "
        << formatted("%.0f", sampleRate) << " Hz at the main position):\n";
    for (int c = 0; c < room.getNumChannels(); ++c)
    {
        const auto& speaker = room.getLoudspeaker(c);
        out << "  " << c << " " << speaker.channel.name
            << (speaker.driver.invertedPolarity ? " (inverted)" : "")
            << (speaker.driver.crossoverHz > 0.0
                    ? " (two-way, crossover at " + formatted("%.0f", speaker.driver.crossoverHz) + " Hz)"
                    : std::string())
            << " at " << jsonPoint(speaker.position) << ":";
        // Distances cover all positions, while the arrival after them is for position 0 alone.
        for (int p = 0; p < room.getNumPositions(); ++p)
            out << " " << formatted("%.3f", room.getDistance(c, p));
        // Seconds times rate: 0.01 s at 48000 Hz prints as 480.00.
        out << "; arrival " << formatted("%.2f", room.getArrivalTime(c, 0) * sampleRate) << "\n";
    }
    out << "Listening positions:";
    for (int p = 0; p < room.getNumPositions(); ++p)
        out << " " << jsonPoint(room.getListeningPosition(p));
    out << "\n";
    return out.str();
}

// The JSON is put together by hand, so separators need care: list items put a comma before all but
// the first, loudspeaker objects put one after all but the last.
std::string roomJson(const SimulatedRoom& room, double sampleRate,
                     const std::map<std::string, double>& extras)
{
    const auto& model = room.getModel();
    const auto& settings = room.getSettings();
    std::ostringstream out;
    out << "{\n  \"seed\": " << settings.seed << ",\n  \"layout\": \"" << layoutName(settings.layout)
        << "\",\n";
    out << "  \"sampleRate\": " << formatted("%.1f", sampleRate) << ",\n";
    out << "  \"roomSize\": " << jsonPoint(model.room.size) << ",\n  \"reverberationTimes\": {";
    const auto times = room.getReverberationTimes();
    for (int b = 0; b < kNumBands; ++b)
        out << (b ? ", " : "") << "\"" << formatted("%.1f", bandCentreHz(b))
            << "\": " << formatted("%.4f", times[static_cast<std::size_t>(b)]);
    out << "},\n  \"extraLatencySamples\": " << settings.recording.extraLatencySamples
        << ",\n  \"clockErrorPpm\": " << formatted("%.6g", settings.recording.clockErrorPpm) << ",\n";
    out << "  \"listeningPositions\": [";
    for (int p = 0; p < room.getNumPositions(); ++p)
        out << (p ? ", " : "") << jsonPoint(room.getListeningPosition(p));
    out << "],\n  \"loudspeakers\": [\n";
    for (int c = 0; c < room.getNumChannels(); ++c)
    {
        const auto& speaker = room.getLoudspeaker(c);
        out << "    {\"name\": \"" << speaker.channel.name << "\", \"shortName\": \""
            << speaker.channel.shortName
            << "\", \"subwoofer\": " << (speaker.channel.isSubwoofer ? "true" : "false")
            << ", \"inverted\": " << (speaker.driver.invertedPolarity ? "true" : "false")
            << ", \"position\": " << jsonPoint(speaker.position)
            << ", \"sensitivityErrorDb\": " << formatted("%.4f", speaker.driver.gainDb)
            << ", \"crossoverHz\": " << formatted("%.4f", speaker.driver.crossoverHz) << ", \"distances\": [";
        // Distances and arrivals are both indexed by position, in the order of listeningPositions
        // above.
        for (int p = 0; p < room.getNumPositions(); ++p)
            out << (p ? ", " : "") << formatted("%.6f", room.getDistance(c, p));
        out << "], \"arrivalSamples\": [";
        for (int p = 0; p < room.getNumPositions(); ++p)
            out << (p ? ", " : "") << formatted("%.4f", room.getArrivalTime(c, p) * sampleRate);
        out << "]}" << (c + 1 < room.getNumChannels() ? "," : "") << "\n";
    }
    out << "  ]";
    // Each extra brings its own leading comma, so an empty map still leaves valid JSON. They come
    // out sorted by key, and %.10g prints a whole number such as 2 without decimals.
    for (const auto& [key, value] : extras)
        out << ",\n  \"" << key << "\": " << formatted("%.10g", value);
    out << "\n}\n";
    return out.str();
}

std::string microphoneCalibration(const SimulatedRoom& room, double sampleRate)
{
    std::ostringstream out;
    out << "# Simulated measurement microphone, room seed " << room.getSettings().seed << "\n";
    out << "# Frequency (Hz)  Gain (dB)\n";
    // Stays below the Nyquist frequency: 44100 Hz ends at 19845 Hz and 48000 Hz at 21600 Hz, while
    // 96000 Hz would allow 43200 Hz and is held to 24000 Hz.
    const double highest = std::min(24000.0, 0.45 * sampleRate);
    // The factor is about 1.0595, so the lines run 10.00, 10.59, 11.22 and so on, doubling every
    // twelve lines.
    for (double f = 10.0; f <= highest; f *= std::exp2(1.0 / 12.0))
        out << formatted("%.2f", f) << "\t" << formatted("%.3f", room.getMicrophoneResponseDb(f, sampleRate))
            << "\n";
    return out.str();
}

void writeTextFile(const std::filesystem::path& file, const std::string& text)
{
    // Kept in the target's folder, as a rename cannot cross file systems: room.json is first
    // written as room.json.tmp. The path is copied because concat changes it in place.
    const auto temporary = std::filesystem::path(file).concat(".tmp");
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream << text;
        // Buffered text may fail only when it reaches the file, so flush before testing the
        // stream. The block closes the file ahead of the rename.
        stream.flush();
        if (!stream)
            throw std::runtime_error("cannot write " + temporary.string());
    }
    std::error_code error;
    // The error_code form does not throw by itself, so the message can name the target.
    std::filesystem::rename(temporary, file, error);
    if (error)
        throw std::runtime_error("cannot replace " + file.string() + ": " + error.message());
}

} // namespace simroom::cli
