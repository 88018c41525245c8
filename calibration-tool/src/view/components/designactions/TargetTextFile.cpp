/*
 * Reads and writes targets as plain text in which a heading line names a setting and the lines
 * after it hold its values. Reader walks the bytes once, remembers the current heading, checks and
 * stores each value, and stops at the first error. A successful result then goes through complete,
 * which fills in a set with gaps and checks the limits against each other. toText writes the same
 * headings, and write replaces the destination only after the whole text has reached a temporary
 * file.
 */
#include "view/components/designactions/TargetTextFile.h"

#include "model/FilterSetXml.h"
#include "utils/app/AppConstants.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using ovrintoolbox::targetParamS;

// The values index both keyLayouts and hasData, so a new key needs its table row at the same
// position, before count, and a case in Reader::store.
enum class Key
{
    breakpoints,
    hpSlopeOn,
    lpSlopeOn,
    hpCutoff,
    lpCutoff,
    hpOrder,
    lpOrder,
    lowLimit,
    highLimit,
    count
};

// A heading and the number of values that each data line under it must hold.
struct KeyLayout
{
    const char* name;
    int values;
};

// Rows follow the order of Key. Headings are matched exactly, including case, so "breakpoints" is
// not one.
constexpr std::array<KeyLayout, static_cast<size_t>(Key::count)> keyLayouts{{{"BREAKPOINTS", 2},
                                                                             {"HPSLOPEON", 1},
                                                                             {"LPSLOPEON", 1},
                                                                             {"HPCUTOFF", 1},
                                                                             {"LPCUTOFF", 1},
                                                                             {"HPORDER", 1},
                                                                             {"LPORDER", 1},
                                                                             {"LOWLIMITHZ", 1},
                                                                             {"HIGHLIMITHZ", 1}}};

// Upper bound for breakpoint frequencies, the low-pass cutoff and both limits; the high-pass
// cutoff has a lower bound of its own in store.
constexpr double maxFrequencyHz = 96000.0;

// Takes any byte and ignores the locale, whereas std::isspace depends on it and must not be given
// a negative char.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The result is a view into the caller's buffer, as are the parts from splitValues, so that buffer
// must outlive them.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Runs of spaces and tabs count as one separator: "100  -3.5" gives two values and no empty one.
std::vector<std::string_view> splitValues(std::string_view line)
{
    std::vector<std::string_view> values;
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const auto start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            values.push_back(line.substr(start, i - start));
    }
    return values;
}

/** A decimal number in the usual notation, entirely, that a float holds; no infinities or NaNs,
    whatever the locale. */
std::optional<double> toDecimal(std::string_view text)
{
    // std::from_chars does not accept a leading plus, so it is removed here. A second sign is
    // refused, or "+-5" would be read as -5.
    if (!text.empty() && text.front() == '+')
    {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Stopping before the end means trailing characters, as in "12,5", which stops at the comma.
    // "inf" and "nan" do parse, so they need the finite test, and 1e39 fits a double but not a
    // float.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        std::abs(value) > std::numeric_limits<float>::max())
        return std::nullopt;
    return value;
}

/** A run of digits with an optional sign; a negative value wraps around, as unsigned reading does;
    too many digits saturate. */
std::optional<std::uint64_t> toUnsigned(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. At 1844674407370955161 a further digit 5 still
        // gives the exact maximum, while a 6 saturates; once saturated, the value stays there.
        value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                    ? std::numeric_limits<std::uint64_t>::max()
                    : value * 10 + digit;
    }
    // "-1" becomes the largest 64-bit value: a slope switch takes it as on, and the order check
    // refuses it.
    return negative ? std::uint64_t{0} - value : value;
}

// The length is passed along because a view has no terminating zero.
juce::String fromBytes(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// Holds the state of one pass over a text. run resets only the target, not the heading, flags or
// line number, so each parse needs a fresh Reader.
class Reader
{
public:
    TargetTextFile::ReadResult run(std::string_view bytes)
    {
        result.target = targetParamS();
        size_t pos = 0;
        while (pos < bytes.size())
        {
            // A zero byte ends a line just as a line break does.
            size_t end = pos;
            while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r' && bytes[end] != '\0')
                ++end;
            const auto line = trimmed(bytes.substr(pos, end - pos));
            pos = end;
            // CR followed by LF is one break, so line numbers in messages stay right for files
            // with either ending. A lone CR also counts as a break.
            if (pos < bytes.size())
                pos += (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') ? 2 : 1;
            ++lineNumber;

            const auto error = handleLine(line);
            // The target keeps what was stored before the error, so callers must look at the error
            // first.
            if (error.isNotEmpty())
            {
                result.error = error;
                return result;
            }
        }
        // complete takes the first and last breakpoint without testing, and relies on this
        // minimum.
        const auto count = result.target.tgtBreakPoints.size();
        if (count < 2)
        {
            result.error = "Too few breakpoints (" + juce::String(static_cast<juce::uint64>(count)) + ")";
            return result;
        }
        // A heading with no data line under it leaves its flag unset, so the set counts as
        // incomplete.
        result.complete = std::all_of(hasData.begin(), hasData.end(), [](bool has) { return has; });
        return result;
    }

private:
    juce::String handleLine(std::string_view line)
    {
        // Only a "#" at the start of the trimmed line makes a comment; after values it counts as a
        // further value and the line is refused.
        if (line.empty() || line.front() == '#')
            return {};
        // Sections may come in any order and may repeat. An unknown heading is taken as data for
        // the current one: "FOO" under HPORDER ends in a conversion error.
        for (size_t k = 0; k < keyLayouts.size(); ++k)
            if (line == keyLayouts[k].name)
            {
                current = static_cast<Key>(k);
                return {};
            }

        // The current key starts as breakpoints, so value lines before the first heading are read
        // as breakpoints.
        const auto& layout = keyLayouts[static_cast<size_t>(current)];
        const auto values = splitValues(line);
        if (static_cast<int>(values.size()) != layout.values)
            return failed(juce::String(layout.name) + " expects " + juce::String(layout.values) +
                          " arguments (read '" + fromBytes(line) + "')");
        // Set before the value is checked, which does no harm because a failed store ends the
        // whole parse.
        hasData[static_cast<size_t>(current)] = true;
        return store(layout, values);
    }

    juce::String failed(const juce::String& message) const
    {
        return message + " , line " + juce::String(lineNumber);
    }

    juce::String conversionError(const KeyLayout& layout) const
    {
        return "Error converting parameter " + juce::String(layout.name) + ", line " +
               juce::String(lineNumber);
    }

    // Breakpoint lines add to the list, while for the other keys a later line overwrites an
    // earlier one.
    juce::String store(const KeyLayout& layout, const std::vector<std::string_view>& values)
    {
        auto& target = result.target;
        switch (current)
        {
        case Key::breakpoints:
        {
            const auto freq = toDecimal(values[0]);
            const auto gain = toDecimal(values[1]);
            if (!freq || !gain)
                return conversionError(layout);
            // Compared as a float, the form the previous point was stored in. Equal frequencies
            // pass, so 1000 followed by 1000 is accepted and 1000 followed by 999 is not.
            const auto f = static_cast<float>(*freq);
            if (!target.tgtBreakPoints.empty() && f < target.tgtBreakPoints.back().freq)
                return failed("Frequency not monotonously rising");
            if (*freq > maxFrequencyHz)
                return failed("Frequency outside limits");
            if (*gain < -300.0 || *gain > 100.0)
                return failed("Gain outside limits");
            target.tgtBreakPoints.push_back({f, static_cast<float>(*gain)});
            return {};
        }
        case Key::hpSlopeOn:
        case Key::lpSlopeOn:
        {
            const auto value = toUnsigned(values[0]);
            // Any number other than zero switches the slope on, so "2" does as well as "1".
            if (!value)
                return conversionError(layout);
            (current == Key::hpSlopeOn ? target.HPSlopeOn : target.LPSlopeOn) = *value != 0;
            return {};
        }
        case Key::hpCutoff:
        case Key::lpCutoff:
        {
            const auto value = toDecimal(values[0]);
            if (!value)
                return conversionError(layout);
            if (*value < 5.0 || *value > (current == Key::hpCutoff ? 86400.0 : maxFrequencyHz))
                return failed("Cutoff outside limits");
            (current == Key::hpCutoff ? target.f_HP : target.f_LP) = static_cast<float>(*value);
            return {};
        }
        case Key::hpOrder:
        case Key::lpOrder:
        {
            const auto value = toUnsigned(values[0]);
            if (!value)
                return conversionError(layout);
            // The range also ensures that the value fits the int32_t it is cast to.
            if (*value < 1 || *value > 8)
                return failed("Order value outside limits");
            (current == Key::hpOrder ? target.HPorder : target.LPorder) = static_cast<int32_t>(*value);
            return {};
        }
        case Key::lowLimit:
        case Key::highLimit:
        {
            const auto value = toDecimal(values[0]);
            if (!value)
                return conversionError(layout);
            // Each limit is checked alone here, since the other may come later in the file;
            // complete compares the two.
            if (*value < 0.0 || *value > maxFrequencyHz)
                return failed(current == Key::lowLimit ? "Low limit Hz outside limits"
                                                       : "High limit Hz outside limits");
            (current == Key::lowLimit ? target.lowLimitHz : target.highLimitHz) = static_cast<float>(*value);
            return {};
        }
        // No heading maps to count; the case only completes the switch.
        case Key::count:
            break;
        }
        return {};
    }

    TargetTextFile::ReadResult result;
    std::array<bool, static_cast<size_t>(Key::count)> hasData{};
    Key current = Key::breakpoints;
    // Raised before a line is handled, so messages count from 1, with blank and comment lines
    // included.
    int lineNumber = 0;
};
} // namespace

TargetTextFile::ReadResult TargetTextFile::parse(const juce::String& text)
{
    // The string must stay alive while run reads it through a view. The result holds its own
    // strings, so nothing refers to it afterwards.
    const auto utf8 = text.toStdString();
    return Reader().run(utf8);
}

// A size of 0 runs no line and fails with "Too few breakpoints (0)".
TargetTextFile::ReadResult TargetTextFile::parseBytes(const char* data, size_t size)
{
    return Reader().run(std::string_view(data, size));
}

TargetTextFile::ReadResult TargetTextFile::read(const juce::File& file)
{
    juce::MemoryBlock bytes;
    // Taken before loading, so a file over the limit is refused without being read into memory.
    const auto size = file.getSize();
    if (!file.existsAsFile() || size > maxFileBytes || !file.loadFileAsData(bytes))
    {
        ReadResult result;
        result.error = size > maxFileBytes ? "File too large: " + file.getFullPathName()
                                           : "Could not open file " + file.getFullPathName();
        return result;
    }
    return parseBytes(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

// Call this only on a result without an error, because it uses the first and last breakpoint.
juce::Result TargetTextFile::complete(ReadResult& result, const std::optional<targetParamS>& stored,
                                      double displayMinHz, double displayMaxHz)
{
    auto& target = result.target;
    // One missing setting replaces everything but the breakpoints: slopes go off, and cutoffs and
    // orders come from the stored target. Each limit lands halfway between the display edge and
    // the outer breakpoint: for a display of 10 to 22050 Hz and breakpoints from 100 to 5000 Hz,
    // 55 and 13525 Hz.
    if (!result.complete)
    {
        if (!stored.has_value())
            return juce::Result::fail("The file does not hold every setting, and the channel has no target "
                                      "to take the missing ones from");
        target.HPSlopeOn = false;
        target.LPSlopeOn = false;
        target.f_HP = stored->f_HP;
        target.f_LP = stored->f_LP;
        target.HPorder = stored->HPorder;
        target.LPorder = stored->LPorder;
        target.lowLimitHz = static_cast<float>((displayMinHz + target.tgtBreakPoints.front().freq) / 2.0);
        target.highLimitHz = static_cast<float>((displayMaxHz + target.tgtBreakPoints.back().freq) / 2.0);
    }
    // Equal limits are refused too, and the negated comparison also catches a NaN.
    if (!(target.lowLimitHz < target.highLimitHz))
        return juce::Result::fail("Low limit Hz (" + formatNumber(target.lowLimitHz) +
                                  ") not below high limit Hz (" + formatNumber(target.highLimitHz) + ")");
    return juce::Result::ok();
}

juce::String TargetTextFile::formatNumber(double value)
{
    return ovrin::formatGeneralNumber(value);
}

juce::String TargetTextFile::defaultGenerator()
{
    return juce::String(appconstants::applicationName) + " V" + appconstants::applicationVersion;
}

// Puts a value under every setting's heading, so a file with at least two breakpoints reads back
// as complete and needs no stored target. The anchored points in tgtBreakPoints2 are left out;
// applyTarget builds them anew for each channel.
juce::String TargetTextFile::toText(const targetParamS& target, const juce::String& generator)
{
    const juce::String eol = "\r\n";
    juce::String text;
    text << "# Generated by " << generator << eol << "BREAKPOINTS" << eol;
    for (const auto& point : target.tgtBreakPoints)
        text << formatNumber(point.freq) << " " << formatNumber(point.gain) << eol;
    text << "HPSLOPEON" << eol << (target.HPSlopeOn ? "1" : "0") << eol;
    text << "LPSLOPEON" << eol << (target.LPSlopeOn ? "1" : "0") << eol;
    text << "HPCUTOFF" << eol << formatNumber(target.f_HP) << eol;
    text << "LPCUTOFF" << eol << formatNumber(target.f_LP) << eol;
    text << "HPORDER" << eol << juce::String(target.HPorder) << eol;
    text << "LPORDER" << eol << juce::String(target.LPorder) << eol;
    text << "LOWLIMITHZ" << eol << formatNumber(target.lowLimitHz) << eol;
    text << "HIGHLIMITHZ" << eol << formatNumber(target.highLimitHz) << eol;
    return text;
}

juce::Result TargetTextFile::write(const targetParamS& target, const juce::File& file,
                                   const juce::String& generator)
{
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory())
        return juce::Result::fail("Could not create the folder " + folder.getFullPathName());
    if (file.isDirectory())
        return juce::Result::fail(file.getFullPathName() + " is a folder");

    const auto text = toText(target, generator);
    // Lies beside the destination, so the final step is a replacement within one folder. Its
    // destructor removes the temporary file on the early returns below.
    juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the replacement, since Windows does not
        // normally let an open file be moved.
        juce::FileOutputStream out(temporary.getFile(), 32768);
        if (out.failedToOpen())
            return juce::Result::fail("Could not write " + file.getFullPathName() + ": " +
                                      out.getStatus().getErrorMessage());
        // Writes UTF-8 without a byte order mark, which would otherwise stand before the first
        // "#". The null argument leaves the CR LF endings from toText as they are.
        out.writeText(text, false, false, nullptr);
        // Text may still sit in the 32768-byte buffer, so a full disk might show up only in the
        // status after this flush.
        out.flush();
        if (out.getStatus().failed())
            return juce::Result::fail("Could not write " + file.getFullPathName() + ": " +
                                      out.getStatus().getErrorMessage());
    }
    // An existing file is untouched up to this point, so any earlier failure leaves it as it was.
    if (!temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail("Could not replace " + file.getFullPathName());
    return juce::Result::ok();
}
