#pragma once

// How a host reads a device's last error into a buffer of a given size, for the tests of both
// device generations.
#include <velumo_io/Device.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plugintest
{

struct LastErrorReading
{
    velumo_io::EResult result;
    std::string text;
};

/** One reading of the device's last error into a buffer of `size` bytes. */
inline LastErrorReading readLastError(const velumo_io::Device& device, unsigned int size)
{
    std::vector<char> buffer(size + 1, '\0');
    const auto result = device.getLastErrorMessage(buffer.data(), size);
    return {result, buffer.data()};
}

/** Checks that `failure`, longer than a host's buffer of 1024 bytes, reaches such a buffer cut at
    every reading without being lost, and that a buffer that holds it takes it whole and last. */
inline void expectHandedOverCutUntilTakenWhole(const velumo_io::Device& device, const std::string& failure)
{
    ASSERT_GT(failure.size(), 1023u);
    for (int reading = 0; reading < 2; ++reading)
    {
        const auto cut = readLastError(device, 1024);
        EXPECT_EQ(cut.result, velumo_io::Result_kBufferTooSmall) << "reading " << reading;
        EXPECT_EQ(cut.text, failure.substr(0, 1023)) << "reading " << reading;
    }
    const auto whole = readLastError(device, unsigned(failure.size() + 1));
    EXPECT_EQ(whole.result, velumo_io::Result_kOk);
    EXPECT_EQ(whole.text, failure);
    EXPECT_EQ(readLastError(device, 1024).text, "") << "taken whole, the text is handed over";
}

} // namespace plugintest
