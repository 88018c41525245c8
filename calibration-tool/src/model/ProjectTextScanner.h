#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovrin
{
/**
    The first pass over a project file's XML text, before the archive reads it. It measures the
    text and checks what the archive library trusts:

    - every "count" and "size" element against the text that follows it (a count of n items needs
      at least 13·n characters, a vector of n floats at least 16·n / 3 characters of base 64), so
      that no count read from the file reserves more than the file can hold;
    - that every end tag closes the element it belongs to, with names of at most maxNameLength
      characters and at most maxDepth levels (the archive itself then skips its own tag checks);
    - that no element refers to another record or names its class: a project stores each record
      once, and the archive library follows such references without checking them;
    - that the text is a project at all: a boost archive (root element "boost_serialization")
      holding an element "Document";
    - that the text is at most maxTextLength bytes long (unless told otherwise), far above the largest real
   project (8 channels, 9 positions, responses and filters at every rate: about 350 MB), so that a small
      compressed file cannot make the load read and hold gigabytes;
    - that no run of white space is longer than maxBlankRun bytes: a saved project's runs are its
      indentation and line breaks, a few dozen bytes, while the archive reader holds a whole run in
      memory before the tag that ends it;
    - that the text is at most inflationAllowance bytes plus maxInflationRatio times the bytes of
      the file read to give it (see below), so that a small compressed file cannot make the load
      hold hundreds of megabytes of text that is valid but no project holds (vectors of zeros);
    - that no run of text between two tags is longer than maxTextRun bytes, no tag longer than
      maxTagLength bytes and no attribute value longer than maxAttributeValue bytes: the archive
      reader holds each of them whole, so a small compressed file could otherwise make it hold
      gigabytes, and a long text that is read (a title, a vector) would be kept.

    The bounds are far above what the application writes. The longest text between two tags is the
    base-64 block of the longest vector: a spectrum of nextFftSize(384000 / 1) / 2 + 1 = 192001
    values at the highest standard rate and the default resolution of 1 Hz (the impulse response
    of 500 ms is 192000 samples), 1 MiB of text with its line breaks; however fine the resolution
    setting, no spectrum is longer than maxSpectrumTransformLength / 2 + 1 = 524289 values
    (SpectrumLength.h), under 3 MiB of text. maxTextRun leaves room for vectors 32 times as long as
    the default ones (a longer impulse response, spectra of older files).
    The longest tag is a record's start tag with its class attributes, under 100 bytes.

    A project's large parts are measured data (responses, spectra, noise floors, filters), whose
    base-64 text deflates about 1.3 to 2 times; the base-64 lines of a vector of zeros deflate about
    290 times, a run of one character about 1000 times. The allowance lets any project of up to
    64 MiB of text load however well it compresses: the largest one a test saves (spectra of
    nextFftSize(3840000) / 2 + 1 values at 384000 Hz and 0.1 Hz, a response of 500 ms) holds about
    21 MiB of text in a file of 10 MB. Beyond the allowance the text may be 64 times the compressed bytes read
   so far: a project of any size loads as long as at least 1/32 of its text is measured data, the rest zero
   padding or repeats; 768 MiB of text (the absolute bound) needs a file of 11 MiB. A file of 1 MB gives at
    most about 128 MiB of text, which the archive turns into about 96 MiB of values.

    Feed the text in pieces; finish() throws std::runtime_error with the reason when it is refused.
*/
class ProjectTextScanner
{
public:
    static constexpr size_t maxNameLength = 64;
    static constexpr size_t maxDepth = 64;
    static constexpr uint64_t maxTextLength = uint64_t(768) << 20;
    static constexpr uint64_t maxBlankRun = uint64_t(1) << 20;
    static constexpr uint64_t maxTextRun = uint64_t(32) << 20;
    static constexpr uint64_t maxTagLength = 4096;
    static constexpr uint64_t maxAttributeValue = 1024;
    static constexpr uint64_t inflationAllowance = uint64_t(64) << 20;
    static constexpr uint64_t maxInflationRatio = 64;

    /** A scanner refusing texts longer than lengthLimit bytes. */
    explicit ProjectTextScanner(uint64_t lengthLimit = maxTextLength) : limit(lengthLimit) {}

    /** Feeds the next count bytes of text; fileBytesRead is how many bytes of the file were read to
        give the text so far, this piece included (for a plain text file, the text's own length). */
    void feed(const char* data, size_t count, uint64_t fileBytesRead);

    /** True once the text is refused; the rest of it need not be read. */
    bool failed() const { return !error.empty(); }

    /** Throws when the text is refused; otherwise returns its length in bytes. */
    uint64_t finish() const;

private:
    enum class State
    {
        text,
        tagOpen,
        name,
        attributes,
        quoted,
        declaration,
        number
    };

    void step(char c);
    void fail(const std::string& reason);
    void endName();
    /** Counts c into the run of text or the tag it belongs to; false when that grew too long. */
    bool countRun(char c);
    /** Where the scan is, for messages: the innermost open element. */
    std::string place() const;

    uint64_t limit;
    State state = State::text;
    bool closing = false;
    bool slashBeforeEnd = false;
    char quote = 0;
    std::string current;
    std::string attribute;
    std::vector<std::string> open;
    uint64_t value = 0;
    uint64_t needPerItemThirds = 0;
    uint64_t position = 0;
    uint64_t blankRun = 0;
    uint64_t textRun = 0;
    uint64_t tagLength = 0;
    uint64_t valueLength = 0;
    uint64_t furthestNeed = 0;
    std::string root;
    bool documentSeen = false;
    std::string error;
};
} // namespace ovrin
