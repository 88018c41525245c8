/*
 * Moves audio between files and plain vectors of samples, one vector per channel, with JUCE doing
 * the file formats. Writing goes through a temporary file that replaces the target as the last
 * step, so a failure earlier leaves an existing target as it was. Reading loads the whole file
 * into memory and reports its sample rate through a reference. Failures in both directions are
 * thrown as std::runtime_error with the file's name.
 */
#include "WavFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <stdexcept>

namespace simroom::cli
{

void writeWav(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels,
              double sampleRate)
{
    std::size_t length = 0;
    for (const auto& c : channels)
        length = std::max(length, c.size());
    // JUCE counts samples in int, so a longer signal could not be passed on.
    if (channels.empty() || length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error("nothing to write to " + file.string());

    const juce::File target(file.string());
    juce::TemporaryFile temporary(target);
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile());
        if (!stream->openedOk())
            throw std::runtime_error("cannot write " + temporary.getFile().getFullPathName().toStdString());
        juce::WavAudioFormat format;
        // The writer takes over the stream only if it is created; on nullptr the unique_ptr still
        // holds the stream and frees it.
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
            stream.get(), sampleRate, static_cast<unsigned int>(channels.size()), 32, {}, 0));
        if (writer == nullptr)
            throw std::runtime_error("cannot make a WAV writer for " + file.string());
        stream.release(); // the writer owns it now

        juce::AudioBuffer<float> buffer(static_cast<int>(channels.size()), static_cast<int>(length));
        // The zeros are the padding: with channels of 3 and 5 samples, the first ends in two
        // zeros.
        buffer.clear();
        for (std::size_t c = 0; c < channels.size(); ++c)
            buffer.copyFrom(static_cast<int>(c), 0, channels[c].data(), static_cast<int>(channels[c].size()));
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()) || !writer->flush())
            throw std::runtime_error("cannot write " + file.string());
    }
    // The block above has ended, so the writer is destroyed and its file closed before it is moved
    // into place.
    if (!temporary.overwriteTargetFileWithTemporary())
        throw std::runtime_error("cannot replace " + file.string());
}

std::vector<std::vector<float>> readAudioFile(const std::filesystem::path& file, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(file.string())));
    if (reader == nullptr)
        throw std::runtime_error("cannot read audio file " + file.string());
    // A played signal longer than an hour is surely a mistake; refuse it before allocating.
    if (reader->lengthInSamples <= 0 ||
        reader->lengthInSamples > static_cast<juce::int64>(reader->sampleRate * 3600.0) ||
        reader->numChannels < 1 || reader->numChannels > 64)
        throw std::runtime_error("unsupported audio file " + file.string());
    // The limit of an hour keeps this in range at usual rates: at 48 kHz it is 172,800,000
    // samples.
    const int length = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), length);
    if (!reader->read(&buffer, 0, length, 0, true, true))
        throw std::runtime_error("cannot read audio file " + file.string());
    // Set after the read succeeded, so a throw leaves the caller's value untouched.
    sampleRate = reader->sampleRate;
    std::vector<std::vector<float>> channels;
    // Copies the samples out, as the buffer dies with this function.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        channels.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + length);
    return channels;
}

} // namespace simroom::cli
