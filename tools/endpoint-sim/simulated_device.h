#pragma once

#include "device_config.h"
#include "endpoint.pb.h"
#include "stimulus_sink.h"

#include <chrono>
#include <functional>
#include <grpcpp/support/status.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velumo::endpoint_sim
{

/** What one filter cell of a slot holds after a transfer. */
struct FilterCell
{
    std::optional<ovi::endpoint::GainDelay> gainDelay;
    std::vector<ovi::endpoint::FIIR> fiirs;
    std::vector<ovi::endpoint::OVFIR> ovfirs;
};

using CellKey = std::pair<int, int>; ///< input, output

/** A filter set as a slot holds it. */
struct FilterSet
{
    ovi::endpoint::SlotInfo slotInfo;
    std::map<CellKey, FilterCell> cells;
};

/** The open filter transfer: the set being built and the cell the last SetTransferCell chose. */
struct FilterTransfer
{
    FilterSet set;
    std::optional<CellKey> currentCell;
};

/** A snapshot of everything the device holds, for tests. */
struct DeviceState
{
    double speakerGain = 0.0;
    std::vector<double> stimuliGains; ///< per speaker, dB
    ovi::endpoint::OperationMode operationMode;
    int activeSlot = 0;
    std::map<int, FilterSet> slots; ///< committed filter sets by slot
    std::optional<FilterTransfer> transfer;
    std::optional<ovi::endpoint::StimuliPrepare> preparedStimulus;
    bool stimulusPlaying = false;
};

/** Receives one line per event a person watching the device wants to follow: a stimulus started,
    a filter transfer begun, a filter set committed. Called with the device's lock held: it must
    not call the device. */
using EventLog = std::function<void(const std::string& line)>;

/** The device behind the simulator's service: every call the plug-in makes, as a function
    that fills the reply and returns the status. Thread-safe: each call takes the device's lock. */
class SimulatedDevice
{
public:
    SimulatedDevice(DeviceConfig config, std::shared_ptr<StimulusSink> sink, EventLog eventLog = {});

    DeviceState state() const;
    const DeviceConfig& config() const { return config_; }

    // Device description, speakers, gain ranges, stimulus catalogue and filter topology.
    grpc::Status GetDeviceInfo(const ovi::endpoint::Void&, ovi::endpoint::DeviceInfo& reply) const;
    grpc::Status GetSpeakerInfo(const ovi::endpoint::Index& request, ovi::endpoint::SpeakerInfo& reply) const;
    grpc::Status GetSpeakerGainInfo(const ovi::endpoint::Void&, ovi::endpoint::GainInfo& reply) const;
    grpc::Status GetMicGainInfo(const ovi::endpoint::Void&, ovi::endpoint::GainInfo& reply) const;
    grpc::Status GetStimuliGainInfo(const ovi::endpoint::Void&, ovi::endpoint::GainInfo& reply) const;
    grpc::Status GetStimuliInfo(const ovi::endpoint::Void&, ovi::endpoint::StimuliInfo& reply) const;
    grpc::Status GetPinkNoiseInfo(const ovi::endpoint::Variant& request,
                                  ovi::endpoint::PinkNoiseInfo& reply) const;
    grpc::Status GetLogSweepInfo(const ovi::endpoint::Variant& request,
                                 ovi::endpoint::LogSweepInfo& reply) const;
    grpc::Status GetStreamingInfo(const ovi::endpoint::Void&, ovi::endpoint::StreamingInfo& reply) const;
    grpc::Status GetCellInfo(const ovi::endpoint::CellIndex& request, ovi::endpoint::CellInfo& reply) const;
    grpc::Status GetFIIRInfo(const ovi::endpoint::Variant& request, ovi::endpoint::FIIRInfo& reply) const;
    grpc::Status GetOVFIRInfo(const ovi::endpoint::Variant& request, ovi::endpoint::OVFIRInfo& reply) const;

    // Gains and operation mode.
    grpc::Status GetSpeakerGain(const ovi::endpoint::Void&, ovi::endpoint::Gain& reply) const;
    grpc::Status SetSpeakerGain(const ovi::endpoint::Gain& request, ovi::endpoint::Void&);
    grpc::Status GetStimuliGain(const ovi::endpoint::Index& request, ovi::endpoint::StimuliGain& reply) const;
    grpc::Status SetStimuliGain(const ovi::endpoint::StimuliGain& request, ovi::endpoint::Void&);
    grpc::Status GetOperationMode(const ovi::endpoint::Void&, ovi::endpoint::OperationMode& reply) const;
    grpc::Status SetOperationMode(const ovi::endpoint::OperationMode& request, ovi::endpoint::Void&);

    // Stimulus playback.
    grpc::Status PrepareStimuli(const ovi::endpoint::StimuliPrepare& request, ovi::endpoint::Void&);
    grpc::Status StartStimuli(const ovi::endpoint::StimuliStart& request, ovi::endpoint::Void&);
    grpc::Status StopStimuli(const ovi::endpoint::Void&, ovi::endpoint::Void&);
    grpc::Status GetStimuliProgress(const ovi::endpoint::Void&, ovi::endpoint::Progress& reply);

    // Filter slots and transfers.
    grpc::Status GetActiveSlot(const ovi::endpoint::Void&, ovi::endpoint::Index& reply) const;
    grpc::Status SetActiveSlot(const ovi::endpoint::Index& request, ovi::endpoint::Void&);
    grpc::Status BeginFilterTransfer(const ovi::endpoint::SlotInfo& request, ovi::endpoint::Void&);
    grpc::Status SetTransferCell(const ovi::endpoint::CellIndex& request, ovi::endpoint::Void&);
    grpc::Status SetInputGainDelay(const ovi::endpoint::GainDelay& request, ovi::endpoint::Void&);
    grpc::Status SetCellFIIR(const ovi::endpoint::FIIR& request, ovi::endpoint::Void&);
    grpc::Status SetCellOVFIR(const ovi::endpoint::OVFIR& request, ovi::endpoint::Void&);
    /** First half of EndFilterTransfer: may the transfer into this slot end? */
    grpc::Status checkEndFilterTransfer(const ovi::endpoint::Index& request) const;
    /** Last half: the open transfer becomes the slot's filter set (an empty one clears it). */
    grpc::Status commitFilterTransfer(const ovi::endpoint::Index& request);

    /** Non-empty: every committed set's filter data is also written into this folder, one file per
        rate (filterDataBlocks, named as FilterDataDump.h says). */
    void keepFilterData(std::string folder);
    /** > 0: the next transfer's connection drops once its count-th filter message (SetCellFIIR or
        SetCellOVFIR, counted from 1 since BeginFilterTransfer) has arrived: that call fails as
        UNAVAILABLE and the device forgets the unfinished set. Fires once; 0 switches it off. */
    void dropAfterFilterData(int count);
    int pendingFilterDataDrop() const;

    /** A set's filter data per rate as the transfer carried it: the serialised filter messages of
        every cell, cell by cell (input, output ascending), each cell's in the order they arrived. */
    std::map<long, std::string> filterDataBlocks(const FilterSet& set) const;

private:
    int speakerCount() const { return config_.speakers_size(); }
    double stimulusSeconds(const ovi::endpoint::Stimulus& stimulus) const;
    grpc::Status requireCellSelected() const;
    void logEvent(const std::string& line) const;
    void logCommittedSet(int slot, const FilterSet& set) const;
    /** After a filter message was stored: drops the transfer when the switch says so. */
    grpc::Status filterMessageArrived();

    const DeviceConfig config_;
    const std::shared_ptr<StimulusSink> sink_;
    const EventLog eventLog_;
    mutable std::mutex mutex_;
    DeviceState state_;
    std::chrono::steady_clock::time_point stimulusStart_;
    double stimulusDuration_ = 0.0;
    std::string filterDataFolder_;
    int dropAfterFilterData_ = 0;
    int filterMessagesInTransfer_ = 0;
};

} // namespace velumo::endpoint_sim
