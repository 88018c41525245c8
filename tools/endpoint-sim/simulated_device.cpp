/*
 * Answers device calls by checking requests against a fixed configuration and reading or changing
 * one state struct under a mutex. Playback needs PrepareStimuli before StartStimuli, which hands
 * the sink the stimulus parameters with the gains of that moment; progress then comes from the
 * clock, not from the sink. A filter transfer runs from BeginFilterTransfer through
 * SetTransferCell and the filter messages to checkEndFilterTransfer and commitFilterTransfer. The
 * set grows apart from the slots, so a slot keeps its old filters until the commit.
 */
#include "simulated_device.h"

#include "received_record.h"

#include "FilterDataDump.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

namespace velumo::endpoint_sim
{
namespace ep = ovi::endpoint;
using grpc::Status;
using grpc::StatusCode;

namespace
{

Status invalid(const std::string& text)
{
    return Status(StatusCode::INVALID_ARGUMENT, text);
}

// For requests that are well formed but come at the wrong time or ask for something this device
// lacks, such as starting with nothing prepared; bad values go through invalid() or outOfRange().
Status refused(const std::string& text)
{
    return Status(StatusCode::FAILED_PRECONDITION, text);
}

Status outOfRange(const std::string& what, int index)
{
    return Status(StatusCode::OUT_OF_RANGE, "no " + what + " " + std::to_string(index));
}

/** The parameters of a variant, looked up by the variant number they carry. */
template <class Info>
const Info* findVariant(const google::protobuf::RepeatedPtrField<Info>& variants, int variant)
{
    // The search goes by the number inside the entry, not by its place in the list, so variants
    // may be numbered with gaps. With duplicates the first one wins.
    const auto found = std::find_if(variants.begin(), variants.end(),
                                    [variant](const Info& info) { return info.variant() == variant; });
    // The pointer refers into the list passed in, so it stays valid only as long as that list is
    // unchanged; here the lists belong to the const config_.
    return found == variants.end() ? nullptr : &*found;
}

template <class Info>
Status replyVariant(const google::protobuf::RepeatedPtrField<Info>& variants, int variant, Info& reply)
{
    const Info* info = findVariant(variants, variant);
    // reply stays untouched when the variant is unknown.
    if (!info)
        return invalid("no variant " + std::to_string(variant));
    reply = *info;
    return Status::OK;
}

double clampToRange(double value, const ep::GainInfo& range)
{
    // std::clamp is undefined when the upper bound lies below the lower one, so the upper bound is
    // raised to the minimum first. A range of -60 to 0 turns 6 into 0; a reversed range of 0 to
    // -10 turns everything into 0.
    return std::clamp(value, range.min_value(), std::max(range.min_value(), range.max_value()));
}

bool inCatalogue(const ep::StimuliInfo& catalogue, const ep::Stimulus& stimulus)
{
    // Type and variant must match together, because sweeps and noises are numbered in separate
    // lists: sweep 1 in the catalogue does not admit noise 1.
    return std::any_of(catalogue.stimuli().begin(), catalogue.stimuli().end(),
                       [&](const ep::Stimulus& entry)
                       { return entry.type() == stimulus.type() && entry.variant() == stimulus.variant(); });
}

/** "stimulus LOG_SWEEP_STIMULUS at 48000 Hz on outputs 2, 0": the kind, the rate and the distinct
    speakers in the order of the request (0-based, as on the wire). */
std::string stimulusLine(const StimulusPlayback& playback)
{
    const auto [type, rate] = std::visit(
        [](const auto& info)
        {
            using Info = std::decay_t<decltype(info)>;
            // Whatever is not a LogSweepInfo is named pink noise, so a further alternative in the
            // variant would need its own case here.
            return std::pair{std::is_same_v<Info, ep::LogSweepInfo> ? ep::LOG_SWEEP_STIMULUS
                                                                    : ep::PINK_NOISE_STIMULUS,
                             info.samplerate()};
        },
        playback.parameters);
    std::vector<int> outputs;
    // A speaker requested twice is listed once, at its first place: 2, 0, 2 becomes 2, 0. The
    // playback itself keeps the repeat.
    for (const int speaker : playback.speakers)
        if (std::find(outputs.begin(), outputs.end(), speaker) == outputs.end())
            outputs.push_back(speaker);
    std::ostringstream line;
    // The plural also covers the empty list: one speaker gives "output 2", none gives "outputs
    // (none)".
    line << "stimulus " << ep::StimuliType_Name(type) << " at " << std::lround(rate) << " Hz on output"
         << (outputs.size() == 1 ? "" : "s");
    if (outputs.empty())
        line << " (none)";
    for (std::size_t i = 0; i < outputs.size(); ++i)
        line << (i == 0 ? " " : ", ") << outputs[i];
    return line.str();
}

} // namespace

// A null sink is replaced by a NullStimulusSink, so StartStimuli and StopStimuli can call sink_
// without a check. The body must read config_, since the config parameter has been moved from.
SimulatedDevice::SimulatedDevice(DeviceConfig config, std::shared_ptr<StimulusSink> sink, EventLog eventLog)
    : config_(std::move(config)), sink_(sink ? std::move(sink) : std::make_shared<NullStimulusSink>()),
      eventLog_(std::move(eventLog))
{
    // Gains start at 0 dB or at the nearest value the range allows: a range of -60 to -10 starts
    // at -10.
    state_.speakerGain = clampToRange(0.0, config_.speaker_gain_range());
    // One entry per configured speaker. The size never changes afterwards, so an index checked
    // against speakerCount() is also valid in this vector.
    state_.stimuliGains.assign(static_cast<std::size_t>(speakerCount()),
                               clampToRange(0.0, config_.stimuli_gain_range()));
    state_.operationMode.set_gain_enabled(true);
    state_.operationMode.set_delay_enabled(true);
    state_.operationMode.set_filtering_enabled(true);
}

DeviceState SimulatedDevice::state() const
{
    // The copy is made while the lock is held, so a caller sees one consistent moment and can
    // examine it without blocking the device.
    std::lock_guard lock(mutex_);
    return state_;
}

Status SimulatedDevice::GetDeviceInfo(const ep::Void&, ep::DeviceInfo& reply) const
{
    // config_ is const, so this and the other calls that read nothing but the configuration need
    // no lock.
    reply = config_.device_info();
    return Status::OK;
}

Status SimulatedDevice::GetSpeakerInfo(const ep::Index& request, ep::SpeakerInfo& reply) const
{
    if (request.i() < 0 || request.i() >= speakerCount())
        return outOfRange("speaker", request.i());
    reply = config_.speakers(request.i());
    return Status::OK;
}

Status SimulatedDevice::GetSpeakerGainInfo(const ep::Void&, ep::GainInfo& reply) const
{
    reply = config_.speaker_gain_range();
    return Status::OK;
}

Status SimulatedDevice::GetMicGainInfo(const ep::Void&, ep::GainInfo& reply) const
{
    if (config_.device_info().num_mics() <= 0)
        return refused("device has no microphone");
    reply = config_.mic_gain_range();
    return Status::OK;
}

Status SimulatedDevice::GetStimuliGainInfo(const ep::Void&, ep::GainInfo& reply) const
{
    reply = config_.stimuli_gain_range();
    return Status::OK;
}

Status SimulatedDevice::GetStimuliInfo(const ep::Void&, ep::StimuliInfo& reply) const
{
    reply = config_.stimuli();
    return Status::OK;
}

Status SimulatedDevice::GetPinkNoiseInfo(const ep::Variant& request, ep::PinkNoiseInfo& reply) const
{
    return replyVariant(config_.pink_noises(), request.v(), reply);
}

Status SimulatedDevice::GetLogSweepInfo(const ep::Variant& request, ep::LogSweepInfo& reply) const
{
    return replyVariant(config_.log_sweeps(), request.v(), reply);
}

Status SimulatedDevice::GetStreamingInfo(const ep::Void&, ep::StreamingInfo& reply) const
{
    reply = config_.streaming_info();
    return Status::OK;
}

Status SimulatedDevice::GetCellInfo(const ep::CellIndex& request, ep::CellInfo& reply) const
{
    // Both indices are checked against the speaker count, as the device has at most as many inputs
    // as speakers. The reply is the same for each cell, because the configuration holds a single
    // cell description.
    if (request.input_idx() < 0 || request.input_idx() >= speakerCount() || request.output_idx() < 0 ||
        request.output_idx() >= speakerCount())
        return Status(StatusCode::OUT_OF_RANGE, "no such cell");
    reply = config_.cell();
    return Status::OK;
}

Status SimulatedDevice::GetFIIRInfo(const ep::Variant& request, ep::FIIRInfo& reply) const
{
    return replyVariant(config_.fiir_variants(), request.v(), reply);
}

Status SimulatedDevice::GetOVFIRInfo(const ep::Variant& request, ep::OVFIRInfo& reply) const
{
    return replyVariant(config_.ovfir_variants(), request.v(), reply);
}

Status SimulatedDevice::GetSpeakerGain(const ep::Void&, ep::Gain& reply) const
{
    std::lock_guard lock(mutex_);
    reply.set_gain(state_.speakerGain);
    return Status::OK;
}

Status SimulatedDevice::SetSpeakerGain(const ep::Gain& request, ep::Void&)
{
    std::lock_guard lock(mutex_);
    // A value outside the range is limited, not rejected, and the caller still gets OK;
    // GetSpeakerGain shows what was really set. A stimulus already started keeps the gain it was
    // given.
    state_.speakerGain = clampToRange(request.gain(), config_.speaker_gain_range());
    return Status::OK;
}

Status SimulatedDevice::GetStimuliGain(const ep::Index& request, ep::StimuliGain& reply) const
{
    if (request.i() < 0 || request.i() >= speakerCount())
        return outOfRange("speaker", request.i());
    std::lock_guard lock(mutex_);
    reply.set_index(request.i());
    reply.set_gain(state_.stimuliGains[static_cast<std::size_t>(request.i())]);
    return Status::OK;
}

Status SimulatedDevice::SetStimuliGain(const ep::StimuliGain& request, ep::Void&)
{
    if (request.index() < 0 || request.index() >= speakerCount())
        return outOfRange("speaker", request.index());
    std::lock_guard lock(mutex_);
    state_.stimuliGains[static_cast<std::size_t>(request.index())] =
        clampToRange(request.gain(), config_.stimuli_gain_range());
    return Status::OK;
}

Status SimulatedDevice::GetOperationMode(const ep::Void&, ep::OperationMode& reply) const
{
    std::lock_guard lock(mutex_);
    reply = state_.operationMode;
    return Status::OK;
}

Status SimulatedDevice::SetOperationMode(const ep::OperationMode& request, ep::Void&)
{
    std::lock_guard lock(mutex_);
    // The request replaces the whole mode instead of being merged into it, so a host that wants to
    // change one switch has to send the others along.
    state_.operationMode = request;
    return Status::OK;
}

Status SimulatedDevice::PrepareStimuli(const ep::StimuliPrepare& request, ep::Void&)
{
    const auto& stimulus = request.stimulus();
    // Only these two types have parameters to play from. StartStimuli relies on this check when it
    // treats whatever is not a sweep as pink noise.
    if (stimulus.type() != ep::LOG_SWEEP_STIMULUS && stimulus.type() != ep::PINK_NOISE_STIMULUS)
        return invalid("stimulus type " + std::to_string(stimulus.type()) + " cannot be played");
    if (!inCatalogue(config_.stimuli(), stimulus))
        return invalid("stimulus variant " + std::to_string(stimulus.variant()) + " is not in the catalogue");
    // Checked before anything is stored: a bad index leaves the earlier preparation in place, and
    // StartStimuli can later index stimuliGains without checking. An empty speaker list is
    // accepted.
    for (const int speaker : request.speaker_idxs())
        if (speaker < 0 || speaker >= speakerCount())
            return outOfRange("speaker", speaker);
    std::lock_guard lock(mutex_);
    state_.preparedStimulus = request;
    return Status::OK;
}

// Gives the time one speaker sounds, or 0 when the parameters or a positive sample rate are
// missing, which GetStimuliProgress then reports as finished at once.
double SimulatedDevice::stimulusSeconds(const ep::Stimulus& stimulus) const
{
    if (stimulus.type() == ep::LOG_SWEEP_STIMULUS)
    {
        const auto* sweep = findVariant(config_.log_sweeps(), stimulus.variant());
        if (!sweep || sweep->samplerate() <= 0.0f)
            return 0.0;
        // The silence follows each period, so it is multiplied too: (48000 + 24000) samples, 2
        // periods at 48000 Hz give 3 s. A period count of 0 counts as one, as in renderSweep.
        return double(sweep->length() + sweep->silence()) * std::max(1, sweep->num_periods()) /
               sweep->samplerate();
    }
    const auto* noise = findVariant(config_.pink_noises(), stimulus.variant());
    if (!noise || noise->samplerate() <= 0.0f)
        return 0.0;
    return double(noise->length()) / noise->samplerate();
}

Status SimulatedDevice::StartStimuli(const ep::StimuliStart&, ep::Void&)
{
    std::lock_guard lock(mutex_);
    if (!state_.preparedStimulus)
        return refused("no stimulus prepared");
    // A reference into state_, valid because the lock is held to the end. The preparation is not
    // used up, so the same stimulus can be started again without another PrepareStimuli.
    const auto& prepared = *state_.preparedStimulus;
    StimulusPlayback playback;
    // A catalogue entry without its parameters (a configuration that was never checked) is refused.
    if (prepared.stimulus().type() == ep::LOG_SWEEP_STIMULUS)
    {
        const auto* sweep = findVariant(config_.log_sweeps(), prepared.stimulus().variant());
        if (!sweep)
            return refused("log sweep variant " + std::to_string(prepared.stimulus().variant()) +
                           " has no parameters");
        playback.parameters = *sweep;
    }
    else
    {
        const auto* noise = findVariant(config_.pink_noises(), prepared.stimulus().variant());
        if (!noise)
            return refused("pink noise variant " + std::to_string(prepared.stimulus().variant()) +
                           " has no parameters");
        playback.parameters = *noise;
    }
    for (const int speaker : prepared.speaker_idxs())
    {
        playback.speakers.push_back(speaker);
        // The gains are copied at the start, so a later SetStimuliGain takes effect with the next
        // start only. The two vectors run in parallel: entry i of one belongs to entry i of the
        // other.
        playback.speakerGainsDb.push_back(state_.stimuliGains[static_cast<std::size_t>(speaker)]);
    }
    playback.masterGainDb = state_.speakerGain;
    // The speakers sound in turn.
    stimulusDuration_ = stimulusSeconds(prepared.stimulus()) * std::max(1, prepared.speaker_idxs_size());
    stimulusStart_ = std::chrono::steady_clock::now();
    state_.stimulusPlaying = true;
    // The sink is called with the device's lock held, so it must not call back into the device:
    // the mutex is not recursive and would deadlock.
    sink_->play(playback);
    logEvent(stimulusLine(playback));
    return Status::OK;
}

Status SimulatedDevice::StopStimuli(const ep::Void&, ep::Void&)
{
    std::lock_guard lock(mutex_);
    // Stopping is accepted when nothing plays; the prepared stimulus is kept and can be started
    // again.
    state_.stimulusPlaying = false;
    sink_->stop();
    return Status::OK;
}

Status SimulatedDevice::GetStimuliProgress(const ep::Void&, ep::Progress& reply)
{
    std::lock_guard lock(mutex_);
    double progress = 1.0;
    // Without a running stimulus, or with a duration of 0, progress stays at 1.0, so a device that
    // has never played also reports itself finished. The test on the duration also avoids a
    // division by zero.
    if (state_.stimulusPlaying && stimulusDuration_ > 0.0)
    {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - stimulusStart_;
        // The steady clock does not jump when the system time is set. After 1.5 s of a 6 s
        // stimulus this gives 0.25; later values are held at 1.0.
        progress = std::min(1.0, elapsed.count() / stimulusDuration_);
    }
    // No timer ends a stimulus: the playing flag falls here, when a host asks after the time is
    // up, or in StopStimuli. That is why this getter is not const.
    if (progress >= 1.0)
        state_.stimulusPlaying = false;
    reply.set_progress(static_cast<float>(progress));
    reply.set_message(state_.stimulusPlaying ? "playing" : "idle");
    return Status::OK;
}

Status SimulatedDevice::GetActiveSlot(const ep::Void&, ep::Index& reply) const
{
    std::lock_guard lock(mutex_);
    reply.set_i(state_.activeSlot);
    return Status::OK;
}

Status SimulatedDevice::SetActiveSlot(const ep::Index& request, ep::Void&)
{
    if (request.i() < 0 || request.i() >= config_.device_info().num_filter_slots())
        return outOfRange("filter slot", request.i());
    std::lock_guard lock(mutex_);
    // The slot need not hold a filter set: a slot that is empty or was cleared can be active as
    // well.
    state_.activeSlot = request.i();
    return Status::OK;
}

Status SimulatedDevice::BeginFilterTransfer(const ep::SlotInfo& request, ep::Void&)
{
    if (request.slot_index() < 0 || request.slot_index() >= config_.device_info().num_filter_slots())
        return outOfRange("filter slot", request.slot_index());
    // Inputs may be fewer than the speakers but not more. Since this holds for each transfer, the
    // cell (i, i) that SetInputGainDelay uses lies within the outputs too.
    if (request.num_inputs() < 0 || request.num_inputs() > speakerCount())
        return invalid("the device has " + std::to_string(speakerCount()) + " inputs");
    std::lock_guard lock(mutex_);
    // A transfer left open by a host that gave up is dropped: the new one starts afresh.
    state_.transfer = FilterTransfer{};
    state_.transfer->set.slotInfo = request;
    // The count starts again with each transfer, so dropAfterFilterData counts within one transfer
    // and not across several.
    filterMessagesInTransfer_ = 0;
    logEvent("filter set '" + request.name() + "' with " + std::to_string(request.num_inputs()) +
             " channels into slot " + std::to_string(request.slot_index()));
    return Status::OK;
}

Status SimulatedDevice::SetTransferCell(const ep::CellIndex& request, ep::Void&)
{
    std::lock_guard lock(mutex_);
    if (!state_.transfer)
        return refused("no filter transfer open");
    const int inputs = state_.transfer->set.slotInfo.num_inputs();
    // The inputs are limited by what this transfer announced, the outputs by the device: with 2
    // inputs on 8 speakers, cell (1, 7) is valid and cell (2, 0) is not.
    if (request.input_idx() < 0 || request.input_idx() >= inputs || request.output_idx() < 0 ||
        request.output_idx() >= speakerCount())
        return Status(StatusCode::OUT_OF_RANGE, "no such cell in this transfer");
    state_.transfer->currentCell = CellKey{request.input_idx(), request.output_idx()};
    // The subscript creates the cell if it is new and keeps its contents if it was selected
    // before. A cell that gets no filters therefore still counts at the commit, and the set is no
    // longer empty.
    state_.transfer->set.cells[*state_.transfer->currentCell];
    return Status::OK;
}

// Takes no lock itself: the caller must already hold mutex_, which cannot be locked twice.
Status SimulatedDevice::requireCellSelected() const
{
    if (!state_.transfer)
        return refused("no filter transfer open");
    if (!state_.transfer->currentCell)
        return refused("no transfer cell selected");
    return Status::OK;
}

Status SimulatedDevice::SetInputGainDelay(const ep::GainDelay& request, ep::Void&)
{
    std::lock_guard lock(mutex_);
    if (!state_.transfer)
        return refused("no filter transfer open");
    if (request.input_idx() < 0 || request.input_idx() >= state_.transfer->set.slotInfo.num_inputs())
        return outOfRange("input", request.input_idx());
    auto& cells = state_.transfer->set.cells;
    // The gain and delay of an input are kept in its diagonal cell: input 3 goes to cell (3, 3).
    // No cell has to be selected, the selected one stays selected, and a second message for the
    // same input replaces the first.
    cells[CellKey{request.input_idx(), request.input_idx()}].gainDelay = request;
    return Status::OK;
}

Status SimulatedDevice::SetCellFIIR(const ep::FIIR& request, ep::Void&)
{
    std::lock_guard lock(mutex_);
    if (auto status = requireCellSelected(); !status.ok())
        return status;
    if (config_.cell().filter_type() != ep::FIIR_FILTER)
        return invalid("cell does not take FIIR filters");
    const auto* info = findVariant(config_.fiir_variants(), request.info().variant());
    if (!info)
        return invalid("no FIIR variant " + std::to_string(request.info().variant()));
    // The variant's sizes are upper limits, so a shorter filter is accepted; SetCellOVFIR in
    // contrast wants the exact tap counts.
    if (request.fir().fir_taps_size() > info->num_fir_taps() ||
        request.iir().biquads_size() > info->num_biquads())
        return invalid("FIIR filter larger than the variant takes");
    // Filters are appended, so several messages for one cell add up in the order they arrive.
    // Rejected messages return earlier and are not counted by filterMessageArrived.
    state_.transfer->set.cells[*state_.transfer->currentCell].fiirs.push_back(request);
    return filterMessageArrived();
}

Status SimulatedDevice::SetCellOVFIR(const ep::OVFIR& request, ep::Void&)
{
    std::lock_guard lock(mutex_);
    if (auto status = requireCellSelected(); !status.ok())
        return status;
    if (config_.cell().filter_type() != ep::DUAL_RATE_FILTER)
        return invalid("cell does not take dual-rate filters");
    const auto* info = findVariant(config_.ovfir_variants(), request.info().variant());
    if (!info)
        return invalid("no dual-rate variant " + std::to_string(request.info().variant()));
    if (request.fir_hi().fir_taps_size() != info->num_fir_taps_hi() ||
        request.fir_lo().fir_taps_size() != info->num_fir_taps_lo())
        return invalid("dual-rate filter does not have the variant's tap counts");
    state_.transfer->set.cells[*state_.transfer->currentCell].ovfirs.push_back(request);
    // This must come last: it may discard the transfer, and the cell just filled along with it.
    return filterMessageArrived();
}

Status SimulatedDevice::checkEndFilterTransfer(const ep::Index& request) const
{
    // The lock is released between this check and commitFilterTransfer, so an OK here is no
    // guarantee that the commit will still find the same transfer.
    std::lock_guard lock(mutex_);
    if (!state_.transfer)
        return refused("no filter transfer open");
    if (state_.transfer->set.slotInfo.slot_index() != request.i())
        return refused("the open transfer is for slot " +
                       std::to_string(state_.transfer->set.slotInfo.slot_index()));
    return Status::OK;
}

Status SimulatedDevice::commitFilterTransfer(const ep::Index& request)
{
    std::lock_guard lock(mutex_);
    // The conditions are tested again because another call may have dropped or replaced the
    // transfer since the check. A new transfer into the same slot cannot be told apart and is
    // committed as it stands.
    if (!state_.transfer || state_.transfer->set.slotInfo.slot_index() != request.i())
        return Status(StatusCode::ABORTED, "the transfer was replaced while it ended");
    auto set = std::move(state_.transfer->set);
    state_.transfer.reset();
    // Clearing takes both no cells and no name. A named set without cells is stored, and so is an
    // unnamed one in which a cell was merely selected.
    if (set.cells.empty() && set.slotInfo.name().empty())
    {
        state_.slots.erase(request.i());
        logEvent("slot " + std::to_string(request.i()) + " cleared");
    }
    else
    {
        // Logged before the move, which would leave nothing to report.
        logCommittedSet(request.i(), set);
        state_.slots[request.i()] = std::move(set);
    }
    return Status::OK;
}

// Call with the lock held and a transfer open. With a count of 3, messages 1 and 2 return OK and
// the third drops the transfer, although it was stored just before.
Status SimulatedDevice::filterMessageArrived()
{
    ++filterMessagesInTransfer_;
    if (dropAfterFilterData_ <= 0 || filterMessagesInTransfer_ < dropAfterFilterData_)
        return Status::OK;
    // The slot number is read before the reset destroys the transfer that holds it.
    const int slot = state_.transfer->set.slotInfo.slot_index();
    state_.transfer.reset();
    // Switched off after firing, so the host's next attempt can go through.
    dropAfterFilterData_ = 0;
    logEvent("connection dropped after filter data message " + std::to_string(filterMessagesInTransfer_) +
             " of slot " + std::to_string(slot));
    return Status(StatusCode::UNAVAILABLE, "connection dropped");
}

void SimulatedDevice::keepFilterData(std::string folder)
{
    std::lock_guard lock(mutex_);
    filterDataFolder_ = std::move(folder);
}

void SimulatedDevice::dropAfterFilterData(int count)
{
    std::lock_guard lock(mutex_);
    dropAfterFilterData_ = std::max(0, count);
}

int SimulatedDevice::pendingFilterDataDrop() const
{
    std::lock_guard lock(mutex_);
    return dropAfterFilterData_;
}

std::map<long, std::string> SimulatedDevice::filterDataBlocks(const FilterSet& set) const
{
    const auto rateOf = [](const auto& variants, int variant)
    {
        const auto* info = findVariant(variants, variant);
        // An unknown variant is filed under rate 0 instead of being lost. Rates are rounded to
        // whole hertz, so variants with the same rounded rate share a block.
        return info ? std::lround(info->samplerate()) : 0L;
    };
    std::map<long, std::string> blocks;
    for (const auto& [key, cell] : set.cells)
    {
        // The messages are joined without a length or separator between them. Within a cell the
        // FIIR messages come before the dual-rate ones.
        for (const auto& fiir : cell.fiirs)
            blocks[rateOf(config_.fiir_variants(), fiir.info().variant())] += fiir.SerializeAsString();
        for (const auto& ovfir : cell.ovfirs)
            blocks[rateOf(config_.ovfir_variants(), ovfir.info().variant())] += ovfir.SerializeAsString();
    }
    return blocks;
}

void SimulatedDevice::logEvent(const std::string& line) const
{
    if (eventLog_)
        eventLog_(line);
}

void SimulatedDevice::logCommittedSet(int slot, const FilterSet& set) const
{
    // Spares the serialising of a whole set when there is neither a log nor a folder to receive
    // it.
    if (!eventLog_ && filterDataFolder_.empty())
        return;
    // The map is sorted, so rates are written and logged in ascending order. A set without filter
    // messages gives no blocks and logs just the final line.
    for (const auto& [rate, bytes] : filterDataBlocks(set))
    {
        if (!filterDataFolder_.empty())
            tcpsim::writeFilterData(filterDataFolder_, static_cast<std::uint32_t>(slot),
                                    static_cast<std::uint32_t>(rate),
                                    tcpsim::Bytes(bytes.begin(), bytes.end()));
        logEvent("filter data of slot " + std::to_string(slot) + " at " + std::to_string(rate) +
                 " Hz complete, " + std::to_string(bytes.size()) + " bytes");
    }
    // The record describes the set as a whole and so is written once, after the data of the single
    // rates, even when there were no data blocks.
    if (!filterDataFolder_.empty())
        tcpsim::writeReceivedRecord(filterDataFolder_, receivedFilterSet(config_, slot, set));
    logEvent("filter set '" + set.slotInfo.name() + "' committed into slot " + std::to_string(slot) +
             " with " + std::to_string(set.cells.size()) + " cells");
}

} // namespace velumo::endpoint_sim
