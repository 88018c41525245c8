#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

/** Long project texts made of pieces, for the tests and benchmarks of the project loader. */
namespace projecttest
{
/** A piece of text: text repeated count times. */
struct TextPiece
{
    std::string text;
    uint64_t count = 1;
};

/** A stream of the pieces one after another that never holds more than one of them: a text of
    gigabytes costs no memory to give. */
class PiecewiseTextStream : public juce::InputStream
{
public:
    explicit PiecewiseTextStream(std::vector<TextPiece> textPieces) : pieces(std::move(textPieces))
    {
        pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                                    [](const TextPiece& p) { return p.text.empty() || p.count == 0; }),
                     pieces.end());
        for (const auto& p : pieces)
            total += static_cast<juce::int64>(p.text.size() * p.count);
    }

    juce::int64 getTotalLength() override { return total; }
    juce::int64 getPosition() override { return position; }
    bool isExhausted() override { return position >= total; }

    bool setPosition(juce::int64 target) override
    {
        piece = 0;
        repeat = 0;
        offset = 0;
        position = 0;
        skip(std::clamp<juce::int64>(target, 0, total));
        return true;
    }

    int read(void* destination, int bytes) override
    {
        auto* out = static_cast<char*>(destination);
        int done = 0;
        while (done < bytes && piece < pieces.size())
        {
            const auto& text = pieces[piece].text;
            const auto n = std::min<size_t>(text.size() - offset, static_cast<size_t>(bytes - done));
            std::memcpy(out + done, text.data() + offset, n);
            done += static_cast<int>(n);
            advance(n);
        }
        return done;
    }

private:
    void skip(juce::int64 bytes)
    {
        while (bytes > 0 && piece < pieces.size())
        {
            const auto& p = pieces[piece];
            // Whole repeats at once, then the rest of one.
            const auto wholeRepeats =
                std::min<uint64_t>(static_cast<uint64_t>(bytes) / p.text.size(), p.count - repeat);
            if (offset == 0 && wholeRepeats > 0)
            {
                repeat += wholeRepeats;
                position += static_cast<juce::int64>(wholeRepeats * p.text.size());
                bytes -= static_cast<juce::int64>(wholeRepeats * p.text.size());
                if (repeat == p.count)
                    nextPiece();
                continue;
            }
            const auto n = std::min<size_t>(p.text.size() - offset, static_cast<size_t>(bytes));
            advance(n);
            bytes -= static_cast<juce::int64>(n);
        }
    }

    void advance(size_t n)
    {
        offset += n;
        position += static_cast<juce::int64>(n);
        if (offset < pieces[piece].text.size())
            return;
        offset = 0;
        if (++repeat == pieces[piece].count)
            nextPiece();
    }

    void nextPiece()
    {
        ++piece;
        repeat = 0;
        offset = 0;
    }

    std::vector<TextPiece> pieces;
    juce::int64 total = 0;
    size_t piece = 0;
    uint64_t repeat = 0;
    size_t offset = 0;
    juce::int64 position = 0;
};

/** The pieces of base with the first occurrence of what replaced by the given pieces. Throws
    std::invalid_argument when base does not hold what. */
inline std::vector<TextPiece> replacedIn(const std::string& base, const std::string& what,
                                         std::vector<TextPiece> replacement)
{
    const auto at = base.find(what);
    if (at == std::string::npos)
        throw std::invalid_argument("the text holds no " + what);
    std::vector<TextPiece> result{{base.substr(0, at)}};
    result.insert(result.end(), replacement.begin(), replacement.end());
    result.push_back({base.substr(at + what.size())});
    return result;
}

/** Writes the pieces zlib-compressed (as the application saves projects) to out. */
inline void writeCompressed(std::vector<TextPiece> pieces, juce::OutputStream& out, int level = 9)
{
    PiecewiseTextStream text(std::move(pieces));
    juce::GZIPCompressorOutputStream zip(out, level);
    std::vector<char> block(1 << 16);
    for (int got; (got = text.read(block.data(), static_cast<int>(block.size()))) > 0;)
        zip.write(block.data(), static_cast<size_t>(got));
    zip.flush();
}

/** Texts that no saved project holds but that are built like one, each of which the archive reader
    would hold whole: made from base, a project's plain text (the v3 test project). */
struct HostileTexts
{
    std::string base;

    /** letters one-letter characters in the text before the start tag of srPlay. */
    std::vector<TextPiece> letterRunBeforeATag(uint64_t letters) const
    {
        return replacedIn(base, "\t<srPlay>", {{"x", letters}, {"\t<srPlay>"}});
    }
    /** letters one-letter characters at the end of the Document tag's class_id value. */
    std::vector<TextPiece> letterRunInAnAttributeValue(uint64_t letters) const
    {
        const std::string rest = "\" tracking_level=\"1\" version=\"3\" object_id=\"_0\">";
        return replacedIn(base, rest, {{"x", letters}, {rest}});
    }
    /** runs runs of blanks, each blanks long and followed by one letter, before srPlay. */
    std::vector<TextPiece> blankRunsBrokenByLetters(uint64_t runs, uint64_t blanks) const
    {
        return replacedIn(base, "\t<srPlay>", {{std::string(blanks, ' ') + "x", runs}, {"\t<srPlay>"}});
    }
    /** attributes extra attributes in the Document tag. */
    std::vector<TextPiece> longTag(uint64_t attributes) const
    {
        return replacedIn(base, " object_id=\"_0\">", {{" a=\"1\"", attributes}, {" object_id=\"_0\">"}});
    }
    /** A title of letters characters. */
    std::vector<TextPiece> longTitle(uint64_t letters) const
    {
        return replacedIn(base, "<title>Old project</title>", {{"<title>"}, {"x", letters}, {"</title>"}});
    }
    /** The first impulse response with samples zero samples, in base-64 lines of 76 characters. */
    std::vector<TextPiece> longVector(uint64_t samples) const
    {
        return replacedIn(base, "<size>3</size>\nAACAPwAAAL8AAIA+\n", zeroVector(samples));
    }
    /** Every vector of the project with samples zero samples each. */
    std::vector<TextPiece> everyVectorLong(uint64_t samples) const
    {
        std::vector<TextPiece> result;
        size_t from = 0;
        for (size_t at; (at = base.find("<size>", from)) != std::string::npos;)
        {
            // The size, then the vector's base-64 line unless it is empty.
            size_t end = base.find("</size>\n", at) + 8;
            if (base.compare(at, 14, "<size>0</size>") != 0)
                end = base.find('\n', end) + 1;
            result.push_back({base.substr(from, at - from)});
            const auto vector = zeroVector(samples);
            result.insert(result.end(), vector.begin(), vector.end());
            from = end;
        }
        result.push_back({base.substr(from)});
        return result;
    }

private:
    /** A vector's size and samples zero samples, in base-64 lines of 76 characters. */
    static std::vector<TextPiece> zeroVector(uint64_t samples)
    {
        const uint64_t bytes = samples * 4;
        const uint64_t padding = bytes % 3 == 0 ? 0 : 3 - bytes % 3;
        const uint64_t letters = (bytes + 2) / 3 * 4 - padding;
        return {{"<size>" + std::to_string(samples) + "</size>\n"},
                {std::string(76, 'A') + "\n", letters / 76},
                {std::string(letters % 76, 'A') + std::string(padding, '=') + "\n"}};
    }
};
} // namespace projecttest
