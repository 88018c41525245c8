// The generated schema against the protocol's table of every message: field numbers, types and
// labels, no field more or less, unpacked repeated numbers, and the enumerations' values.
#include "ovrinio.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <map>
#include <set>
#include <string>

namespace
{
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// Compares the compiled protobuf descriptors with tables written out by hand, so a change to the
// schema that would alter the wire format fails here. Each FieldRow names one field of one
// message; the field test looks the message up by its full name, checks the row, and then compares
// field counts to catch fields without a row. Messages without fields have a list of their own,
// since no row could mention them. Enumerations are checked the same way, by name, number and
// count. Nothing is serialised: the tests read descriptors alone.
struct FieldRow
{
    const char* message;
    const char* field;
    int number;
    const char* type; // scalar type name, or the full name of the message or enumeration type
    const char* label;
};

// Rows are grouped by message for the reader only; the test collects them by name, so their order
// does not matter. A new field needs a row here, and a new message also changes the totals of 28
// and 35 checked below. Nested types are written with their full dotted path, as in
// ovrinio.Unit.Device.
const FieldRow kFields[] = {
    {"ovrinio.Request", "requestType", 1, "ovrinio.Request.RequestType", "required"},
    {"ovrinio.Request", "deviceIndex", 2, "uint32", "required"},
    {"ovrinio.Request", "channel", 3, "uint32", "optional"},
    {"ovrinio.Volume", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.Volume", "volume", 2, "float", "required"},
    {"ovrinio.Volume", "description", 3, "string", "optional"},
    {"ovrinio.ChannelAttenuation", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.ChannelAttenuation", "channel", 2, "uint32", "required"},
    {"ovrinio.ChannelAttenuation", "attenuation", 3, "float", "required"},
    {"ovrinio.FilteringState", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.FilteringState", "isFiltering", 2, "bool", "required"},
    {"ovrinio.LoadFilter", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.LoadFilter", "slotIndex", 2, "uint32", "required"},
    {"ovrinio.LoadFilter", "filter", 3, "ovrinio.Filter", "required"},
    {"ovrinio.Filter", "name", 1, "string", "required"},
    {"ovrinio.Filter", "technology", 2, "string", "optional"},
    {"ovrinio.Filter", "noOfChannels", 3, "uint32", "required"},
    {"ovrinio.Filter", "totalNoOfBytes", 4, "uint32", "optional"},
    {"ovrinio.FilterChannel", "channelIndex", 1, "uint32", "required"},
    {"ovrinio.FilterChannel", "name", 2, "string", "optional"},
    {"ovrinio.FilterChannel", "gain_dB", 3, "float", "required"},
    {"ovrinio.FilterChannel", "delay_ms", 4, "float", "required"},
    {"ovrinio.FilterChannel", "maxGain_dB", 5, "float", "required"},
    {"ovrinio.FilterChannel", "latency_ms", 6, "float", "required"},
    {"ovrinio.FilterChannel", "noEq", 7, "bool", "required"},
    {"ovrinio.FilterData", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.FilterData", "slotIndex", 2, "uint32", "required"},
    {"ovrinio.FilterData", "sampleRate", 3, "uint32", "required"},
    {"ovrinio.FilterData", "channelIndices", 4, "uint32", "repeated"},
    {"ovrinio.FilterData", "sizeBytes", 5, "uint32", "required"},
    {"ovrinio.FilterDataChunk", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.FilterDataChunk", "slotIndex", 2, "uint32", "required"},
    {"ovrinio.FilterDataChunk", "dataOffset", 3, "uint32", "required"},
    {"ovrinio.FilterDataChunk", "data", 4, "bytes", "repeated"},
    {"ovrinio.RemoveFilter", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.RemoveFilter", "slotIndex", 2, "uint32", "required"},
    {"ovrinio.DownloadCancelled", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.DownloadCancelled", "slotIndex", 2, "uint32", "required"},
    {"ovrinio.LoadFilterProgress", "progress", 1, "float", "required"},
    {"ovrinio.LoadFilterProgress", "optionalMessage", 2, "string", "optional"},
    {"ovrinio.LoadFilterProgress", "finished", 3, "bool", "required"},
    {"ovrinio.StimulusState", "isPlaying", 1, "bool", "required"},
    {"ovrinio.StimulusState", "progress", 2, "float", "optional"},
    {"ovrinio.Acknowledge", "ok", 1, "bool", "required"},
    {"ovrinio.Acknowledge", "errorMessage", 2, "string", "optional"},
    {"ovrinio.AudioData", "packetNumber", 1, "uint32", "required"},
    {"ovrinio.AudioData", "data", 2, "float", "repeated"},
    {"ovrinio.AudioDataInfo", "starting", 1, "bool", "required"},
    {"ovrinio.AudioDataInfo", "samplerate", 2, "uint32", "required"},
    {"ovrinio.ProtocolInfo", "versionInfo", 1, "uint32", "required"},
    {"ovrinio.ProtocolInfo", "messageLimit", 2, "uint32", "optional"},
    {"ovrinio.Unit", "manufacturer", 1, "string", "required"},
    {"ovrinio.Unit", "name", 2, "string", "required"},
    {"ovrinio.Unit", "serialNumber", 3, "string", "optional"},
    {"ovrinio.Unit", "capabilities", 4, "uint32", "required"},
    {"ovrinio.Unit", "devices", 5, "ovrinio.Unit.Device", "repeated"},
    {"ovrinio.Unit", "maxChannelAttenuation_dB", 6, "float", "required"},
    {"ovrinio.Unit.Device", "name", 1, "string", "required"},
    {"ovrinio.Unit.Device", "configurations", 2, "ovrinio.Unit.Device.Configuration", "repeated"},
    {"ovrinio.Unit.Device", "filterSlots", 3, "ovrinio.Unit.FilterSlot", "repeated"},
    {"ovrinio.Unit.Device", "outputChannels", 4, "ovrinio.Unit.Device.ChannelInfo", "repeated"},
    {"ovrinio.Unit.Device.ChannelInfo", "name", 1, "string", "required"},
    {"ovrinio.Unit.Device.ChannelInfo", "type", 2, "ovrinio.Unit.Device.ChannelInfo.Type", "required"},
    {"ovrinio.Unit.Device.ChannelInfo", "xoverFrequency_Hz", 3, "float", "optional"},
    {"ovrinio.Unit.Device.ChannelInfo", "channelIndex", 4, "uint32", "required"},
    {"ovrinio.Unit.Device.ChannelInfo", "noEq", 5, "bool", "optional"},
    {"ovrinio.Unit.Device.Configuration", "name", 1, "string", "optional"},
    {"ovrinio.Unit.Device.Configuration", "sampleRates", 2, "uint32", "repeated"},
    {"ovrinio.Unit.Device.Configuration", "channels", 3, "uint32", "repeated"},
    {"ovrinio.Unit.Device.Configuration", "defaultSampleRate", 4, "uint32", "optional"},
    {"ovrinio.Unit.FilterSlot", "name", 1, "string", "optional"},
    {"ovrinio.Unit.FilterSlot", "isOccupied", 2, "bool", "required"},
    {"ovrinio.Unit.GenericStimulus", "sampleRate", 1, "uint32", "required"},
    {"ovrinio.Unit.GenericStimulus", "data", 2, "float", "repeated"},
    {"ovrinio.TopologyInfo", "topologies", 1, "ovrinio.TopologyInfo.TopologyEntry", "repeated"},
    {"ovrinio.TopologyInfo.TopologyEntry", "name", 1, "string", "required"},
    {"ovrinio.TopologyInfo.TopologyEntry", "sampleRate", 2, "uint32", "required"},
    {"ovrinio.TopologyInfo.TopologyEntry", "information", 3, "string", "required"},
    {"ovrinio.StimulusInfo", "stimulusInformation", 1, "ovrinio.StimulusInfo.StimulusEntry", "repeated"},
    {"ovrinio.StimulusInfo", "stimulusLatencyMilliseconds", 2, "uint32", "required"},
    {"ovrinio.StimulusInfo.StimulusEntry", "stimulus", 1, "ovrinio.Stimulus", "required"},
    {"ovrinio.StimulusInfo.StimulusEntry", "sampleRate", 2, "uint32", "required"},
    {"ovrinio.StimulusInfo.StimulusEntry", "information", 3, "string", "required"},
    {"ovrinio.OperationModeInfo", "mode", 1, "ovrinio.OperationMode", "required"},
    {"ovrinio.OperationModeInfo", "sampleRate", 2, "uint32", "optional"},
    {"ovrinio.StartStimulus", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.StartStimulus", "stimulusType", 2, "ovrinio.Stimulus", "required"},
    {"ovrinio.StartStimulus", "sampleRate", 3, "uint32", "required"},
    {"ovrinio.StartStimulus", "channels", 4, "uint32", "repeated"},
    {"ovrinio.StopStimulus", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.ActiveFilterSlot", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.ActiveFilterSlot", "slotIndex", 2, "uint32", "required"},
    {"ovrinio.StartStimulusGeneric", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.StartStimulusGeneric", "stimulus", 2, "ovrinio.Unit.GenericStimulus", "required"},
    {"ovrinio.StartStimulusGeneric", "sampleRate", 3, "uint32", "required"},
    {"ovrinio.StartStimulusGeneric", "channels", 4, "uint32", "repeated"},
    {"ovrinio.SpeakerPresenceInformation", "deviceIndex", 1, "uint32", "required"},
    {"ovrinio.SpeakerPresenceInformation", "presentChannels", 2, "ovrinio.Unit.Device.ChannelInfo",
     "repeated"},
};

/** Messages without fields. */
const char* const kEmptyMessages[] = {"ovrinio.Ping", "ovrinio.Pong"};

// For messages and enumerations type_name() would give just "message" or "enum", which cannot tell
// one such type from another, so their full name is used. Scalars keep the protobuf spelling, such
// as "uint32" or "bytes", and the table must use the same.
std::string typeOf(const FieldDescriptor& field)
{
    switch (field.type())
    {
    case FieldDescriptor::TYPE_MESSAGE:
        return field.message_type()->full_name();
    case FieldDescriptor::TYPE_ENUM:
        return field.enum_type()->full_name();
    default:
        return field.type_name();
    }
}

// What is neither required nor repeated counts as optional, which covers the three labels of
// proto2.
std::string labelOf(const FieldDescriptor& field)
{
    if (field.is_required())
        return "required";
    return field.is_repeated() ? "repeated" : "optional";
}

// The generated pool holds the schemas compiled into this program. An unknown name gives a null
// pointer, so callers assert on the result before using it.
const Descriptor* find(const std::string& name)
{
    return DescriptorPool::generated_pool()->FindMessageTypeByName(name);
}

TEST(SchemaDescriptor, FileIsProto2WithoutOptionsOrImports)
{
    const auto* file = ovrinio::Request::descriptor()->file();
    // The name is the path under which protoc was given the file, so compiling it from another
    // root directory would change it.
    EXPECT_EQ(file->name(), "ovrinio.proto");
    EXPECT_EQ(file->package(), "ovrinio");
    EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
    EXPECT_EQ(file->dependency_count(), 0);
    // This counts top-level messages only. The seven nested ones, such as Unit.Device and
    // TopologyInfo.TopologyEntry, make up the difference to the 35 in the next test.
    EXPECT_EQ(file->message_type_count(), 28);
}

TEST(SchemaDescriptor, EveryFieldHasItsNumberTypeAndLabel)
{
    // Built from the table while its rows are checked. Being a set, it counts a row entered twice
    // only once, so the size can be compared with the real field count.
    std::map<std::string, std::set<std::string>> expectedFields;
    for (const auto& row : kFields)
    {
        SCOPED_TRACE(std::string(row.message) + "." + row.field);
        expectedFields[row.message].insert(row.field);
        const auto* message = find(row.message);
        // The assertions on pointers end the whole test, since the lines after them would follow a
        // null pointer. The EXPECT checks let the remaining rows run, so one run can report
        // several wrong fields.
        ASSERT_NE(message, nullptr);
        const auto* field = message->FindFieldByName(row.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->number(), row.number);
        // typeOf returns a std::string, so this compares text; two plain char pointers would be
        // compared by address.
        EXPECT_EQ(typeOf(*field), row.type);
        EXPECT_EQ(labelOf(*field), row.label);
        // Packing changes the bytes sent: three sampleRates unpacked are three tagged values,
        // while packed they are one tag, a length and the values together. For fields that are not
        // repeated this holds trivially.
        EXPECT_FALSE(field->is_packed());
        // True only for a default written in the schema. Without one, an unset number reads as
        // zero and an unset string as empty.
        EXPECT_FALSE(field->has_default_value());
    }
    // The loop above proves that the fields in the table exist; this proves there are no others.
    // Request has three rows, so a fourth field in the schema would pass the loop and fail here.
    // The lookup cannot be null, as the same names were asserted above.
    for (const auto& [name, fields] : expectedFields)
        EXPECT_EQ(find(name)->field_count(), int(fields.size())) << name << " has fields the table lacks";
    for (const auto* name : kEmptyMessages)
    {
        ASSERT_NE(find(name), nullptr) << name;
        EXPECT_EQ(find(name)->field_count(), 0) << name;
    }
    // 33 messages with rows plus Ping and Pong. The sum is taken from the tables, not from the
    // pool, so it notices when the rows of a whole message are removed by mistake, which the
    // checks above would not.
    EXPECT_EQ(expectedFields.size() + std::size(kEmptyMessages), 35u);
}

TEST(SchemaDescriptor, EnumerationValues)
{
    // Outer keys are full type names, inner keys the plain value names. The Caps values are powers
    // of two, so several fit into one number: 1 and 4 together give 5. The other enumerations with
    // several values count up from 0.
    const std::map<std::string, std::map<std::string, int>> enums = {
        {"ovrinio.Request.RequestType",
         {{"RequestType_kGetUnit", 0},
          {"RequestType_kGetVolume", 1},
          {"RequestType_kGetChannelAttenuation", 2},
          {"RequestType_kGetActiveFilterSlot", 3},
          {"RequestType_kGetStimulusState", 4},
          {"RequestType_kGetFilteringState", 5},
          {"RequestType_kGetTopologyInfo", 6},
          {"RequestType_kGetStimulusInfo", 7},
          {"RequestType_kGetProtocolInfo", 8}}},
        {"ovrinio.Unit.Caps",
         {{"Caps_kGenericStimulus", 1},
          {"Caps_kVolume", 2},
          {"Caps_kProgressCallback", 4},
          {"Caps_kAudioDataCallback", 8}}},
        {"ovrinio.Unit.Device.ChannelInfo.Type",
         {{"Type_kLarge", 0}, {"Type_kSmall", 1}, {"Type_kSubWoofer", 2}}},
        {"ovrinio.Stimulus",
         {{"Stimulus_kSineLogSweep", 0}, {"Stimulus_kNoise", 1}, {"Stimulus_kSubwooferLevelCal", 2}}},
        {"ovrinio.OperationMode", {{"OperationMode_kMeasurement", 0}, {"OperationMode_kAudition", 1}}},
        {"ovrinio.ProtocolVersion", {{"ProtocolVersion_kVersion", 8}}},
    };
    for (const auto& [name, values] : enums)
    {
        const auto* type = DescriptorPool::generated_pool()->FindEnumTypeByName(name);
        ASSERT_NE(type, nullptr) << name;
        // With equal counts and each listed name found below, the schema can have no further
        // value. RequestType, for example, must have exactly nine, numbered 0 to 8.
        EXPECT_EQ(type->value_count(), int(values.size())) << name;
        for (const auto& [valueName, number] : values)
        {
            const auto* value = type->FindValueByName(valueName);
            ASSERT_NE(value, nullptr) << valueName;
            // The number is what goes over the wire, not the position in the declaration:
            // ProtocolVersion_kVersion is the sole value of its type, at index 0, yet its number
            // is 8.
            EXPECT_EQ(value->number(), number) << valueName;
        }
    }
}
} // namespace
