// Wire bytes of the device protocol: hash, type ids, and payloads and frames byte for byte.
#include "tcp/Dispatcher.h"
#include "tcp/OvrinIOApi.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ovrinio;

namespace
{
// Writes each byte as two uppercase digits with one space between bytes, the layout in which the
// expected strings below are typed, so a failed comparison shows the differing byte directly.
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The loop variable must be unsigned: where char is signed, 0xF7 would be negative and c >> 4
    // would index before the table. As it is, 0xF7 gives digits[15] and digits[7], "F7".
    for (unsigned char c : bytes)
    {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Inverse of hex() for texts in the same layout: two digits and a separator per byte, hence the
// step of three. An empty text gives an empty string.
std::string fromHex(const std::string& text)
{
    std::string out;
    // Written as i + 1 < size because size() - 1 would wrap around on an empty text.
    for (std::size_t i = 0; i + 1 < text.size(); i += 3)
        out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Gives the table below one plain function per message type, so ids of different types fit in one
// column and are computed only when a row is checked.
template <typename T> std::int32_t idOf()
{
    return IdType<T>::id();
}
} // namespace

// Pins the hash as h = h * 31 + byte, starting from 0. For "abc" that is (97 * 31 + 98) * 31 + 99
// = 96354. The bytes FF 01 give 255 * 31 + 1 = 7906; read as signed, FF would count as -1 and the
// result would differ.
TEST(Hash31, SampleValuesTakeBytesAsUnsigned)
{
    const std::uint8_t abc[] = {'a', 'b', 'c'}, ff01[] = {0xFF, 0x01};
    EXPECT_EQ(frame::hash31(abc, 3), 96354u);
    EXPECT_EQ(frame::hash31(ff01, 2), 7906u);
    EXPECT_EQ(frame::hash31(nullptr, 0), 0u);
    // The same short name under two prefixes must give two ids, so the part before the dot takes
    // part in the hash.
    EXPECT_NE(frame::typeIdForName("ovrinio.Request"), frame::typeIdForName("other.Request"));
}

// Compares computed ids with fixed numbers, so renaming a message or changing the hash shows up
// here. Ids are signed 32-bit values, which is why many are negative. EXPECT lets the loop run on
// after a mismatch, and each failure prints the name of its row.
TEST(TypeId, EveryFramedTypeHasItsReferenceId)
{
    // Values from tests/type_id_reference.py.
    const std::vector<std::tuple<const char*, std::int32_t, std::function<std::int32_t()>>> table = {
        {"Request", 899787639, idOf<Request>},
        {"OperationModeInfo", -1519246752, idOf<OperationModeInfo>},
        {"StartStimulus", -1115700828, idOf<StartStimulus>},
        {"StopStimulus", -1938582924, idOf<StopStimulus>},
        {"LoadFilter", 47347222, idOf<LoadFilter>},
        {"FilterChannel", 1550605651, idOf<FilterChannel>},
        {"FilterData", -907906726, idOf<FilterData>},
        {"FilterDataChunk", -2072934093, idOf<FilterDataChunk>},
        {"DownloadCancelled", 150163601, idOf<DownloadCancelled>},
        {"RemoveFilter", 752473396, idOf<RemoveFilter>},
        {"Ping", -1518423670, idOf<Ping>},
        {"ActiveFilterSlot", -1132247724, idOf<ActiveFilterSlot>},
        {"FilteringState", -491479201, idOf<FilteringState>},
        {"Volume", 1261007154, idOf<Volume>},
        {"ChannelAttenuation", -1568354241, idOf<ChannelAttenuation>},
        {"Acknowledge", -395581564, idOf<Acknowledge>},
        {"ProtocolInfo", -2145848450, idOf<ProtocolInfo>},
        {"Unit", -1518270052, idOf<Unit>},
        {"TopologyInfo", 626811861, idOf<TopologyInfo>},
        {"StimulusInfo", 1331590176, idOf<StimulusInfo>},
        {"StimulusState", -1660968097, idOf<StimulusState>},
        {"AudioData", 901268360, idOf<AudioData>},
        {"Pong", -1518417904, idOf<Pong>},
    };
    // Catches a row removed or added by accident; a new framed type needs both its row and a new
    // count.
    EXPECT_EQ(table.size(), 23u);
    for (const auto& [name, expected, actual] : table)
        EXPECT_EQ(actual(), expected) << name;
    // AnyMessage has no row of its own because its id is fixed at 0 rather than listed with the
    // computed ones.
    EXPECT_EQ(IdType<AnyMessage>::id(), 0);
}

// One row of the payload table: a test name, a function that builds and serializes the message,
// and the bytes it must give.
struct GoldenCase
{
    const char* name;
    std::function<std::string()> serialize;
    const char* expectedHex;
    // GoogleTest finds this by argument-dependent lookup and prints the case name; without it, a
    // failure would show a raw byte dump of the struct.
    friend void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }
};

class GoldenPayload : public testing::TestWithParam<GoldenCase>
{
};

// Runs once per GoldenCase; the message is built here, when serialize() is called, not when the
// table is set up.
TEST_P(GoldenPayload, SerializesToTheDocumentedBytes)
{
    EXPECT_EQ(hex(GetParam().serialize()), GetParam().expectedHex);
}

// T is named by the caller and Fill is deduced from the lambda. The filler is captured by copy
// because the returned function outlives this call, and every call fills a fresh message.
template <typename T, typename Fill> std::function<std::string()> make(Fill fill)
{
    return [fill]
    {
        T message;
        fill(message);
        // The partial form skips the check for required fields, so a case may set just the fields
        // whose bytes it wants to show.
        return message.SerializePartialAsString();
    };
}

// Builds a channel with a name, type, crossover frequency and index. Fields are written by field
// number: 80.0f is 0x42A00000, sent low byte first as 00 00 A0 42 after key 1D, and index 26 is 1A
// after key 20.
Unit_Device_ChannelInfo subChannel(bool noEq)
{
    Unit_Device_ChannelInfo c;
    c.set_name("Sub");
    c.set_type(Unit_Device_ChannelInfo_Type_Type_kSubWoofer);
    c.set_xoverfrequency_hz(80.0f);
    c.set_channelindex(26);
    // Left unset, the field is absent from the bytes altogether; setting it to false would still
    // write 28 00.
    if (noEq)
        c.set_noeq(true);
    return c;
}

// Each key byte is field number * 8 + wire type, so 08 is field 1 as a varint and 15 is field 2 as
// four fixed bytes. The last argument turns the case name into the test name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Messages, GoldenPayload,
    testing::Values(
        GoldenCase{"VolumeQuery",
                   make<Request>(
                       [](auto& m)
                       {
                           m.set_requesttype(Request::RequestType_kGetVolume);
                           // Zero is still written (10 00) because the field was set explicitly; a
                           // reader can tell device 0 from no device given.
                           m.set_deviceindex(0);
                       }),
                   "08 01 10 00"},
        GoldenCase{"AttenuationQuery",
                   make<Request>(
                       [](auto& m)
                       {
                           m.set_requesttype(Request::RequestType_kGetChannelAttenuation);
                           m.set_deviceindex(0);
                           m.set_channel(3);
                       }),
                   "08 02 10 00 18 03"},
        GoldenCase{"StopStimulus", make<StopStimulus>([](auto& m) { m.set_deviceindex(0); }), "08 00"},
        GoldenCase{"ActiveFilterSlot",
                   make<ActiveFilterSlot>(
                       [](auto& m)
                       {
                           m.set_deviceindex(0);
                           m.set_slotindex(2);
                       }),
                   "08 00 10 02"},
        GoldenCase{"ListeningMode",
                   make<OperationModeInfo>([](auto& m) { m.set_mode(OperationMode_kAudition); }), "08 01"},
        GoldenCase{"MeasurementMode",
                   make<OperationModeInfo>(
                       [](auto& m)
                       {
                           m.set_mode(OperationMode_kMeasurement);
                           // 48000 as a varint, seven bits at a time from the low end: 0, 119 and
                           // 2. The first two carry the continuation bit, giving 80 F7 02.
                           m.set_samplerate(48000);
                       }),
                   "08 00 10 80 F7 02"},
        GoldenCase{"StartNoise",
                   make<StartStimulus>(
                       [](auto& m)
                       {
                           m.set_deviceindex(0);
                           m.set_stimulustype(Stimulus_kNoise);
                           m.set_samplerate(48000);
                           // The repeated field is written unpacked: each channel has its own key,
                           // 20 00 then 20 03.
                           m.add_channels(0);
                           m.add_channels(3);
                       }),
                   "08 00 10 01 18 80 F7 02 20 00 20 03"},
        GoldenCase{"AcknowledgeOk", make<Acknowledge>([](auto& m) { m.set_ok(true); }), "08 01"},
        GoldenCase{"Refusal",
                   make<Acknowledge>(
                       [](auto& m)
                       {
                           m.set_ok(false);
                           m.set_errormessage("No");
                       }),
                   "08 00 12 02 4E 6F"},
        GoldenCase{"AudioData",
                   make<AudioData>(
                       [](auto& m)
                       {
                           m.set_packetnumber(5);
                           // Floats are also unpacked, each with key 15 and its four bytes low end
                           // first: 1.0f is 0x3F800000, so 00 00 80 3F.
                           m.add_data(1.0f);
                           m.add_data(-1.0f);
                       }),
                   "08 05 15 00 00 80 3F 15 00 00 80 BF"},
        GoldenCase{"FilterData",
                   make<FilterData>(
                       [](auto& m)
                       {
                           m.set_deviceindex(0);
                           m.set_slotindex(1);
                           m.set_samplerate(48000);
                           m.add_channelindices(0);
                           m.add_channelindices(1);
                           m.set_sizebytes(4096);
                       }),
                   "08 00 10 01 18 80 F7 02 20 00 20 01 28 80 20"},
        GoldenCase{"SecondChunkStart",
                   make<FilterDataChunk>(
                       [](auto& m)
                       {
                           m.set_deviceindex(0);
                           m.set_slotindex(1);
                           // 1024 is 8 * 128, so its varint is 80 08. No data is added, which
                           // leaves just the keys that precede a chunk's contents.
                           m.set_dataoffset(1024);
                       }),
                   "08 00 10 01 18 80 08"},
        GoldenCase{"SubChannelWithNoEq", [] { return subChannel(true).SerializeAsString(); },
                   "0A 03 53 75 62 10 02 1D 00 00 A0 42 20 1A 28 01"},
        GoldenCase{"MaxAttenuation", make<Unit>([](auto& m) { m.set_maxchannelattenuation_db(20.0f); }),
                   "35 00 00 A0 41"},
        GoldenCase{"SmallUnit",
                   make<Unit>(
                       [](auto& m)
                       {
                           m.set_manufacturer("M");
                           m.set_name("U");
                           m.set_capabilities(10);
                           // Nested messages carry their length in bytes. The channel takes 7 (22
                           // 07), and the device takes 12 (2A 0C): 3 for its name, 2 for the
                           // channel's key and length, and the 7 of the channel.
                           auto* d = m.add_devices();
                           d->set_name("D");
                           auto* c = d->add_outputchannels();
                           c->set_name("L");
                           c->set_type(Unit_Device_ChannelInfo_Type_Type_kLarge);
                           c->set_channelindex(0);
                           m.set_maxchannelattenuation_db(20.0f);
                       }),
                   "0A 01 4D 12 01 55 20 0A 2A 0C 0A 01 44 22 07 0A 01 4C 10 00 20 00 35 00 00 A0 41"},
        GoldenCase{"PingIsEmpty", make<Ping>([](auto&) {}), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the start and the total size instead of spelling out 1024 data bytes. Three two-byte
// fields, the key 22 and the length 80 08 make the 9 leading bytes.
TEST(GoldenPayload, FirstChunkOfABlockStartsWithItsKeysAndLength)
{
    FilterDataChunk chunk;
    chunk.set_deviceindex(0);
    chunk.set_slotindex(1);
    chunk.set_dataoffset(0);
    chunk.add_data(std::string(1024, '\x5A'));
    const auto bytes = chunk.SerializeAsString();
    EXPECT_EQ(hex(bytes.substr(0, 9)), "08 00 10 01 18 00 22 80 08");
    EXPECT_EQ(bytes.size(), 9u + 1024u);
}

// The parser must accept both layouts of a repeated field, whichever one the sender uses.
TEST(ReadingPayloads, PackedAndUnpackedRepeatedFieldsReadTheSame)
{
    AudioData unpacked, packed;
    ASSERT_TRUE(unpacked.ParseFromString(fromHex("08 05 15 00 00 80 3F 15 00 00 80 BF")));
    // Key 12 is the same field 2 but length-delimited: 08 announces eight bytes, two floats
    // without keys of their own. Written back, it takes the unpacked form, so both messages
    // serialize alike.
    ASSERT_TRUE(packed.ParseFromString(fromHex("08 05 12 08 00 00 80 3F 00 00 80 BF")));
    EXPECT_EQ(packed.SerializeAsString(), unpacked.SerializeAsString());

    StartStimulus start;
    // Packed channels: key 22, length 2, then the values 0 and 3.
    ASSERT_TRUE(start.ParseFromString(fromHex("08 00 10 01 18 80 F7 02 22 02 00 03")));
    ASSERT_EQ(start.channels_size(), 2);
    EXPECT_EQ(start.channels(1), 3u);
}

TEST(ReadingPayloads, RequiredFieldsAndUnknownFields)
{
    Acknowledge empty;
    // The partial parse accepts empty input, where ParseFromString would fail for the missing
    // required field. ok() then reads as false, so IsInitialized() is what tells a missing answer
    // from a refusal.
    EXPECT_TRUE(empty.ParsePartialFromString(""));
    EXPECT_FALSE(empty.IsInitialized());
    EXPECT_FALSE(empty.ok());

    LoadFilter load;
    load.set_deviceindex(0);
    load.set_slotindex(0);
    load.mutable_filter()->set_name("x"); // noOfChannels missing inside the Filter
    // The check descends into nested messages, so an incomplete filter makes the whole LoadFilter
    // incomplete.
    EXPECT_FALSE(load.IsInitialized());

    ProtocolInfo info;
    ASSERT_TRUE(info.ParseFromString(fromHex("08 08 10 80 08")));
    EXPECT_EQ(info.messagelimit(), 1024u);
    // ParseFromString clears the message first, so the limit of 1024 from the previous parse does
    // not survive.
    ASSERT_TRUE(info.ParseFromString(fromHex("08 08")));
    EXPECT_FALSE(info.has_messagelimit());

    Volume volume; // field 9 is unknown: kept and written back
    ASSERT_TRUE(volume.ParseFromString(fromHex("08 00 15 00 00 00 3F 48 07")));
    EXPECT_FLOAT_EQ(volume.volume(), 0.5f);
    EXPECT_EQ(hex(volume.SerializeAsString()), "08 00 15 00 00 00 3F 48 07");

    Unit_Device_ChannelInfo channel; // type 3 is outside the enumeration: absent, kept as unknown
    // Parsed partially so that the outcome depends on the type value alone and not on other fields
    // being there.
    ASSERT_TRUE(channel.ParsePartialFromString(fromHex("10 03")));
    EXPECT_FALSE(channel.has_type());
}

// The three prefix bytes are copied as given and the 32-bit words follow high byte first, unlike
// the floats inside payloads. The id is the middle word.
TEST(Frame, PingFrameIsPreambleAndThreeWords)
{
    std::vector<std::uint8_t> bytes(3 + 12);
    const std::uint8_t prefix[] = {0x21, 0x01, 0xFF};
    frame::writeHeader(bytes.data(), prefix, IdType<Ping>::id(), 0);
    std::string asText(bytes.begin(), bytes.end());
    // Ping id -1518423670 = 0xA57EB18A.
    EXPECT_EQ(hex(asText), "21 01 FF 00 00 00 00 A5 7E B1 8A 00 00 00 00");
}
