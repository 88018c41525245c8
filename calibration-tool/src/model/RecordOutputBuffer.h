#pragma once

#include <cstddef>
#include <streambuf>
#include <vector>

namespace ovrin
{
/**
    The output buffer of a project archive: it passes what the archive writes on to the buffer
    below (compression and the file), except while a record is held. A record is held while it is
    written under the document's lock; what it writes meanwhile stays here, however much it is, and
    goes on with the next write after the record is released, so the stream below never runs, nor
    waits for a slow disk, under the lock. Memory: the text of the largest record.

    One writer thread. Flush the stream before destruction: the destructor drops what is left.
*/
class RecordOutputBuffer : public std::streambuf
{
public:
    explicit RecordOutputBuffer(std::streambuf& below, std::size_t blockSize = 32768);

    RecordOutputBuffer(const RecordOutputBuffer&) = delete;
    RecordOutputBuffer& operator=(const RecordOutputBuffer&) = delete;

    /** A record begins: keep its text here. Records may nest. */
    void hold() noexcept;

    /** The record has ended: its text goes on with the next write or flush. Never writes itself,
        so that it may run while an exception unwinds. */
    void release() noexcept;

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    /** Hands the bytes kept so far to the buffer below; false when it takes fewer. */
    bool passOn();
    /** A put area over all of storage, with used bytes already in it. */
    void resetPutArea(std::size_t used);

    std::streambuf& next;
    const std::size_t block;
    std::vector<char> storage;
    int holds = 0;
};
} // namespace ovrin
