/*
 * Checks the archive format of the toolbox records by writing them to XML in memory and reading
 * them back. Two helpers do the round trip with Boost archives, and the tests look either at the
 * text between them or at the restored value. Vectors built over local arrays only borrow their
 * memory, whereas vectors filled by loading are released by the test.
 */
#include "dsp/toolbox/archive/RecordArchive.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace
{
template <typename T> std::string archived(const T& value, const char* name)
{
    std::ostringstream text;
    {
        // The archive writes its closing tags in its destructor, so the inner block has to end
        // before the text is taken; otherwise the XML would be cut short.
        boost::archive::xml_oarchive ar(text);
        ar << boost::serialization::make_nvp(name, value);
    }
    return text.str();
}

template <typename T> void restore(const std::string& text, T& value, const char* name)
{
    // The name must be the one used for writing, since the XML archive checks it against the tags.
    std::istringstream in(text);
    boost::archive::xml_iarchive ar(in);
    ar >> boost::serialization::make_nvp(name, value);
}

/** The text between the vector's "size" element and its end tag. */
std::string samplesText(const std::string& text)
{
    // Skips the 7 characters of the tag itself. The text must contain a size element and the item
    // must be named Data, as find() results are not checked.
    const auto start = text.find("</size>") + 7;
    return text.substr(start, text.find("</Data>") - start);
}

TEST(RecordArchive, VectorFormIsItsSizeAndBase64Samples)
{
    ovrintoolbox::Vector<float> empty;
    const auto emptyText = archived(empty, "Data");
    EXPECT_NE(emptyText.find("<size>0</size>"), std::string::npos);
    EXPECT_EQ(samplesText(emptyText).find_first_not_of("\n\t"), std::string::npos) << "no samples text";

    float one = 1.0f;
    ovrintoolbox::Vector<float> single{1, &one};
    const auto singleText = archived(single, "Data");
    // The bytes 00 00 80 3f give AACA for the first three and Pw== for the last. Nine characters
    // are the line break plus these eight.
    EXPECT_EQ(samplesText(singleText).substr(0, 9), "\nAACAPw==") << "0x3f800000 little-endian";

    ovrintoolbox::Vector<float> back;
    restore(singleText, back, "Data");
    ASSERT_EQ(back.size, 1);
    EXPECT_EQ(back.items[0], 1.0f);
    ovrintoolbox::releaseVector(back);
}

TEST(RecordArchive, LongVectorsBreakLinesAndComeBackBitForBit)
{
    std::vector<float> samples(100);
    // Gives mixed signs and exponents without a zero: i = 0 yields -50.5 / 8 = -6.3125 and i = 99
    // yields 48.5 / 4 = 12.125.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::ldexp(static_cast<float>(i) - 50.5f, static_cast<int>(i % 7) - 3);
    ovrintoolbox::Vector<float> v{100, samples.data()};
    const auto text = archived(v, "Data");
    std::istringstream lines(samplesText(text).substr(1));
    std::string line;
    std::getline(lines, line);
    // The 400 bytes become 536 base64 characters, so the first line is full. Its 76 characters
    // hold 57 bytes, which means line breaks fall inside a float.
    EXPECT_EQ(line.size(), 76u);

    ovrintoolbox::Vector<float> back;
    restore(text, back, "Data");
    EXPECT_TRUE(ovrintoolbox::sameSamples(v, back));
    ovrintoolbox::releaseVector(back);
}

TEST(RecordArchive, BudgetRefusesVectorsBeyondIt)
{
    std::vector<float> samples(64, 0.5f);
    ovrintoolbox::Vector<float> v{64, samples.data()};
    const auto text = archived(v, "Data");
    ovrintoolbox::Vector<float> back;
    {
        // The budget is not passed to restore; it acts on loads while it is in scope. Here it is
        // 252 bytes against the 256 needed, one sample short.
        ovrintoolbox::ArchiveLoadBudget budget(63 * sizeof(float), 10);
        EXPECT_THROW(restore(text, back, "Data"), std::length_error);
    }
    // The refused load must leave the vector empty, as it is reused for the next load.
    EXPECT_EQ(back.size, 0);
    {
        // Exactly 256 bytes, which shows that the limit itself is still allowed.
        ovrintoolbox::ArchiveLoadBudget budget(64 * sizeof(float), 10);
        restore(text, back, "Data");
    }
    EXPECT_EQ(back.size, 64);
    ovrintoolbox::releaseVector(back);
}

TEST(RecordArchive, ServiceRecordsComeBack)
{
    ovrintoolbox::SingleChannelServerComputationInputData input;
    input.desiredSampleRates = {48000, 96000};
    input.excessPhaseZeros = {{0.25, 0.9}, {0.75, 1.1}};
    input.reverseSign = true;
    input.sampleRate = 48000;
    input.filterLengthMs = 120.5f;
    input.winLengthMs = 30.0f;
    input.magnDistThreshold = 0.75f;
    input.isValid = true;
    ovrintoolbox::SingleChannelServerComputationInputData inputBack;
    restore(archived(input, "Data"), inputBack, "Data");
    EXPECT_EQ(inputBack.desiredSampleRates, input.desiredSampleRates);
    ASSERT_EQ(inputBack.excessPhaseZeros.size(), 2u);
    EXPECT_EQ(inputBack.excessPhaseZeros[1].radius, 1.1);
    EXPECT_EQ(inputBack.filterLengthMs, 120.5f);
    EXPECT_TRUE(inputBack.reverseSign && inputBack.isValid);

    ovrintoolbox::SingleChannelServerComputationOutputData output;
    for (const uint32_t rate : {48000u, 96000u})
    {
        // The rate is the last sample, so entries stored under the wrong key would differ.
        const float taps[] = {1.0f, 0.5f, static_cast<float>(rate)};
        ovrintoolbox::assignVector(output.timeCorrFilterMap[rate], taps, 3);
    }
    ovrintoolbox::SingleChannelServerComputationOutputData outputBack;
    restore(archived(output, "Data"), outputBack, "Data");
    ASSERT_EQ(outputBack.timeCorrFilterMap.size(), 2u);
    EXPECT_TRUE(ovrintoolbox::sameSamples(outputBack.timeCorrFilterMap.at(96000),
                                          output.timeCorrFilterMap.at(96000)));
}
} // namespace
