#pragma once

#include "model/curves/IDataProvider.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace ovrin
{
/** A measurement microphone's calibration file: its frequency response deviation, gain in dB over
    frequency, read from a text table and offered as a curve to the charts.

    Lines are trimmed; "#" starts a comment ("#!" names the recording device the file belongs to and
    is skipped here too). A data line starts with a digit, "." or "," (a decimal comma), or with a
    sign followed by one of those; its fields are separated by blanks, tabs, ":" or ";" and there
    must be two or three of them. The frequency column is the one of the first two with the larger
    range, the other is the gain; a third column is ignored.

    Built and used on one thread (the message thread, or a job's worker). */
class ParsedCalibrationFile : public IDataProvider<float>
{
public:
    ParsedCalibrationFile() = default;

    /** Reads the file. Returns the number of accepted data lines when the file holds a plausible
        calibration (at least 8 points, rising frequencies from at most 5 kHz to at least 10 kHz),
        otherwise 0 with points() empty. Points at or below 0 Hz, repeated frequencies and
        frequencies that fall back are dropped. Never throws. */
    int parse(const juce::File& file);
    /** As parse(file), reading the text from a stream (at most maxFileBytes of it). */
    int parse(juce::InputStream& stream);

    /** The curve: (frequency in Hz, gain in dB), strictly ascending in frequency. */
    const std::vector<std::pair<float, float>>& points() const { return points_; }
    /** Index of the frequency column, then of the gain column, among the file's columns. */
    const std::vector<int>& columns() const { return columns_; }
    /** Smallest and largest value of each column over all accepted lines. */
    const std::vector<float>& minValues() const { return minValues_; }
    const std::vector<float>& maxValues() const { return maxValues_; }

    /** The point before the first one whose frequency is not below x; 0 when that is the first
        point or there are none. */
    uint32_t indexBefore(float x) const override;
    float minX() const override;
    float minY() const override;
    float maxX() const override;
    float maxY() const override;
    std::pair<float, float> point(int32_t index) const override;
    float x(int32_t index) const override;
    float y(int32_t index) const override;
    uint32_t size() const override { return static_cast<uint32_t>(points_.size()); }

    /** Largest file parse() reads; calibration tables are a few kilobytes. */
    static constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;

private:
    float columnValue(const std::vector<float>& values, size_t which) const;

    std::vector<float> minValues_;
    std::vector<float> maxValues_;
    std::vector<int> columns_;
    std::vector<std::pair<float, float>> points_;
};
} // namespace ovrin
