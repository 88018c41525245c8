/*
 * Drives the stream buffers through std::ostream and std::istream against an in-memory source or a
 * recording sink, and checks exact write sizes, contents and progress fractions. The output tests
 * put each buffer in an inner scope, because its last partial block goes out on destruction, and
 * check the final result after that scope. Sinks and counters are declared outside it, as the
 * buffers refer to them until destroyed.
 */
#include "streams/InputStreamBuffer.h"
#include "streams/InputStreamBufferWithCallback.h"
#include "streams/OutputStreamBuffer.h"
#include "streams/OutputStreamBufferWithCallback.h"
#include "streams/SizeofOutputStreamBuffer.h"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr int kBufferSize = 32768;

/** A sink that records the size of every write and can refuse them. */
class RecordingOutputStream : public juce::OutputStream
{
public:
    explicit RecordingOutputStream(bool acceptWrites = true) : accept(acceptWrites) {}

    bool write(const void* data, size_t numBytes) override
    {
        // Recorded before the refusal check, so a refused attempt still counts in writeSizes while
        // content holds accepted bytes alone.
        writeSizes.push_back(numBytes);
        if (!accept)
            return false;
        content.append(static_cast<const char*>(data), numBytes);
        return true;
    }
    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return static_cast<juce::int64>(content.size()); }

    std::vector<size_t> writeSizes;
    std::string content;

private:
    bool accept;
};

class RecordingProgress : public ovrin::IProgressCallback
{
public:
    void progress(double fraction) override { reports.push_back(fraction); }
    std::vector<double> reports;
};

std::string patternBytes(size_t count)
{
    std::string bytes(count, '\0');
    // Without i / 7 the pattern would repeat every 256 bytes, and since 32768 is a multiple of
    // 256, swapped blocks would look alike. For i = 7 the byte is (917 + 1) & 0xff = 150.
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

TEST(OutputStreamBuffer, SeventyThousandBytesReachTheSinkInBufferSizedWrites)
{
    const auto data = patternBytes(70000);
    RecordingOutputStream sink;
    {
        OutputStreamBuffer<char> buffer(sink, kBufferSize, 1);
        std::ostream out(&buffer);
        for (char c : data) // byte by byte, so every full buffer goes through overflow
            out.put(c);
        // The 32769th and the 65537th put find the put area full and push out one block each;
        // 70000 - 65536 = 4464 bytes still wait for the destructor.
        EXPECT_EQ(sink.writeSizes, (std::vector<size_t>{32768, 32768}));
    }
    EXPECT_EQ(sink.writeSizes, (std::vector<size_t>{32768, 32768, 4464}));
    EXPECT_EQ(sink.content, data);
}

TEST(InputStreamBuffer, ReadsAcrossRefillsAndPutsBackOneCharacterOverTheBoundary)
{
    const auto data = patternBytes(70000);
    juce::MemoryInputStream source(data.data(), data.size(), false);
    InputStreamBuffer<char> buffer(source, kBufferSize, 1);
    std::istream in(&buffer);

    std::string head(kBufferSize, '\0');
    ASSERT_TRUE(in.read(head.data(), kBufferSize));
    EXPECT_EQ(in.get(), static_cast<unsigned char>(data[kBufferSize])); // the refill happens here
    ASSERT_TRUE(in.unget());
    ASSERT_TRUE(in.unget()); // the byte kept from the previous fill
    EXPECT_EQ(in.get(), static_cast<unsigned char>(data[kBufferSize - 1]));

    // Reading byte 32767 again leaves the position at 32768, so the rest is 37232 bytes.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(data.substr(kBufferSize), rest);
}

TEST(InputStreamBuffer, ShortStreamGivesItsBytesThenEndOfFile)
{
    const std::string data = "hello";
    juce::MemoryInputStream source(data.data(), data.size(), false);
    InputStreamBuffer<char> buffer(source, kBufferSize, 1);
    std::istream in(&buffer);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "hello");
    // Looking for the end of the word already set eofbit, so this get fails before it extracts
    // anything and returns eof.
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(in.eof());
}

TEST(SizeofOutputStreamBuffer, CountsExactlyWhatTheRealBufferWrites)
{
    const auto write = [](std::ostream& out)
    {
        for (int i = 0; i < 9000; ++i)
            out << "record " << i << ' ' << 0.1 * i << '\n';
        // The flush empties the buffer midway, and the tail after it arrives through the
        // destructor, so both ways out are counted.
        out.flush();
        out << "tail without flush";
    };

    std::uint64_t counted = 0;
    {
        SizeofOutputStreamBuffer<char> counter(counted, kBufferSize, 1);
        std::ostream out(&counter);
        write(out);
    }
    RecordingOutputStream sink;
    {
        OutputStreamBuffer<char> buffer(sink, kBufferSize, 1);
        std::ostream out(&buffer);
        write(out);
    }
    // Each record line has at least 11 characters, so the 9000 lines exceed 65536 bytes and both
    // buffers overflow more than once.
    EXPECT_GT(counted, 2u * kBufferSize);
    EXPECT_EQ(counted, sink.content.size());
}

TEST(OutputStreamBufferWithCallback, ProgressClimbsToOneAtTheExpectedTotal)
{
    const auto data = patternBytes(70000);
    RecordingOutputStream sink;
    RecordingProgress progress;
    {
        OutputStreamBufferWithCallback<char> buffer(sink, &progress, data.size(), kBufferSize, 1);
        std::ostream out(&buffer);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    // Two full blocks and the 4464 bytes sent by the destructor make three reports, about 0.47,
    // 0.94 and 1.
    ASSERT_EQ(progress.reports.size(), 3u);
    EXPECT_DOUBLE_EQ(progress.reports[0], 32768.0 / 70000.0);
    EXPECT_DOUBLE_EQ(progress.reports[1], 65536.0 / 70000.0);
    EXPECT_DOUBLE_EQ(progress.reports[2], 1.0);
    EXPECT_EQ(sink.content, data);
}

TEST(OutputStreamBufferWithCallback, ZeroTotalReportsOneAndRefusedWritesReportNothing)
{
    RecordingOutputStream sink;
    RecordingProgress progress;
    {
        OutputStreamBufferWithCallback<char> buffer(sink, &progress, 0, kBufferSize, 1);
        std::ostream(&buffer) << "abc";
    }
    EXPECT_EQ(progress.reports, std::vector<double>{1.0});

    RecordingOutputStream refusing(false);
    RecordingProgress silent;
    std::uint64_t written = 1;
    {
        OutputStreamBufferWithCallback<char> buffer(refusing, &silent, 3, kBufferSize, 1);
        std::ostream(&buffer) << "abc" << std::flush;
        written = buffer.getWrittenBytes();
    }
    // sync empties the put area even when the sink refuses, so the destructor has nothing left to
    // send and no second attempt is recorded.
    EXPECT_EQ(refusing.writeSizes.size(), 1u);
    EXPECT_TRUE(silent.reports.empty());
    EXPECT_EQ(written, 0u);
}

TEST(InputStreamBufferWithCallback, StopsAtTheByteLimitAndReportsOneAtTheProgressTotal)
{
    const auto data = patternBytes(70000);
    juce::MemoryInputStream source(data.data(), data.size(), false);
    RecordingProgress progress;
    InputStreamBufferWithCallback<char> buffer(source, 50000, 40000, progress, kBufferSize, 1);
    std::istream in(&buffer);

    std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, data.substr(0, 50000));
    EXPECT_EQ(source.getPosition(), 50000);
    // The second fill stops at the limit with 17231 bytes. 50000 / 40000 would be 1.25, but the
    // report is expected to stay at 1, and meeting the end adds no third report.
    ASSERT_EQ(progress.reports.size(), 2u);
    EXPECT_DOUBLE_EQ(progress.reports[0], 32769.0 / 40000.0); // the first fill uses the put-back room too
    EXPECT_DOUBLE_EQ(progress.reports[1], 1.0);
}
} // namespace
