// Wire form of the endpoint messages: the bytes a device sees and the readings it gets back.
#include "endpoint.pb.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace ep = ovi::endpoint;

namespace
{

// Writes bytes as upper-case pairs separated by single spaces, the form in which the expected
// values are written: the bytes 8 and 3 give "08 03". No bytes give an empty text.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // The unsigned type matters: as a signed char, FF would be negative and the shift below would
    // give a negative index into the digits.
    for (const unsigned char byte : bytes)
    {
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Reverses hex() and relies on its exact layout: steps of three cover two digits and one space.
// For "08 03" the pairs start at 0 and 3. An empty text gives no bytes.
std::string unhex(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

struct GoldenCase
{
    const char* name;
    // Builds and serialises the message only when called, so this work happens inside the test and
    // not while the table is initialised.
    std::function<std::string()> serialise;
    const char* expectedHex;
};

void PrintTo(const GoldenCase& c, std::ostream* out)
{
    *out << c.name;
}

// Turns a fill function into a serialiser that starts from a fresh message on every call. The
// message type must be named by the caller, as it cannot be deduced from a lambda.
template <class Message> std::function<std::string()> bytesOf(std::function<void(Message&)> fill)
{
    return [fill]
    {
        Message message;
        fill(message);
        return message.SerializeAsString();
    };
}

// Proto3 leaves out scalars that hold their default, hence the many empty results. Every key byte
// here is the field number times 8 plus the wire type: field 2 as a varint is 10, as a
// length-delimited value 12.
const GoldenCase goldenCases[] = {
    {"IndexZeroIsEmpty", bytesOf<ep::Index>([](auto& m) { m.set_i(0); }), ""},
    {"VariantZeroIsEmpty", bytesOf<ep::Variant>([](auto& m) { m.set_v(0); }), ""},
    {"CellZeroZeroIsEmpty", bytesOf<ep::CellIndex>([](auto&) {}), ""},
    {"VariantThree", bytesOf<ep::Variant>([](auto& m) { m.set_v(3); }), "08 03"},
    {"CellTwoTwo",
     bytesOf<ep::CellIndex>(
         [](auto& m)
         {
             // Keys 08 and 10 are fields 1 and 2 as varints, each followed by its value 2.
             m.set_input_idx(2);
             m.set_output_idx(2);
         }),
     "08 02 10 02"},
    {"IndexMinusOneTakesTenBytes", bytesOf<ep::Index>([](auto& m) { m.set_i(-1); }),
     "08 FF FF FF FF FF FF FF FF FF 01"},
    {"ProgressHalf", bytesOf<ep::Progress>([](auto& m) { m.set_progress(0.5f); }), "0D 00 00 00 3F"},
    {"ProgressMessageOnly", bytesOf<ep::Progress>([](auto& m) { m.set_message("abc"); }), "12 03 61 62 63"},
    {"OperationModeAllOffIsEmpty", bytesOf<ep::OperationMode>([](auto&) {}), ""},
    {"OperationModeFilteringOn",
     bytesOf<ep::OperationMode>(
         [](auto& m)
         {
             // The two modes left off are simply absent: the bytes stop after key 18, field 3.
             m.set_gain_enabled(true);
             m.set_delay_enabled(true);
             m.set_filtering_enabled(true);
         }),
     "08 01 10 01 18 01"},
    {"ClearingSlotZeroIsEmpty",
     bytesOf<ep::SlotInfo>(
         [](auto& m)
         {
             // Setting a default explicitly is the same as not setting it, so a request to clear
             // slot 0 has an empty body.
             m.set_slot_index(0);
             m.set_name("");
         }),
     ""},
    {"GainDelayChannelZeroNeutralIsEmpty", bytesOf<ep::GainDelay>([](auto&) {}), ""},
    {"StimuliStartIsEmpty", bytesOf<ep::StimuliStart>([](auto& m) { m.set_start_time(0); }), ""},
    {"StimuliStartTimeIsUnsignedVarint", bytesOf<ep::StimuliStart>([](auto& m) { m.set_start_time(300); }),
     "08 AC 02"},
    {"PrepareOnNoChannelsHasNoField4", bytesOf<ep::StimuliPrepare>([](auto& m) { m.mutable_stimulus(); }),
     "0A 00"},
    {"PrepareSweepOnSpeakersZeroAndTwo",
     bytesOf<ep::StimuliPrepare>(
         [](auto& m)
         {
             // 0A 04 wraps the four bytes of the stimulus, 08 03 10 02. 22 02 then announces two
             // packed bytes for field 4. Speaker 0 is written as 00, because elements of a
             // repeated field are not dropped when they are zero.
             m.mutable_stimulus()->set_type(ep::LOG_SWEEP_STIMULUS);
             m.mutable_stimulus()->set_variant(2);
             m.add_speaker_idxs(0);
             m.add_speaker_idxs(2);
         }),
     "0A 04 08 03 10 02 22 02 00 02"},
    {"SpeakerGainMinusSixty", bytesOf<ep::Gain>([](auto& m) { m.set_gain(-60.0); }),
     "09 00 00 00 00 00 00 4E C0"},
    {"SpeakerGainZeroIsEmpty", bytesOf<ep::Gain>([](auto& m) { m.set_gain(0.0); }), ""},
    {"StimuliGainAttenuationSix",
     bytesOf<ep::StimuliGain>(
         [](auto& m)
         {
             m.set_index(1);
             m.set_gain(-6.0);
         }),
     "08 01 11 00 00 00 00 00 00 18 C0"},
    {"FadeOutTailIsDouble", bytesOf<ep::LogSweepInfo>([](auto& m) { m.set_fade_out_tail_hz(1000.0); }),
     "41 00 00 00 00 00 40 8F 40"},
    {"FirTapsPacked",
     bytesOf<ep::FIR>(
         [](auto& m)
         {
             // One key and one length serve both taps: 12, then 08 for two floats of four bytes,
             // each in little-endian order.
             m.add_fir_taps(1.0f);
             m.add_fir_taps(-0.5f);
         }),
     "12 08 00 00 80 3F 00 00 00 BF"},
    {"BiquadWithoutB2",
     bytesOf<ep::Biquad>(
         [](auto& m)
         {
             // The fields b1 and b2 stay at zero, so the bytes end after b0 and a reader has to
             // take the missing ones as 0.
             m.set_a1(-1.5f);
             m.set_a2(0.5f);
             m.set_b0(1.0f);
         }),
     "0D 00 00 C0 BF 15 00 00 00 3F 1D 00 00 80 3F"},
    {"OvfirWithEmptyPartsKeepsThem",
     bytesOf<ep::OVFIR>(
         [](auto& m)
         {
             // Calling the mutable accessor is enough to mark a part as present. Each empty part
             // then takes two bytes, a key and the length 00; an untouched part would take none.
             m.mutable_info();
             m.mutable_fir_hi();
             m.mutable_fir_lo();
         }),
     "0A 00 12 00 1A 00"},
    {"CellVariantsPackedWithNegative",
     bytesOf<ep::CellInfo>(
         [](auto& m)
         {
             // A negative int32 is extended to 64 bits and fills ten bytes as a varint. With one
             // byte for variant 0, the packed length is 11, or 0B.
             m.set_filter_type(ep::DUAL_RATE_FILTER);
             m.add_filter_variants(0);
             m.add_filter_variants(-1);
         }),
     "08 03 12 0B 00 FF FF FF FF FF FF FF FF FF 01"},
    {"SubwooferSpeaker",
     bytesOf<ep::SpeakerInfo>(
         [](auto& m)
         {
             m.set_name("Sub");
             m.set_type(ep::SUBWOOFER_SPEAKER);
         }),
     "0A 03 53 75 62 10 04"},
    {"SpeakerKeyValueEntry", bytesOf<ep::SpeakerInfo>([](auto& m) { (*m.mutable_key_values())["k"] = "v"; }),
     "52 06 0A 01 6B 12 01 76"},
    {"AudioBufferSamplesPacked",
     bytesOf<ep::AudioBuffer>(
         [](auto& m)
         {
             m.set_index(1);
             m.add_samples(1.0f);
         }),
     "08 01 12 04 00 00 80 3F"},
    {"GainInfoKeys",
     bytesOf<ep::GainInfo>(
         [](auto& m)
         {
             // Keys 09, 11 and 19 are fields 1 to 3 with eight-byte values, so these are doubles
             // and not floats.
             m.set_min_value(-80.0);
             m.set_step_size(0.5);
             m.set_max_value(1.0);
         }),
     "09 00 00 00 00 00 00 54 C0 11 00 00 00 00 00 00 E0 3F 19 00 00 00 00 00 00 F0 3F"},
};

class GoldenBytes : public testing::TestWithParam<GoldenCase>
{
};

TEST_P(GoldenBytes, SerialisesToTheDeviceBytes)
{
    EXPECT_EQ(hex(GetParam().serialise()), GetParam().expectedHex);
}

INSTANTIATE_TEST_SUITE_P(EndpointSchema, GoldenBytes, testing::ValuesIn(goldenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EndpointSchemaWire, NanProgressIsWritten)
{
    ep::Progress progress;
    progress.set_progress(std::numeric_limits<float>::quiet_NaN());
    // NaN is not the default value and must not be left out: one key byte and four bytes of float
    // make 5.
    EXPECT_EQ(progress.SerializeAsString().size(), 5u);
}

TEST(EndpointSchemaWire, EmptyBodyReadsAsZero)
{
    ep::Index index;
    ASSERT_TRUE(index.ParseFromString(""));
    EXPECT_EQ(index.i(), 0);
    ep::DeviceInfo info;
    // Only field 1 is present, the text "A". The missing microphone count reads as 0, so a reader
    // cannot tell it from a reported 0.
    ASSERT_TRUE(info.ParseFromString(unhex("0A 01 41")));
    EXPECT_EQ(info.num_mics(), 0);
}

TEST(EndpointSchemaWire, UnpackedRepeatedFieldsReadLikePacked)
{
    ep::CellInfo cell;
    // Here key 10 is repeated before each element instead of one key 12 with a length. Parsers
    // have to accept both forms, whichever the schema declares.
    ASSERT_TRUE(cell.ParseFromString(unhex("08 02 10 00 10 02")));
    EXPECT_EQ(cell.filter_type(), ep::FIIR_FILTER);
    ASSERT_EQ(cell.filter_variants_size(), 2);
    EXPECT_EQ(cell.filter_variants(1), 2);

    ep::FIR fir;
    ASSERT_TRUE(fir.ParseFromString(unhex("15 00 00 80 3F 15 00 00 00 BF")));
    ASSERT_EQ(fir.fir_taps_size(), 2);
    EXPECT_EQ(fir.fir_taps(1), -0.5f);
}

TEST(EndpointSchemaWire, InvalidUtf8FailsTheWholeMessage)
{
    ep::DeviceInfo info;
    // The bytes 28 03 after the bad name are a valid speaker count, yet the parse fails as a
    // whole.
    EXPECT_FALSE(info.ParseFromString(unhex("12 02 C3 28 28 03")));
    ep::SpeakerInfo speaker;
    // The same check applies inside map entries: here the bad text is the key of a key_values
    // entry.
    EXPECT_FALSE(speaker.ParseFromString(unhex("52 04 0A 02 C3 28")));
}

TEST(EndpointSchemaWire, UnknownEnumerationNumbersAreKept)
{
    ep::SpeakerInfo speaker;
    // Proto3 enums are open: 7 is declared in neither SpeakerType nor FilterType, but the number
    // is stored as received. Code that switches on these values has to expect undeclared ones.
    ASSERT_TRUE(speaker.ParseFromString(unhex("10 07")));
    EXPECT_EQ(static_cast<int>(speaker.type()), 7);
    ep::CellInfo cell;
    ASSERT_TRUE(cell.ParseFromString(unhex("08 07")));
    EXPECT_EQ(static_cast<int>(cell.filter_type()), 7);
}

TEST(EndpointSchemaWire, MapEntriesReplaceAndDefaultToEmpty)
{
    ep::SpeakerInfo speaker;
    // {k: a}, {k: b}, {x: (no value)}
    ASSERT_TRUE(
        speaker.ParseFromString(unhex("52 06 0A 01 6B 12 01 61 52 06 0A 01 6B 12 01 62 52 03 0A 01 78")));
    // Three entries arrive but only two keys: the second entry for k replaces the first. The entry
    // for x has no value field and still counts, with an empty text.
    ASSERT_EQ(speaker.key_values_size(), 2);
    EXPECT_EQ(speaker.key_values().at("k"), "b");
    EXPECT_EQ(speaker.key_values().at("x"), "");
}

TEST(EndpointSchemaWire, TruncatedOrMistypedMessagesAreRejected)
{
    ep::Progress progress;
    // Key 0D promises a four-byte float and only two bytes follow.
    EXPECT_FALSE(progress.ParseFromString(unhex("0D 00 00")));
    ep::Index index;
    // 0A marks field 1 as length-delimited although the schema has an int32 there, and it
    // announces five bytes where one follows.
    EXPECT_FALSE(index.ParseFromString(unhex("0A 05 01")));
}

} // namespace
