/*
 * Builds, loads, checks and adjusts the description of the simulated device. The built-in device
 * is assembled in code; a loaded file is parsed into an empty message, takes the sections it lacks
 * from the built-in device, and is then checked as a whole. The two adjusting functions change a
 * finished configuration in place, one for the kind of filter cell and one for the sweep timing.
 * Variant numbers tie the parts together: the stimulus catalogue and the cell name variants, and
 * the parameter lists must describe them. Problems are reported as exceptions.
 */
#include "device_config.h"

#include <cmath>
#include <fstream>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>
#include <sstream>
#include <stdexcept>

namespace velumo::endpoint_sim
{
namespace
{

/** Keeps the parser's complaints for the exception instead of printing them. */
class CollectErrors final : public google::protobuf::io::ErrorCollector
{
public:
    void AddError(int line, int column, const std::string& message) override
    {
        text += "\n  line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1) + ": " +
                message;
    }
    std::string text;
};

// Adds the speaker's description only. The count in device_info is set separately and must be kept
// equal, or checkDeviceConfig rejects the configuration. Speakers share one y position and differ
// in x.
void addSpeaker(DeviceConfig& config, const std::string& name, ovi::endpoint::SpeakerType type, float x)
{
    auto& speaker = *config.add_speakers();
    speaker.set_name(name);
    speaker.set_type(type);
    speaker.set_pos_x(x);
    speaker.set_pos_y(2.5f);
}

void setRange(ovi::endpoint::GainInfo& range, double min, double step, double max)
{
    range.set_min_value(min);
    range.set_step_size(step);
    range.set_max_value(max);
}

// A variant is an identifier, not an index, so the list is searched for it; an empty list gives
// false. The template serves the sweep, noise and filter lists, which have no common base with a
// variant() accessor.
template <class Info> bool hasVariant(const google::protobuf::RepeatedPtrField<Info>& variants, int variant)
{
    for (const auto& info : variants)
        if (info.variant() == variant)
            return true;
    return false;
}

} // namespace

// Stops at the first problem, in the order speaker count, stimulus catalogue, cell filters.
void checkDeviceConfig(const DeviceConfig& config)
{
    using namespace ovi::endpoint;
    if (config.device_info().num_speakers() != config.speakers_size())
        throw std::runtime_error("device_info.num_speakers is " +
                                 std::to_string(config.device_info().num_speakers()) + " but " +
                                 std::to_string(config.speakers_size()) + " speakers are described");
    // The check runs from the catalogue to the parameters only: a sweep or noise that is described
    // but not listed in the catalogue passes.
    for (const auto& stimulus : config.stimuli().stimuli())
    {
        if (stimulus.type() == LOG_SWEEP_STIMULUS && !hasVariant(config.log_sweeps(), stimulus.variant()))
            throw std::runtime_error("the stimulus catalogue lists log sweep variant " +
                                     std::to_string(stimulus.variant()) +
                                     " but log_sweeps has no such variant");
        if (stimulus.type() == PINK_NOISE_STIMULUS && !hasVariant(config.pink_noises(), stimulus.variant()))
            throw std::runtime_error("the stimulus catalogue lists pink noise variant " +
                                     std::to_string(stimulus.variant()) +
                                     " but pink_noises has no such variant");
    }
    // Variants are looked up in the list that belongs to the cell's filter type. The built-in
    // device also describes FIIR variants, which stay unchecked while its cell is dual-rate.
    for (const int variant : config.cell().filter_variants())
    {
        if (config.cell().filter_type() == FIIR_FILTER && !hasVariant(config.fiir_variants(), variant))
            throw std::runtime_error("the cell lists FIIR variant " + std::to_string(variant) +
                                     " but fiir_variants has no such variant");
        // The lookup above has found at least one entry; this loop goes through the complete list,
        // so a second entry with the same number has its biquads checked too.
        if (config.cell().filter_type() == FIIR_FILTER)
            for (const auto& info : config.fiir_variants())
                if (info.variant() == variant &&
                    (info.num_biquads() < 1 || info.num_biquads() > maxFiirSections))
                    throw std::runtime_error("FIIR variant " + std::to_string(variant) + " has " +
                                             std::to_string(info.num_biquads()) +
                                             " biquads; a cell takes 1 to " +
                                             std::to_string(maxFiirSections));
        if (config.cell().filter_type() == DUAL_RATE_FILTER && !hasVariant(config.ovfir_variants(), variant))
            throw std::runtime_error("the cell lists dual-rate variant " + std::to_string(variant) +
                                     " but ovfir_variants has no such variant");
    }
}

DeviceConfig defaultDeviceConfig()
{
    using namespace ovi::endpoint;
    DeviceConfig config;
    auto& info = *config.mutable_device_info();
    info.set_manufacturer("Halvex");
    info.set_name("Endpoint Simulator");
    info.set_model_name("OVI-SIM-2");
    info.set_unique_device_identifier("SIM-0001");
    // Must equal the number of addSpeaker calls below.
    info.set_num_speakers(3);
    info.set_num_mics(0);
    info.set_num_filter_slots(2);
    info.set_system_name("simulated");

    addSpeaker(config, "Left", FULLRANGE_SPEAKER, -1.2f);
    addSpeaker(config, "Right", FULLRANGE_SPEAKER, 1.2f);
    addSpeaker(config, "Sub", SUBWOOFER_SPEAKER, 0.0f);

    setRange(*config.mutable_speaker_gain_range(), -80.0, 0.5, 0.0);
    setRange(*config.mutable_mic_gain_range(), 0.0, 1.0, 40.0);
    setRange(*config.mutable_stimuli_gain_range(), -60.0, 0.5, 0.0);

    // Sweeps and noises share one run of numbers: 44.1 kHz gets sweep 0 and noise 1, 48 kHz gets
    // sweep 2 and noise 3.
    int variant = 0;
    for (const float rate : {44100.0f, 48000.0f})
    {
        auto& sweep = *config.add_log_sweeps();
        sweep.set_variant(variant);
        sweep.set_samplerate(rate);
        sweep.set_start_freq(20.0f);
        sweep.set_end_freq(20000.0f);
        // A fixed number of samples, so the duration depends on the rate: about 5.94 s at 44.1 kHz
        // and 5.46 s at 48 kHz.
        sweep.set_length(262144);
        // As many samples as the rate, which is one second of silence.
        sweep.set_silence(static_cast<int>(rate));
        sweep.set_num_periods(1);
        sweep.set_fade_out_tail_hz(1000.0);
        // The catalogue entry repeats the type and variant of the parameters above, the pair by
        // which checkDeviceConfig matches them.
        auto& sweepEntry = *config.mutable_stimuli()->add_stimuli();
        sweepEntry.set_type(LOG_SWEEP_STIMULUS);
        sweepEntry.set_variant(variant);

        auto& noise = *config.add_pink_noises();
        noise.set_variant(variant + 1);
        noise.set_samplerate(rate);
        // Ten seconds: 441000 samples at 44.1 kHz and 480000 at 48 kHz.
        noise.set_length(static_cast<int>(rate) * 10);
        auto& noiseEntry = *config.mutable_stimuli()->add_stimuli();
        noiseEntry.set_type(PINK_NOISE_STIMULUS);
        noiseEntry.set_variant(variant + 1);
        variant += 2;
    }

    // The cell starts as dual-rate, but the loop describes both kinds of filter under the same
    // variant numbers, so useFiirCells can switch over without adding entries.
    config.mutable_cell()->set_filter_type(DUAL_RATE_FILTER);
    int filterVariant = 0;
    for (const float rate : {44100.0f, 48000.0f})
    {
        config.mutable_cell()->add_filter_variants(filterVariant);
        auto& ovfir = *config.add_ovfir_variants();
        ovfir.set_variant(filterVariant);
        ovfir.set_samplerate(rate);
        ovfir.set_num_fir_taps_hi(512);
        ovfir.set_num_fir_taps_lo(256);
        ovfir.set_sub_sampling_factor(16);
        auto& fiir = *config.add_fiir_variants();
        fiir.set_variant(filterVariant);
        fiir.set_samplerate(rate);
        // The integer division drops the fraction: 44100 / 48 gives 918 taps and 48000 / 48 gives
        // 1000.
        fiir.set_num_fir_taps(static_cast<int>(rate) / 48);
        fiir.set_num_biquads(30);
        ++filterVariant;
    }

    auto& streaming = *config.mutable_streaming_info();
    streaming.set_samplerate(48000.0f);
    streaming.set_buffer_size(512);
    streaming.set_supports_playback(true);
    streaming.set_supports_recording(false);

    // With four steps the simulator's EndFilterTransfer reports 0.25, 0.5, 0.75 and 1.
    config.set_transfer_progress_steps(4);
    return config;
}

// An empty file is valid text format and yields the default device, since every section is then
// filled in.
DeviceConfig loadDeviceConfig(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read device configuration " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    DeviceConfig config;
    CollectErrors errors;
    google::protobuf::TextFormat::Parser parser;
    // Has to be set before parsing, so that the messages end up in the exception text.
    parser.RecordErrorsTo(&errors);
    if (!parser.ParseFromString(text.str(), &config))
        throw std::runtime_error("device configuration " + file.string() + " is not valid:" + errors.text);
    const DeviceConfig defaults = defaultDeviceConfig();
    // Whole sections the file leaves out come from the default device.
    const auto* descriptor = DeviceConfig::descriptor();
    const auto* reflection = DeviceConfig::GetReflection();
    // Filling works on whole top-level fields, and a section given in part is not completed. A
    // file with only device_info and num_speakers 2 still receives the three default speakers, and
    // the check below then rejects it.
    for (int i = 0; i < descriptor->field_count(); ++i)
    {
        const auto* field = descriptor->field(i);
        // Reflection has separate queries for the two kinds: a repeated field counts as present
        // when it has elements, and HasField may not be called on it.
        const bool present = field->is_repeated() ? reflection->FieldSize(config, field) > 0
                                                  : reflection->HasField(config, field);
        if (present)
            continue;
        if (field->is_repeated())
        {
            for (int k = 0; k < reflection->FieldSize(defaults, field); ++k)
                reflection->AddMessage(&config, field)
                    ->CopyFrom(reflection->GetRepeatedMessage(defaults, field, k));
        }
        else if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE)
        {
            reflection->MutableMessage(&config, field)->CopyFrom(reflection->GetMessage(defaults, field));
        }
        else
        {
            // Reached by single fields that are not messages, and taken to be int32. Reflection
            // aborts on a type mismatch, so a top-level field of another scalar type needs its own
            // branch.
            reflection->SetInt32(&config, field, reflection->GetInt32(defaults, field));
        }
    }
    // Checked after filling, because file and default sections may contradict each other; the
    // message is wrapped to name the file.
    try
    {
        checkDeviceConfig(config);
    }
    catch (const std::runtime_error& error)
    {
        throw std::runtime_error("device configuration " + file.string() +
                                 " is not consistent: " + error.what());
    }
    return config;
}

void useFiirCells(DeviceConfig& config, int sections)
{
    // Tested before the first change, so a refused count leaves the configuration as it was.
    if (sections < 1 || sections > maxFiirSections)
        throw std::invalid_argument("a FIIR cell takes 1 to " + std::to_string(maxFiirSections) + " biquads");
    auto& cell = *config.mutable_cell();
    cell.set_filter_type(ovi::endpoint::FIIR_FILTER);
    // Drops the numbers of the previous filter type before the FIIR ones are added. On the default
    // device the cell ends up with variants 0 and 1 again, now meaning FIIR entries.
    cell.clear_filter_variants();
    for (auto& fiir : *config.mutable_fiir_variants())
    {
        fiir.set_num_biquads(sections);
        cell.add_filter_variants(fiir.variant());
    }
    checkDeviceConfig(config);
}

// Seconds are converted at each sweep's own rate: 0.5 s becomes 22050 samples at 44.1 kHz and
// 24000 at 48 kHz. Zero is accepted for the silence but not for the sweep.
void setSweepTiming(DeviceConfig& config, double sweepSeconds, double silenceSeconds)
{
    for (auto& sweep : *config.mutable_log_sweeps())
    {
        const double rate = sweep.samplerate();
        if (sweepSeconds >= 0.0)
        {
            // Rounding comes before the test, so 0.00001 s at 48 kHz is 0.48 samples, becomes 0
            // and is refused.
            const auto samples = std::lround(sweepSeconds * rate);
            if (samples < 1)
                throw std::invalid_argument("a sweep of " + std::to_string(sweepSeconds) + " s is too short");
            sweep.set_length(static_cast<int>(samples));
        }
        if (silenceSeconds >= 0.0)
            sweep.set_silence(static_cast<int>(std::lround(silenceSeconds * rate)));
    }
}

} // namespace velumo::endpoint_sim
