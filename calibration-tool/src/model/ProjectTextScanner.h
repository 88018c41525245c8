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
      memory before the tag that ends it.

    Feed the text in pieces; finish() throws std::runtime_error with the reason when it is refused.
*/
class ProjectTextScanner
{
public:
    static constexpr size_t maxNameLength = 64;
    static constexpr size_t maxDepth = 64;
    static constexpr uint64_t maxTextLength = uint64_t(768) << 20;
    static constexpr uint64_t maxBlankRun = uint64_t(1) << 20;

    /** A scanner refusing texts longer than lengthLimit bytes. */
    explicit ProjectTextScanner(uint64_t lengthLimit = maxTextLength) : limit(lengthLimit) {}

    void feed(const char* data, size_t count);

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
    uint64_t furthestNeed = 0;
    std::string root;
    bool documentSeen = false;
    std::string error;
};
} // namespace ovrin
