/*
 * Checks the calibration parser from text to finished curve. Most cases are rows of one table:
 * small helpers generate a regular ten-point table, each row varies its layout or adds odd lines,
 * and one parameterised test writes the text to a temporary file and parses it. Separate tests
 * cover numbers that do not fit, a missing file, the lookup methods, the example files and reading
 * from a stream. The generated table runs from 20 Hz at -3 dB to 20 kHz at 1.5 dB, which is where
 * the expected end points of the rows come from.
 */
#include "dsp/calibration/ParsedCalibrationFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using ovrin::ParsedCalibrationFile;

namespace
{
/** Frequencies of n points spread logarithmically from 20 Hz to 20 kHz, rounded to 0.1 Hz. */
std::vector<double> logFrequencies(int n)
{
    // Scaling by 200 instead of 20, rounding, then dividing by 10 keeps one decimal. For n = 10
    // and i = 1 this is 200 * 1000^(1/9) = 430.9, rounded to 431, so 43.1 Hz. n must be at least
    // 2, as 1 would divide zero by zero.
    std::vector<double> f;
    for (int i = 0; i < n; ++i)
        f.push_back(std::round(200.0 * std::pow(1000.0, i / (n - 1.0))) / 10.0);
    return f;
}

/** n data lines, each made by line(frequency, gain) with gains from -3 dB up in 0.5 dB steps. */
std::string table(int n, const std::function<std::string(double, double)>& line)
{
    std::string text;
    // Ten lines end at -3 + 0.5 * 9 = 1.5 dB. Changing the step or the start changes the expected
    // last points in the case table.
    const std::vector<double> f = logFrequencies(n);
    for (int i = 0; i < n; ++i)
        text += line(f[static_cast<size_t>(i)], -3.0 + 0.5 * i) + "\n";
    return text;
}

std::string format(const char* pattern, double a, double b)
{
    // The pattern must take exactly two doubles, in the order a, b; callers swap the arguments to
    // put the gain first. Output beyond 127 characters would be cut off.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, a, b);
    return buffer;
}

// Replaces every point, so the fields need a separator other than the comma, such as ";".
std::string withCommas(std::string s)
{
    for (char& c : s)
        if (c == '.')
            c = ',';
    return s;
}

/** A file of its own in the temporary folder: the table's cases run side by side in processes of
    their own, so the name carries the process id. */
class TempFile
{
public:
    explicit TempFile(const std::string& text)
        : file_(juce::File::getSpecialLocation(juce::File::tempDirectory)
                    .getNonexistentChildFile("miccal-" + juce::String(::getpid()), ".txt", false))
    {
        // Binary mode keeps "\r\n" and non-UTF-8 bytes as given. The stream is a temporary that
        // closes at the end of this statement, so the whole text is on disk before a test parses
        // it.
        std::ofstream(file_.getFullPathName().toStdString(), std::ios::binary) << text;
    }
    ~TempFile() { file_.deleteFile(); }
    // The file is deleted with this object, so the object has to outlive the parsing.
    const juce::File& file() const { return file_; }

private:
    juce::File file_;
};

struct Case
{
    const char* name;
    std::string text;
    // Can exceed the number of points, because accepted lines that give no point are counted too.
    int result;                    // parse()'s result
    size_t points;                 // number of points kept
    std::pair<float, float> first; // first and last point, when kept
    std::pair<float, float> last;
    std::vector<int> columns; // empty: not checked
};

std::vector<Case> cases()
{
    const auto plain = [](double f, double g)
    {
        return format("%.1f %.2f", f, g);
    };
    std::vector<Case> rows;
    rows.push_back({"FrequencyThenGain", table(10, plain), 10, 10, {20.0f, -3.0f}, {20000.0f, 1.5f}, {0, 1}});
    // Adding 3.5 makes the gains run from 0.5 to 5 dB, so this row tests the column order without
    // any signs; the next row adds the signs.
    rows.push_back({"GainFirstColumns",
                    table(10, [](double f, double g) { return format("%.2f\t%.1f", g + 3.5, f); }),
                    10,
                    10,
                    {20.0f, 0.5f},
                    {20000.0f, 5.0f},
                    {1, 0}});
    // A negative gain in the first column is data like any other.
    rows.push_back({"NegativeGainsFirst",
                    table(10, [](double f, double g) { return format("%.2f %.1f", g, f); }),
                    10,
                    10,
                    {20.0f, -3.0f},
                    {20000.0f, 1.5f},
                    {1, 0}});
    rows.push_back({"NegativeGains",
                    table(10, [](double f, double g) { return format("%.1f %.2f", f, g - 20.0); }),
                    10,
                    10,
                    {20.0f, -23.0f},
                    {20000.0f, -18.5f},
                    {0, 1}});
    // Lines look like "20,0;-3,00": the semicolon separates the fields and both commas are
    // decimal.
    rows.push_back({"DecimalCommas",
                    table(10, [](double f, double g) { return withCommas(format("%.1f;%.2f", f, g)); }),
                    10,
                    10,
                    {20.0f, -3.0f},
                    {20000.0f, 1.5f},
                    {0, 1}});
    // The constant third column is accepted but must not reach the points, and ":" must work as a
    // separator.
    rows.push_back({"ThreeColumns",
                    table(10, [](double f, double g) { return format("%.1f:%.2f:12.5", f, g); }),
                    10,
                    10,
                    {20.0f, -3.0f},
                    {20000.0f, 1.5f},
                    {0, 1}});
    // None of the extra lines may be counted: they start with "#", a quote or a letter, or are
    // empty. In "- note 5" a blank follows the sign, so the line is not data although it starts
    // with a minus.
    rows.push_back({"DeviceLineHeaderAndComments",
                    "#!USB Measurement Mic\n\"Serial 1234\"\nSensitivity -37 dBFS\n# Hz dB\n\n" +
                        table(10, plain) + "- note 5\n",
                    10,
                    10,
                    {20.0f, -3.0f},
                    {20000.0f, 1.5f},
                    {0, 1}});
    // Header bytes that are not UTF-8, and Windows line ends.
    rows.push_back({"LatinOneHeaderAndCrLf",
                    "Mikrofon \xb5-Kal. \xe9\xff\r\n" +
                        table(10, [](double f, double g) { return format("%.1f %.2f\r", f, g); }),
                    10,
                    10,
                    {20.0f, -3.0f},
                    {20000.0f, 1.5f},
                    {0, 1}});
    // Starts with a digit and so passes as a data line, but its four fields exclude it from both
    // the count and the curve.
    rows.push_back({"FourFieldLinesSkipped",
                    table(10, plain) + "30 -1 0 5\n",
                    10,
                    10,
                    {20.0f, -3.0f},
                    {20000.0f, 1.5f},
                    {0, 1}});
    // The 0 Hz line is counted but gives no point.
    rows.push_back(
        {"ZeroHertzDropped", "0 -5\n" + table(10, plain), 11, 10, {20.0f, -3.0f}, {20000.0f, 1.5f}, {0, 1}});
    // Falling and repeated frequencies are dropped without ending the walk.
    rows.push_back({"FallingFrequencyDropped",
                    table(10, plain) + "1000 9\n20000 9\n",
                    12,
                    10,
                    {20.0f, -3.0f},
                    {20000.0f, 1.5f},
                    {0, 1}});
    // One point short of the required eight; the frequencies still reach from 20 Hz to 20 kHz, so
    // only the count can cause the refusal.
    rows.push_back({"TooFewPoints", table(7, plain), 0, 0, {}, {}, {}});
    // The last frequency becomes 20000 * 0.45 = 9000 Hz, below the 10 kHz a curve has to reach.
    rows.push_back({"LastFrequencyTooLow",
                    table(10, [](double f, double g) { return format("%.1f %.2f", f * 0.45, g); }),
                    0,
                    0,
                    {},
                    {},
                    {}});
    // The gains run from -123 to -118.5 dB. Number and range of the frequencies are those of the
    // accepted rows, so the refusal comes from the gains.
    rows.push_back({"AllGainsTooLow",
                    table(10, [](double f, double g) { return format("%.1f %.2f", f, g - 120.0); }),
                    0,
                    0,
                    {},
                    {},
                    {}});
    rows.push_back({"NoDataLines", "# nothing\nText only\n\n", 0, 0, {}, {}, {}});
    rows.push_back({"EmptyFile", "", 0, 0, {}, {}, {}});
    return rows;
}

class ParsedCalibrationFileTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(ParsedCalibrationFileTable, ReadsTheCurve)
{
    const Case& c = GetParam();
    const TempFile temp(c.text);
    ParsedCalibrationFile parsed;
    EXPECT_EQ(parsed.parse(temp.file()), c.result);
    // Has to stop the test on a mismatch, since front() and back() below need at least one point.
    ASSERT_EQ(parsed.points().size(), c.points);
    EXPECT_EQ(parsed.size(), c.points);
    if (c.points == 0)
        return;
    EXPECT_FLOAT_EQ(parsed.points().front().first, c.first.first);
    EXPECT_FLOAT_EQ(parsed.points().front().second, c.first.second);
    EXPECT_FLOAT_EQ(parsed.points().back().first, c.last.first);
    EXPECT_FLOAT_EQ(parsed.points().back().second, c.last.second);
    EXPECT_EQ(parsed.columns(), c.columns);
    // Strictly greater, so a repeated frequency that slipped through would fail here even with the
    // right number of points.
    for (size_t i = 1; i < parsed.points().size(); ++i)
        EXPECT_GT(parsed.points()[i].first, parsed.points()[i - 1].first);
}

INSTANTIATE_TEST_SUITE_P(Files, ParsedCalibrationFileTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });
} // namespace

TEST(ParsedCalibrationFile, NonFiniteNumbersReadAsZero)
{
    // "nan" is no number and 1e999 does not fit: both read as 0 dB, so the curve stays finite.
    const TempFile temp(table(10, [](double f, double g) { return format("%.1f %.2f", f, g); }) +
                        "25000 nan\n30000 1e999\n");
    ParsedCalibrationFile parsed;
    // The added frequencies rise above 20000, so both lines give points 10 and 11 and only their
    // gains are replaced. The asserts protect the indexing that follows.
    ASSERT_EQ(parsed.parse(temp.file()), 12);
    ASSERT_EQ(parsed.points().size(), 12u);
    EXPECT_EQ(parsed.points()[10], std::make_pair(25000.0f, 0.0f));
    EXPECT_EQ(parsed.points()[11], std::make_pair(30000.0f, 0.0f));
}

TEST(ParsedCalibrationFile, MissingFileGivesZero)
{
    ParsedCalibrationFile parsed;
    // getNonexistentChildFile() only picks an unused name and creates nothing, so the path is sure
    // to be absent.
    EXPECT_EQ(parsed.parse(juce::File::getSpecialLocation(juce::File::tempDirectory)
                               .getNonexistentChildFile("absent-" + juce::String(::getpid()), ".txt", false)),
              0);
    EXPECT_TRUE(parsed.points().empty());
}

TEST(ParsedCalibrationFile, CurveOperations)
{
    // Column 2 (ignored) and gain-first order: frequency is column 1.
    const TempFile temp("1.5 100 7\n-2 1000 7\n0.25 2000 7\n3 5000 7\n-4,5 8000 7\n1 10000 7\n"
                        "2 12000 7\n0 16000 7\n");
    ParsedCalibrationFile parsed;
    ASSERT_EQ(parsed.parse(temp.file()), 8);
    // The first column spans 7.5 (from -4.5 to 3) and the second 15900, so the second is the
    // frequency. The eight lines are the fewest that make a valid curve.
    EXPECT_EQ(parsed.columns(), (std::vector<int>{1, 0}));
    // Ranges are listed in file order with the ignored third column included, while minX() and the
    // others below go by frequency and gain.
    EXPECT_EQ(parsed.minValues(), (std::vector<float>{-4.5f, 100.0f, 7.0f}));
    EXPECT_EQ(parsed.maxValues(), (std::vector<float>{3.0f, 16000.0f, 7.0f}));
    EXPECT_FLOAT_EQ(parsed.minX(), 100.0f);
    EXPECT_FLOAT_EQ(parsed.maxX(), 16000.0f);
    EXPECT_FLOAT_EQ(parsed.minY(), -4.5f);
    EXPECT_FLOAT_EQ(parsed.maxY(), 3.0f);
    EXPECT_EQ(parsed.point(4), std::make_pair(8000.0f, -4.5f));
    EXPECT_FLOAT_EQ(parsed.x(1), 1000.0f);
    EXPECT_FLOAT_EQ(parsed.y(1), -2.0f);
    EXPECT_FLOAT_EQ(parsed.valueAt(1000.0f), -1.0f);

    // A frequency equal to a point's belongs to the interval before it: 1000 gives 0 and 16000
    // gives 6. Beyond the last of the eight points the result stays at the last index, 7.
    const std::vector<std::pair<float, uint32_t>> before = {
        {50.0f, 0}, {100.0f, 0}, {100.5f, 0}, {1000.0f, 0}, {1500.0f, 1}, {16000.0f, 6}, {20000.0f, 7}};
    for (const auto& [x, index] : before)
        EXPECT_EQ(parsed.indexBefore(x), index) << x;
    // An object that has parsed nothing must answer 0 and not wrap around below zero.
    EXPECT_EQ(ParsedCalibrationFile().indexBefore(1000.0f), 0u);
}

TEST(ParsedCalibrationFile, ExampleFilesParse)
{
    const juce::File folder(VELUMO_MICCAL_ASSET_DIR);
    const auto files = folder.findChildFiles(juce::File::findFiles, false, "*.txt");
    // Without this an empty or wrong folder would let the loop below pass without checking a file.
    ASSERT_GE(files.size(), 4);
    for (const juce::File& file : files)
    {
        SCOPED_TRACE(file.getFileName().toStdString());
        // Independent count: lines that start with a digit.
        int dataLines = 0;
        std::pair<float, float> firstPoint{};
        juce::StringArray lines;
        file.readLines(lines);
        // An empty line yields the terminating null here, which is no digit.
        for (const juce::String& line : lines)
            if (juce::CharacterFunctions::isDigit(line.trim()[0]))
            {
                // Only the first data line is scanned, as frequency then gain separated by blanks.
                // The test therefore expects the example files to have this layout with decimal
                // points.
                if (dataLines++ == 0)
                    std::sscanf(line.toRawUTF8(), "%f %f", &firstPoint.first, &firstPoint.second);
            }
        ParsedCalibrationFile parsed;
        EXPECT_EQ(parsed.parse(file), dataLines);
        // Every data line must give a point, so an example file with a 0 Hz line or a repeated
        // frequency would fail here.
        ASSERT_EQ(parsed.points().size(), static_cast<size_t>(dataLines));
        EXPECT_EQ(parsed.points().front(), firstPoint);
        EXPECT_GE(parsed.points().back().first, 10000.0f);
    }
}

TEST(ParsedCalibrationFile, ReadsFromAStreamAndRefusesOversizedOnes)
{
    const std::string text = table(10, [](double f, double g) { return format("%.1f %.2f", f, g); });
    // With false the stream reads the string's own memory without copying it, so text must live as
    // long as the stream.
    juce::MemoryInputStream in(text.data(), text.size(), false);
    ParsedCalibrationFile parsed;
    EXPECT_EQ(parsed.parse(in), 10);
    EXPECT_EQ(parsed.size(), 10u);

    // A table padded with comment lines past the size limit is refused as a whole.
    std::string padded = text;
    const std::string comment = "# " + std::string(1000, 'x') + "\n";
    // Stops as soon as the text is over the limit, by at most one comment line. The table at the
    // front is valid by itself, so a parser that merely cut the input at the limit would wrongly
    // accept it.
    while (padded.size() <= static_cast<size_t>(ParsedCalibrationFile::maxFileBytes))
        padded += comment;
    juce::MemoryInputStream large(padded.data(), padded.size(), false);
    // The same object held ten points from the earlier parse, so this also checks that a refused
    // stream clears the old curve.
    EXPECT_EQ(parsed.parse(large), 0);
    EXPECT_TRUE(parsed.points().empty());
}
