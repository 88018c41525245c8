/*
 * Turns the text of a calibration table into a curve of frequency and gain points. The text is
 * read whole under a size limit and split into lines, and lines that look like data become two or
 * three numbers each. The value ranges of the first two columns then decide which one is the
 * frequency, and a single pass keeps the points whose frequency rises. The curve is kept only if
 * the validity check accepts it. The lookup methods work on the stored points, while the minimum
 * and maximum methods use the column ranges of all accepted lines.
 */
#include "dsp/calibration/ParsedCalibrationFile.h"

#include "dsp/toolbox/MeasurementAnalysis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace ovrin
{
namespace
{
// The comma belongs to numbers as a decimal comma, so it must not appear among the separators.
constexpr const char* numberStart = "0123456789.,";
constexpr const char* separators = " \t:;";

bool startsNumber(char c)
{
    // strchr() also matches the terminating null of its string, so a null byte in the file has to
    // be ruled out first.
    return c != '\0' && std::strchr(numberStart, c) != nullptr;
}

/** A data line starts like a number; a sign counts when a number follows it (a negative gain
    first, in files with the gain column first). */
bool isDataLine(std::string_view line)
{
    if (line.empty())
        return false;
    if (line[0] == '-' || line[0] == '+')
        return line.size() > 1 && startsNumber(line[1]);
    return startsNumber(line[0]);
}

/** The leading number of a field ("," read as "."); 0 when the field does not start with one or
    the number is not finite. */
float readNumber(std::string field)
{
    // from_chars() ignores the locale and accepts only "." as the decimal point, so the result
    // does not depend on the user's language settings.
    std::replace(field.begin(), field.end(), ',', '.');
    const char* begin = field.data();
    const char* end = begin + field.size();
    // from_chars() reads a leading minus but refuses a plus.
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0.0;
    const auto [rest, error] = std::from_chars(begin, end, value, std::chars_format::general);
    (void)rest;
    // from_chars() accepts "nan" and "inf" without an error, hence the finite check. The limit
    // lies just below the largest float, so the cast cannot give infinity. Text after the number
    // is ignored: "12dB" reads as 12.
    if (error != std::errc() || !std::isfinite(value) || std::abs(value) > 3.0e38)
        return 0.0f;
    return static_cast<float>(value);
}

// A run of separators counts as one, so there are no empty fields: "1000 ; -3,5" gives 1000 and
// -3.5. A field that is not a number still takes its place as 0, which keeps the field count
// right.
std::vector<float> splitFields(std::string_view line)
{
    std::vector<float> fields;
    size_t pos = 0;
    while (pos < line.size())
    {
        const size_t start = line.find_first_not_of(separators, pos);
        if (start == std::string_view::npos)
            break;
        const size_t stop = std::min(line.find_first_of(separators, start), line.size());
        fields.push_back(readNumber(std::string(line.substr(start, stop - start))));
        pos = stop;
    }
    return fields;
}
std::string_view trimmed(std::string_view line)
{
    const auto isSpace = [](char c)
    {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f';
    };
    while (!line.empty() && isSpace(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isSpace(line.back()))
        line.remove_suffix(1);
    return line;
}

/** The rest of the stream, or false when it holds more than the size limit. */
bool readAll(juce::InputStream& stream, std::string& text)
{
    char buffer[8192];
    for (;;)
    {
        const int got = stream.read(buffer, static_cast<int>(sizeof buffer));
        if (got <= 0)
            return true;
        // Checked before appending, so the text never grows past the limit; a stream of exactly
        // the limit is still accepted.
        if (text.size() + static_cast<size_t>(got) > static_cast<size_t>(ParsedCalibrationFile::maxFileBytes))
            return false;
        text.append(buffer, static_cast<size_t>(got));
    }
}
} // namespace

int ParsedCalibrationFile::parse(const juce::File& file)
{
    points_.clear();
    try
    {
        if (!file.existsAsFile())
            return 0;
        juce::FileInputStream stream(file);
        if (!stream.openedOk())
            return 0;
        return parse(stream);
    }
    catch (const std::exception&)
    {
        points_.clear();
        return 0;
    }
}

int ParsedCalibrationFile::parse(juce::InputStream& stream)
{
    points_.clear();
    try
    {
        const juce::int64 length = stream.getTotalLength();
        // A stream may report -1 for an unknown length, which passes this test; readAll() then
        // enforces the limit while reading.
        if (length > maxFileBytes)
            return 0;
        // The bytes are read as they are: header lines in other encodings than UTF-8 are common.
        std::string text;
        if (!readAll(stream, text))
            return 0;

        std::vector<std::vector<float>> lines;
        size_t pos = 0;
        while (pos < text.size())
        {
            // Either line end character ends a line, so "\r\n" produces an extra empty line, which
            // is skipped below. The line is a view into text, which must stay unchanged during
            // this loop.
            const size_t stop = std::min(text.find_first_of("\r\n", pos), text.size());
            const std::string_view line = trimmed(std::string_view(text).substr(pos, stop - pos));
            pos = stop + 1;
            if (line.empty() || line[0] == '#' || !isDataLine(line))
                continue;
            std::vector<float> fields = splitFields(line);
            if (fields.size() == 2 || fields.size() == 3)
                lines.push_back(std::move(fields));
        }
        if (lines.empty())
            return 0;

        // The first accepted line sets the number of columns. Every line has at least two fields,
        // so columns 0 and 1 exist throughout; a missing third field counts as 0 in the range.
        const size_t columnCount = lines.front().size();
        minValues_.assign(lines.front().begin(), lines.front().end());
        maxValues_ = minValues_;
        for (const std::vector<float>& fields : lines)
            for (size_t c = 0; c < columnCount; ++c)
            {
                const float v = c < fields.size() ? fields[c] : 0.0f;
                minValues_[c] = std::min(minValues_[c], v);
                maxValues_[c] = std::max(maxValues_[c], v);
            }

        // Frequencies from 20 to 20000 span 19980 and gains from -3 to 1.5 span 4.5, so the wider
        // column is the frequency. With equal ranges the second column is taken.
        const bool frequencyFirst = maxValues_[0] - minValues_[0] > maxValues_[1] - minValues_[1];
        columns_ = frequencyFirst ? std::vector<int>{0, 1} : std::vector<int>{1, 0};

        float lastFrequency = 0.0f;
        for (const std::vector<float>& fields : lines)
        {
            const float f = fields[static_cast<size_t>(columns_[0])];
            const float g = fields[static_cast<size_t>(columns_[1])];
            // Starting from 0 drops points at or below 0 Hz. Comparing with the last kept
            // frequency, not the previous line, means that after 20000 both 1000 and another 20000
            // are dropped.
            if (f > lastFrequency)
            {
                points_.emplace_back(f, g);
                lastFrequency = f;
            }
        }
        std::sort(points_.begin(), points_.end());

        if (!ovrintoolbox::isValidMicCalibration(points_))
        {
            points_.clear();
            return 0;
        }
        // Counts accepted lines, not points, so the result can be larger than size().
        return static_cast<int>(lines.size());
    }
    catch (const std::exception&)
    {
        points_.clear();
        return 0;
    }
}

// The binary search relies on the ascending order that parse() sets up. With points at 100, 1000
// and 2000, x = 1500 finds index 2 and returns 1, and x = 1000 finds index 1 and returns 0.
uint32_t ParsedCalibrationFile::indexBefore(float x) const
{
    const auto it =
        std::lower_bound(points_.begin(), points_.end(), x,
                         [](const std::pair<float, float>& p, float value) { return p.first < value; });
    const auto index = static_cast<uint32_t>(it - points_.begin());
    return index > 0 ? index - 1 : 0;
}

// Here which is 0 for frequency and 1 for gain, and columns_ translates it to the file's column.
// With gain first, columns_ is {1, 0}, so minX() reads the second column. Before any table was
// read the result is 0.
float ParsedCalibrationFile::columnValue(const std::vector<float>& values, size_t which) const
{
    if (which >= columns_.size())
        return 0.0f;
    const auto column = static_cast<size_t>(columns_[which]);
    return column < values.size() ? values[column] : 0.0f;
}

float ParsedCalibrationFile::minX() const
{
    return columnValue(minValues_, 0);
}
float ParsedCalibrationFile::minY() const
{
    return columnValue(minValues_, 1);
}
float ParsedCalibrationFile::maxX() const
{
    return columnValue(maxValues_, 0);
}
float ParsedCalibrationFile::maxY() const
{
    return columnValue(maxValues_, 1);
}

std::pair<float, float> ParsedCalibrationFile::point(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= points_.size())
        return {0.0f, 0.0f};
    return points_[static_cast<size_t>(index)];
}

float ParsedCalibrationFile::x(int32_t index) const
{
    return point(index).first;
}
float ParsedCalibrationFile::y(int32_t index) const
{
    return point(index).second;
}
} // namespace ovrin
