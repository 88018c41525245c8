/*
 * Converts one block of float samples to another rate through a soxr converter that works in
 * doubles. The constructor sets up the converter, and process feeds it blocks of fixed size, first
 * the input and then zeros, collecting output until the requested length is reached. The converter
 * keeps state between calls, so an object serves one conversion.
 */
#include "Resampler.h"

#include <soxr.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace
{
constexpr std::size_t blockSize = 4096;
}

Resampler::Resampler(double ratio)
{
    // Written as a negation so that NaN, which fails both comparisons, is rejected too.
    if (!(ratio >= 1.0 / 64.0 && ratio <= 64.0))
        throw std::invalid_argument("resampling ratio " + std::to_string(ratio) + " is out of range");
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
    soxr_error_t error = nullptr;
    converter_ = soxr_create(1.0, ratio, 1, &error, &io, &quality, nullptr);
    if (error || !converter_)
        throw std::runtime_error(std::string("cannot create the resampler: ") +
                                 (error ? error : "unknown error"));
}

Resampler::~Resampler()
{
    soxr_delete(converter_);
}

std::vector<float> Resampler::process(const float* input, std::size_t count, std::size_t outputLength)
{
    std::vector<float> output;
    output.reserve(outputLength);
    std::vector<double> in(blockSize), out(blockSize);
    const auto collect = [&](std::size_t produced)
    {
        // Output past outputLength is dropped here, and the subtraction cannot wrap because output
        // never grows beyond that length.
        const std::size_t take = std::min(produced, outputLength - output.size());
        output.insert(output.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(take));
    };
    const auto check = [](soxr_error_t error)
    {
        if (error)
            throw std::runtime_error(std::string("resampling failed: ") + error);
    };

    // The input in blocks, then silence until the output is complete.
    std::size_t position = 0;
    std::size_t silentBlocks = 0;
    // Ends the loop if soxr stops giving output. For 48000 output samples the limit is 48000 /
    // 4096 + 64 = 75.
    const std::size_t maxSilentBlocks = outputLength / blockSize + 64;
    while (output.size() < outputLength && silentBlocks <= maxSilentBlocks)
    {
        // For 10000 input samples the lengths are 4096, 4096, 1808 and then 0; the inner min keeps
        // the unsigned subtraction from wrapping. The rest of a short block is filled with
        // silence.
        const std::size_t length = std::min(blockSize, count - std::min(count, position));
        std::fill(in.begin(), in.end(), 0.0);
        std::transform(input + position, input + position + length, in.begin(),
                       [](float v) { return static_cast<double>(v); });
        if (length == 0)
            ++silentBlocks;
        position += length;
        std::size_t consumed = 0, produced = 0;
        check(soxr_process(converter_, in.data(), blockSize, &consumed, out.data(), blockSize, &produced));
        collect(produced);
        // soxr takes a whole block once its output has room; drain it until it does.
        while (consumed < blockSize && output.size() < outputLength)
        {
            std::size_t more = 0;
            check(soxr_process(converter_, in.data() + consumed, blockSize - consumed, &more, out.data(),
                               blockSize, &produced));
            consumed += more;
            collect(produced);
            if (more == 0 && produced == 0)
                break;
        }
    }
    output.resize(outputLength, 0.0f);
    return output;
}
