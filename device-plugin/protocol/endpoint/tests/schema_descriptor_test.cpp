// The generated descriptors against the schema as devices speak it: files, imports, options,
// declaration order, field numbers and types, and the service's calls.
#include "endpoint.grpc.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace gp = google::protobuf;

namespace
{

// Tests look up descriptors through this function, so that registration is certain to have
// happened before the first search by name.
const gp::DescriptorPool& pool()
{
    // Linking endpoint.proto registers it and, before it, every file it imports.
    ovi::endpoint::Void::descriptor();
    return *gp::DescriptorPool::generated_pool();
}

// What one schema file must declare. The lists are compared as whole vectors, so a changed order
// fails just like a missing name.
struct FileCase
{
    const char* file;
    std::vector<std::string> imports;
    // Top-level messages only; the entry type that protobuf creates for a map field is nested and
    // does not belong here.
    std::vector<std::string> messages; // in declaration order
    std::vector<std::string> enums;
};

// Makes GoogleTest print the file name for a failing case instead of the raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* out)
{
    *out << c.file;
}

// A new schema file needs a row here and a place in the import list of endpoint.proto. Apart from
// endpoint.proto, only filter_slot_info.proto imports another file.
const FileCase files[] = {
    {"audio_buffer.proto", {}, {"AudioBuffer", "AudioBuffers"}, {}},
    {"device_info.proto", {}, {"DeviceInfo"}, {}},
    {"endpoint.proto",
     {"audio_buffer.proto", "device_info.proto", "gain_info.proto", "gain_delay.proto",
      "filter_slot_info.proto", "speaker_info.proto", "mic_info.proto", "filter.proto",
      "operation_mode.proto", "stimuli.proto", "streaming_info.proto"},
     {"Progress", "Void", "Index", "Variant", "CellIndex"},
     {}},
    {"filter.proto",
     {},
     {"FIRInfo", "IIRInfo", "FIIRInfo", "OVFIRInfo", "FIR", "Biquad", "IIR", "FIIR", "OVFIR"},
     {"FilterType"}},
    {"filter_slot_info.proto", {"filter.proto"}, {"SlotInfo", "CellInfo"}, {}},
    {"gain_delay.proto", {}, {"GainDelay"}, {}},
    {"gain_info.proto", {}, {"GainInfo", "Gain"}, {}},
    {"mic_info.proto", {}, {"MicInfo"}, {}},
    {"operation_mode.proto", {}, {"OperationMode"}, {}},
    {"speaker_info.proto", {}, {"SpeakerInfo"}, {"SpeakerType"}},
    {"stimuli.proto",
     {},
     {"MLSInfo", "PeriodicSweepInfo", "PinkNoiseInfo", "LogSweepInfo", "Stimulus", "StimuliInfo",
      "StimuliPrepare", "StimuliStart", "StimuliGain"},
     {"StimuliType"}},
    {"streaming_info.proto", {}, {"StreamingInfo"}, {}},
};

class SchemaFile : public testing::TestWithParam<FileCase>
{
};

TEST_P(SchemaFile, HasItsImportsOptionsAndDeclarations)
{
    const auto& expected = GetParam();
    const auto* file = pool().FindFileByName(expected.file);
    // Must be an ASSERT: the checks that follow dereference the pointer, and a misspelt or
    // unregistered file gives null.
    ASSERT_NE(file, nullptr) << expected.file;
    EXPECT_EQ(file->syntax(), gp::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(file->package(), "ovi.endpoint");

    // The options are examined on the descriptor's proto form, which can be serialised and
    // compared as a whole.
    gp::FileDescriptorProto proto;
    file->CopyTo(&proto);
    EXPECT_EQ(proto.options().go_package(), "endpoint");
    // A reference holding nothing but go_package. Any further option set in the schema would add
    // bytes to the other side, so options need not be listed one by one.
    gp::FileOptions onlyGoPackage;
    onlyGoPackage.set_go_package("endpoint");
    EXPECT_EQ(proto.options().SerializeAsString(), onlyGoPackage.SerializeAsString())
        << "no other file option";

    // Descriptors number imports, messages and enums in the order of their declaration, so reading
    // by index preserves that order for the comparison.
    std::vector<std::string> imports, messages, enums;
    for (int i = 0; i < file->dependency_count(); ++i)
        imports.push_back(file->dependency(i)->name());
    for (int i = 0; i < file->message_type_count(); ++i)
        messages.push_back(file->message_type(i)->name());
    for (int i = 0; i < file->enum_type_count(); ++i)
        enums.push_back(file->enum_type(i)->name());
    EXPECT_EQ(imports, expected.imports);
    EXPECT_EQ(messages, expected.messages);
    EXPECT_EQ(enums, expected.enums);
}

INSTANTIATE_TEST_SUITE_P(EndpointSchema, SchemaFile, testing::ValuesIn(files),
                         [](const auto& info)
                         {
                             std::string name = info.param.file;
                             // Test names may not contain a dot, so the part before it gets a
                             // suffix: "filter.proto" becomes "filter_proto".
                             return name.substr(0, name.find('.')) + "_proto";
                         });

// Message, field, number, type ("float", "int32", a message or enum name), and "repeated" or "".
const char* const fieldTable = R"(
Progress progress 1 float
Progress message 2 string
Index i 1 int32
Variant v 1 int32
CellIndex input_idx 1 int32
CellIndex output_idx 2 int32
DeviceInfo manufacturer 1 string
DeviceInfo name 2 string
DeviceInfo model_name 3 string
DeviceInfo unique_device_identifier 4 string
DeviceInfo num_speakers 5 int32
DeviceInfo num_mics 6 int32
DeviceInfo num_filter_slots 7 int32
DeviceInfo system_name 8 string
FIRInfo variant 1 int32
FIRInfo samplerate 2 float
FIRInfo num_fir_taps 3 int32
IIRInfo variant 1 int32
IIRInfo samplerate 2 float
IIRInfo num_biquads 3 int32
FIIRInfo variant 1 int32
FIIRInfo samplerate 2 float
FIIRInfo num_fir_taps 3 int32
FIIRInfo num_biquads 4 int32
OVFIRInfo variant 1 int32
OVFIRInfo samplerate 2 float
OVFIRInfo num_fir_taps_hi 3 int32
OVFIRInfo num_fir_taps_lo 4 int32
OVFIRInfo sub_sampling_factor 5 int32
FIR info 1 FIRInfo
FIR fir_taps 2 float repeated
Biquad a1 1 float
Biquad a2 2 float
Biquad b0 3 float
Biquad b1 4 float
Biquad b2 5 float
IIR info 1 IIRInfo
IIR biquads 2 Biquad repeated
FIIR info 1 FIIRInfo
FIIR fir 2 FIR
FIIR iir 3 IIR
OVFIR info 1 OVFIRInfo
OVFIR fir_hi 2 FIR
OVFIR fir_lo 3 FIR
OVFIR delay_hi 4 int32
OVFIR max_gain 5 float
SlotInfo slot_index 1 int32
SlotInfo name 2 string
SlotInfo filter_type_name 3 string
SlotInfo num_inputs 4 int32
SlotInfo num_outputs 5 int32
SlotInfo max_delay 6 int32
SlotInfo min_gain 7 float
SlotInfo max_gain 8 float
CellInfo filter_type 1 FilterType
CellInfo filter_variants 2 int32 repeated
GainDelay input_idx 1 int32
GainDelay gain_db 2 float
GainDelay delay_ms 3 float
GainInfo min_value 1 double
GainInfo step_size 2 double
GainInfo max_value 3 double
Gain gain 1 double
MicInfo name 1 string
OperationMode gain_enabled 1 bool
OperationMode delay_enabled 2 bool
OperationMode filtering_enabled 3 bool
OperationMode measure_enabled 4 bool
OperationMode streaming_enabled 5 bool
SpeakerInfo name 1 string
SpeakerInfo type 2 SpeakerType
SpeakerInfo group_id 3 int32
SpeakerInfo pos_x 4 float
SpeakerInfo pos_y 5 float
SpeakerInfo pos_z 6 float
SpeakerInfo rot_x 7 float
SpeakerInfo rot_y 8 float
SpeakerInfo rot_z 9 float
SpeakerInfo key_values 10 KeyValuesEntry repeated
SpeakerInfo.KeyValuesEntry key 1 string
SpeakerInfo.KeyValuesEntry value 2 string
MLSInfo variant 1 int32
MLSInfo samplerate 2 float
MLSInfo length 3 int32
MLSInfo num_periods 4 int32
PeriodicSweepInfo variant 1 int32
PeriodicSweepInfo samplerate 2 float
PeriodicSweepInfo start_freq 3 float
PeriodicSweepInfo end_freq 4 float
PeriodicSweepInfo slope_db 5 float
PeriodicSweepInfo length 6 int32
PeriodicSweepInfo num_periods 7 int32
PeriodicSweepInfo silence 8 int32
PinkNoiseInfo variant 1 int32
PinkNoiseInfo samplerate 2 float
PinkNoiseInfo length 3 int32
LogSweepInfo variant 1 int32
LogSweepInfo samplerate 2 float
LogSweepInfo start_freq 3 float
LogSweepInfo end_freq 4 float
LogSweepInfo length 5 int32
LogSweepInfo silence 6 int32
LogSweepInfo num_periods 7 int32
LogSweepInfo fade_out_tail_hz 8 double
Stimulus type 1 StimuliType
Stimulus variant 2 int32
StimuliInfo stimuli 1 Stimulus repeated
StimuliPrepare stimulus 1 Stimulus
StimuliPrepare marker 2 Stimulus
StimuliPrepare silence_length 3 int32
StimuliPrepare speaker_idxs 4 int32 repeated
StimuliStart start_time 1 uint64
StimuliGain index 1 int32
StimuliGain gain 2 double
StreamingInfo samplerate 1 float
StreamingInfo buffer_size 2 int32
StreamingInfo supports_playback 3 bool
StreamingInfo supports_recording 4 bool
AudioBuffer index 1 int32
AudioBuffer samples 2 float repeated
AudioBuffers buffers 1 AudioBuffer repeated
)";

// One parsed line of the table. The label stays empty for a field that is not repeated.
struct FieldRow
{
    std::string message, field, type, label;
    int number = 0;
};

// Splits the table at white space. "FIR fir_taps 2 float repeated" gives message FIR, field
// fir_taps, number 2, type float and label repeated.
std::vector<FieldRow> fieldRows()
{
    std::vector<FieldRow> rows;
    std::istringstream table(fieldTable);
    std::string line;
    while (std::getline(table, line))
    {
        std::istringstream words(line);
        FieldRow row;
        // The raw string opens with a line break, so its first line is empty and is skipped here.
        // A row that lacks a word is dropped as well, and the field count for its message then no
        // longer matches.
        if (words >> row.message >> row.field >> row.number >> row.type)
        {
            // Read outside the condition because it may be missing: the read then fails, the label
            // stays empty and the row is still kept.
            words >> row.label;
            rows.push_back(row);
        }
    }
    return rows;
}

// Gives the type as the table spells it. Message and enum fields have to be caught first, since
// type_name() would only say "message" or "enum" for them; for the rest it gives names such as
// "float".
std::string typeName(const gp::FieldDescriptor& field)
{
    if (field.message_type())
        return field.message_type()->name();
    if (field.enum_type())
        return field.enum_type()->name();
    return field.type_name();
}

TEST(EndpointSchemaFields, EveryFieldHasItsNumberTypeAndLabel)
{
    const auto rows = fieldRows();
    // Counts the table rows for each message. The expected 35 entries follow from the file table:
    // 35 top-level messages, less Void, plus the nested KeyValuesEntry.
    std::map<std::string, int> fieldsPerMessage;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.message + "." + row.field);
        ++fieldsPerMessage[row.message];
        // Nested messages work with the same prefix, because the table writes them with a dot:
        // SpeakerInfo.KeyValuesEntry.
        const auto* message = pool().FindMessageTypeByName("ovi.endpoint." + row.message);
        // Stops the test at the first unknown message or field, before the null pointer is used.
        // The trace above names the row.
        ASSERT_NE(message, nullptr);
        const auto* field = message->FindFieldByName(row.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->number(), row.number);
        EXPECT_EQ(typeName(*field), row.type);
        EXPECT_EQ(field->is_repeated(), row.label == "repeated");
        // Message fields do track presence and are exempt. A scalar marked optional or placed in a
        // oneof would fail here, because a set zero would then be written to the wire.
        EXPECT_FALSE(field->has_presence() && !field->message_type()) << "proto3 scalars carry no presence";
        // Only numbers, booleans and enums can be packed; repeated strings and messages are left
        // out. Proto3 packs by default, so this catches a field that was switched to the unpacked
        // form.
        if (field->is_repeated() && field->is_packable())
        {
            EXPECT_TRUE(field->is_packed());
        }
    }
    // Every message but Void (no fields) is in the table, and the map entry too; none has a
    // field the table does not list.
    EXPECT_EQ(fieldsPerMessage.size(), 35u);
    // The loop above proved that every listed field exists. Equal counts then rule out the reverse
    // case, a schema field without a row. The lookup needs no null check, as each name was found
    // before.
    for (const auto& [name, count] : fieldsPerMessage)
        EXPECT_EQ(pool().FindMessageTypeByName("ovi.endpoint." + name)->field_count(), count) << name;
    // Void has no row and so never enters the map; it has to be checked by itself.
    EXPECT_EQ(pool().FindMessageTypeByName("ovi.endpoint.Void")->field_count(), 0);
    // The flag is set for the entry type of a real map field. An ordinary nested message with the
    // same key and value fields would not have it.
    EXPECT_TRUE(
        pool().FindMessageTypeByName("ovi.endpoint.SpeakerInfo.KeyValuesEntry")->options().map_entry());
}

TEST(EndpointSchemaFields, EnumerationsHaveTheirValues)
{
    // Pairs of name and number in declaration order.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> enums = {
        {"FilterType", {{"FIR_FILTER", 0}, {"IIR_FILTER", 1}, {"FIIR_FILTER", 2}, {"DUAL_RATE_FILTER", 3}}},
        {"StimuliType",
         {{"PERIODIC_SWEEP_STIMULUS", 0},
          {"PINK_NOISE_STIMULUS", 1},
          {"MLS_STIMULUS", 2},
          {"LOG_SWEEP_STIMULUS", 3}}},
        {"SpeakerType",
         {{"UNKNOWN_SPEAKER", 0},
          {"FULLRANGE_SPEAKER", 1},
          {"MIDRANGE_SPEAKER", 2},
          {"WOOFER_SPEAKER", 3},
          {"SUBWOOFER_SPEAKER", 4},
          {"TWEETER_SPEAKER", 5},
          {"DOLBY_ATMOS_SPEAKER", 101}}},
    };
    for (const auto& [name, values] : enums)
    {
        const auto* descriptor = pool().FindEnumTypeByName("ovi.endpoint." + name);
        ASSERT_NE(descriptor, nullptr) << name;
        // An ASSERT because the loop indexes the expected values by the descriptor's count, and a
        // longer enum would read past their end.
        ASSERT_EQ(descriptor->value_count(), static_cast<int>(values.size())) << name;
        for (int i = 0; i < descriptor->value_count(); ++i)
        {
            // Name and number are both compared, since the position does not give the number:
            // DOLBY_ATMOS_SPEAKER is at index 6 but has number 101.
            EXPECT_EQ(descriptor->value(i)->name(), values[i].first);
            EXPECT_EQ(descriptor->value(i)->number(), values[i].second);
        }
    }
}

TEST(EndpointService, DeclaresTheFortyThreeCallsInOrder)
{
    // Call, request, response, client streaming, server streaming.
    const char* const calls = R"(
GetDeviceInfo Void DeviceInfo 0 0
GetMicInfo Index MicInfo 0 0
GetMicFilter Index FIR 0 0
GetSpeakerInfo Index SpeakerInfo 0 0
GetSpeakerFilter Index FIR 0 0
GetStimuliInfo Void StimuliInfo 0 0
GetPeriodicSweepInfo Variant PeriodicSweepInfo 0 0
GetPinkNoiseInfo Variant PinkNoiseInfo 0 0
GetMLSInfo Variant MLSInfo 0 0
GetLogSweepInfo Variant LogSweepInfo 0 0
GetSlotInfo Index SlotInfo 0 0
GetCellInfo CellIndex CellInfo 0 0
GetFIRInfo Variant FIRInfo 0 0
GetIIRInfo Variant IIRInfo 0 0
GetFIIRInfo Variant FIIRInfo 0 0
GetOVFIRInfo Variant OVFIRInfo 0 0
GetSpeakerGainInfo Void GainInfo 0 0
GetMicGainInfo Void GainInfo 0 0
GetStimuliGainInfo Void GainInfo 0 0
GetSpeakerGain Void Gain 0 0
GetMicGain Void Gain 0 0
GetStimuliGain Index StimuliGain 0 0
SetSpeakerGain Gain Void 0 0
SetMicGain Gain Void 0 0
SetStimuliGain StimuliGain Void 0 0
GetOperationMode Void OperationMode 0 0
SetOperationMode OperationMode Void 0 0
PrepareStimuli StimuliPrepare Void 0 0
StartStimuli StimuliStart Void 0 0
StopStimuli Void Void 0 0
GetStimuliProgress Void Progress 0 0
GetStreamingInfo Void StreamingInfo 0 0
StartStreaming AudioBuffers AudioBuffers 1 1
GetActiveSlot Void Index 0 0
SetActiveSlot Index Void 0 0
BeginFilterTransfer SlotInfo Void 0 0
SetTransferCell CellIndex Void 0 0
SetCellFIR FIR Void 0 0
SetCellFIIR FIIR Void 0 0
SetCellOVFIR OVFIR Void 0 0
SetCellIIR IIR Void 0 0
SetInputGainDelay GainDelay Void 0 0
EndFilterTransfer Index Progress 0 1
)";
    const auto* service = pool().FindServiceByName("ovi.endpoint.EndpointDevice");
    // Every check below goes through this pointer, so a missing service has to end the test here.
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->file()->name(), "endpoint.proto");
    std::istringstream table(calls);
    std::string name, request, response;
    // The stream reads these from the digits 0 and 1. EndFilterTransfer with 0 1 streams from the
    // device only, StartStreaming with 1 1 in both directions.
    bool clientStreaming = false, serverStreaming = false;
    int index = 0;
    // White space separates the words, so the leading line break does no harm. A broken row ends
    // the loop early, and the final count then shows it.
    while (table >> name >> request >> response >> clientStreaming >> serverStreaming)
    {
        SCOPED_TRACE(name);
        // Guards the access by index in the next statement when the table has more rows than the
        // service has methods.
        ASSERT_LT(index, service->method_count());
        const auto* method = service->method(index++);
        // Table row and method are matched by position and not looked up by name, so two swapped
        // declarations fail here.
        EXPECT_EQ(method->name(), name);
        EXPECT_EQ(method->input_type()->name(), request);
        EXPECT_EQ(method->output_type()->name(), response);
        EXPECT_EQ(method->client_streaming(), clientStreaming);
        EXPECT_EQ(method->server_streaming(), serverStreaming);
        // An empty serialisation means that no option is set on the method.
        EXPECT_EQ(method->options().SerializeAsString(), "");
    }
    // Both counts are needed: the first shows that the whole table was read, the second that the
    // service has no further methods after the last row.
    EXPECT_EQ(index, 43);
    EXPECT_EQ(service->method_count(), 43);
}

} // namespace
