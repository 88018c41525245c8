/*
 * Serves a simulated device over gRPC and can make its calls fail, stall or break off on request.
 * An incoming call is first logged and matched against the faults set for its method, then delayed
 * or refused if one applies, and otherwise passed to the SimulatedDevice, whose answer goes back
 * to the caller. The public class is a thin shell around the Service object, which holds the
 * device, the server, the call log and the faults. Log and faults are shared between gRPC's
 * threads and the controlling code under one mutex. Calls can arrive once start has succeeded and
 * until closePort.
 */
#include "endpoint_simulator.h"

#include "endpoint.grpc.pb.h"

#include <grpcpp/grpcpp.h>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace velumo::endpoint_sim
{
namespace ep = ovi::endpoint;
using grpc::ServerContext;
using grpc::Status;

namespace
{

// 64 MiB in both directions; gRPC by default refuses received messages above 4 MB.
constexpr int maxMessageBytes = 64 * 1024 * 1024;

/** Waits for delay, or less when the caller cancels or its deadline passes. False when cancelled. */
bool waitUnlessCancelled(ServerContext* context, std::chrono::milliseconds delay)
{
    const auto end = std::chrono::steady_clock::now() + delay;
    // Polls every 2 ms so that a caller who gives up frees the thread quickly. With a delay of 0
    // the loop is skipped and only the cancellation state is returned.
    while (std::chrono::steady_clock::now() < end)
    {
        if (context->IsCancelled())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !context->IsCancelled();
}

} // namespace

class EndpointSimulator::Service final : public ep::EndpointDevice::Service
{
public:
    // The device gets a copy of eventLog and the member then takes the original. This relies on
    // device_ being declared before eventLog_; the other way round the device would receive a
    // moved-from function.
    Service(DeviceConfig config, std::shared_ptr<StimulusSink> sink, EventLog eventLog)
        : device_(std::move(config), std::move(sink), eventLog), eventLog_(std::move(eventLog))
    {
    }

    SimulatedDevice device_;
    const EventLog eventLog_;
    std::unique_ptr<grpc::Server> server_;
    std::string host_;
    int port_ = 0;

    // Guards the three containers below. It is not recursive, so code holding it must not call the
    // public functions that lock it.
    mutable std::mutex logMutex_;
    std::vector<LoggedCall> calls_;
    std::map<std::string, Fault> faults_;
    std::map<std::string, int> callsSinceFault_;

    /** Logs the call and returns the fault that applies to it, if any. */
    std::optional<Fault> beginCall(const char* method, const google::protobuf::Message& request)
    {
        std::lock_guard lock(logMutex_);
        // Logged before the faults are looked at, so refused and delayed calls appear in the log
        // too.
        calls_.push_back({method, request.SerializeAsString()});
        const auto found = faults_.find(method);
        if (found == faults_.end())
            return std::nullopt;
        // Counts the method's calls since its fault was set. With onCall 2 the first call passes,
        // the second is hit and the third passes again; onCall 0 hits each call.
        const int count = ++callsSinceFault_[method];
        if (found->second.onCall != 0 && found->second.onCall != count)
            return std::nullopt;
        // Runs with logMutex_ held, so the event log must not call back into calls(), setFault()
        // or clearFaults().
        if (!found->second.announcement.empty() && eventLog_)
            eventLog_(found->second.announcement);
        // Returned as a copy, so the call can go on using it without the lock even if the fault is
        // cleared meanwhile.
        return found->second;
    }

    // The delay comes before the refusal, so a fault may have both. A fault with only a delay goes
    // on to the device's work afterwards, unless the caller has given up; then the device does not
    // see the call.
    template <class Request, class Work>
    Status serve(ServerContext* context, const char* method, const Request& request, Work&& work)
    {
        if (const auto fault = beginCall(method, request))
        {
            if (!waitUnlessCancelled(context, fault->delay))
                return Status(grpc::StatusCode::CANCELLED, "caller gave up");
            if (fault->code != grpc::StatusCode::OK)
                return Status(fault->code, fault->message);
        }
        return work();
    }

// The method name is used three times: as the gRPC override, as the text under which calls are
// logged and faults are found, and as the device function that does the work.
#define ENDPOINT_SIM_UNARY(Method, Request, Reply)                                                           \
    Status Method(ServerContext* context, const ep::Request* request, ep::Reply* reply) override             \
    {                                                                                                        \
        return serve(context, #Method, *request, [&] { return device_.Method(*request, *reply); });          \
    }

    ENDPOINT_SIM_UNARY(GetDeviceInfo, Void, DeviceInfo)
    ENDPOINT_SIM_UNARY(GetSpeakerInfo, Index, SpeakerInfo)
    ENDPOINT_SIM_UNARY(GetStimuliInfo, Void, StimuliInfo)
    ENDPOINT_SIM_UNARY(GetPinkNoiseInfo, Variant, PinkNoiseInfo)
    ENDPOINT_SIM_UNARY(GetLogSweepInfo, Variant, LogSweepInfo)
    ENDPOINT_SIM_UNARY(GetCellInfo, CellIndex, CellInfo)
    ENDPOINT_SIM_UNARY(GetFIIRInfo, Variant, FIIRInfo)
    ENDPOINT_SIM_UNARY(GetOVFIRInfo, Variant, OVFIRInfo)
    ENDPOINT_SIM_UNARY(GetSpeakerGainInfo, Void, GainInfo)
    ENDPOINT_SIM_UNARY(GetMicGainInfo, Void, GainInfo)
    ENDPOINT_SIM_UNARY(GetStimuliGainInfo, Void, GainInfo)
    ENDPOINT_SIM_UNARY(GetSpeakerGain, Void, Gain)
    ENDPOINT_SIM_UNARY(GetStimuliGain, Index, StimuliGain)
    ENDPOINT_SIM_UNARY(SetSpeakerGain, Gain, Void)
    ENDPOINT_SIM_UNARY(SetStimuliGain, StimuliGain, Void)
    ENDPOINT_SIM_UNARY(GetOperationMode, Void, OperationMode)
    ENDPOINT_SIM_UNARY(SetOperationMode, OperationMode, Void)
    ENDPOINT_SIM_UNARY(PrepareStimuli, StimuliPrepare, Void)
    ENDPOINT_SIM_UNARY(StartStimuli, StimuliStart, Void)
    ENDPOINT_SIM_UNARY(StopStimuli, Void, Void)
    ENDPOINT_SIM_UNARY(GetStimuliProgress, Void, Progress)
    ENDPOINT_SIM_UNARY(GetStreamingInfo, Void, StreamingInfo)
    ENDPOINT_SIM_UNARY(GetActiveSlot, Void, Index)
    ENDPOINT_SIM_UNARY(SetActiveSlot, Index, Void)
    ENDPOINT_SIM_UNARY(BeginFilterTransfer, SlotInfo, Void)
    ENDPOINT_SIM_UNARY(SetTransferCell, CellIndex, Void)
    ENDPOINT_SIM_UNARY(SetCellFIIR, FIIR, Void)
    ENDPOINT_SIM_UNARY(SetCellOVFIR, OVFIR, Void)
    ENDPOINT_SIM_UNARY(SetInputGainDelay, GainDelay, Void)
#undef ENDPOINT_SIM_UNARY

    /** Streams the device's progress, then commits the transfer. A fault can cut the stream
        short with an error status or hold it open until the caller gives up. */
    Status EndFilterTransfer(ServerContext* context, const ep::Index* request,
                             grpc::ServerWriter<ep::Progress>* writer) override
    {
        const auto fault = beginCall("EndFilterTransfer", *request);
        // Checked before the first progress message, so a transfer that cannot end is refused
        // without any progress. The call has been logged and counted against its fault by then.
        if (auto status = device_.checkEndFilterTransfer(*request); !status.ok())
            return status;
        if (fault && !waitUnlessCancelled(context, fault->delay))
            return Status(grpc::StatusCode::CANCELLED, "caller gave up");
        const int steps = std::max(0, device_.config().transfer_progress_steps());
        // A fault can replace the number of messages: with 4 steps and streamMessages 2 the caller
        // sees 0.25 and 0.5, and then whatever end the fault prescribes.
        const int messages = fault && fault->streamMessages >= 0 ? fault->streamMessages : steps;
        for (int k = 1; k <= messages; ++k)
        {
            ep::Progress progress;
            // Without steps there is nothing to divide by, so messages asked for by a fault report
            // 1.
            progress.set_progress(steps > 0 ? float(k) / float(steps) : 1.0f);
            progress.set_message("committing filter set");
            // Write fails once the stream is broken; returning here leaves the transfer
            // uncommitted.
            if (!writer->Write(progress))
                return Status(grpc::StatusCode::CANCELLED, "caller gave up");
        }
        if (fault && fault->neverEnd)
        {
            while (!context->IsCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return Status(grpc::StatusCode::CANCELLED, "caller gave up");
        }
        if (fault && fault->code != grpc::StatusCode::OK)
            return Status(fault->code, fault->message);
        // The commit comes last, so a stream cut short by a fault or by the caller does not store
        // the filter set.
        return device_.commitFilterTransfer(*request);
    }
};

EndpointSimulator::EndpointSimulator(DeviceConfig config, std::shared_ptr<StimulusSink> sink,
                                     EventLog eventLog)
    : service_(std::make_unique<Service>(std::move(config), std::move(sink), std::move(eventLog)))
{
}

EndpointSimulator::~EndpointSimulator()
{
    // The server holds a plain pointer to the service, so it has to be shut down before the
    // service is destroyed.
    closePort();
}

void EndpointSimulator::start(const std::string& host, int port)
{
    if (service_->server_)
        throw std::logic_error("endpoint simulator already started");
    grpc::ServerBuilder builder;
    int chosenPort = 0;
    // Port 0 lets the system pick a free one; chosenPort receives the real number, which port()
    // and address() report.
    builder.AddListeningPort(host + ":" + std::to_string(port), grpc::InsecureServerCredentials(),
                             &chosenPort);
    builder.SetMaxReceiveMessageSize(maxMessageBytes);
    builder.SetMaxSendMessageSize(maxMessageBytes);
    builder.RegisterService(service_.get());
    service_->server_ = builder.BuildAndStart();
    if (!service_->server_ || chosenPort == 0)
        throw std::runtime_error("endpoint simulator cannot listen on " + host + ":" + std::to_string(port));
    service_->host_ = host;
    service_->port_ = chosenPort;
}

void EndpointSimulator::closePort()
{
    if (service_->server_)
    {
        // Calls still running after 100 ms are cancelled, which also ends the waiting loops in the
        // handlers. Wait then returns once the handlers are done, and the reset allows a new
        // start. Without a server the function does nothing.
        service_->server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(100));
        service_->server_->Wait();
        service_->server_.reset();
    }
}

const std::string& EndpointSimulator::host() const
{
    return service_->host_;
}

int EndpointSimulator::port() const
{
    return service_->port_;
}

std::string EndpointSimulator::address() const
{
    return service_->host_ + ":" + std::to_string(service_->port_);
}

std::vector<LoggedCall> EndpointSimulator::calls() const
{
    // Returns a copy made under the lock, so the caller can read it while new calls come in.
    std::lock_guard lock(service_->logMutex_);
    return service_->calls_;
}

std::vector<std::string> EndpointSimulator::methodNames() const
{
    std::vector<std::string> names;
    // Goes through calls(), which takes the lock itself; locking here as well would deadlock.
    for (const auto& call : calls())
        names.push_back(call.method);
    return names;
}

void EndpointSimulator::clearCalls()
{
    std::lock_guard lock(service_->logMutex_);
    service_->calls_.clear();
}

void EndpointSimulator::setFault(const std::string& method, Fault fault)
{
    std::lock_guard lock(service_->logMutex_);
    service_->faults_[method] = std::move(fault);
    // Restarting the count makes onCall relative to this moment, whatever was called before. A
    // method has one fault at a time, and a new one replaces it.
    service_->callsSinceFault_[method] = 0;
}

// A call already waiting in a fault keeps its own copy and is not released by this.
void EndpointSimulator::clearFaults()
{
    std::lock_guard lock(service_->logMutex_);
    service_->faults_.clear();
    service_->callsSinceFault_.clear();
}

void EndpointSimulator::keepFilterData(std::string folder)
{
    service_->device_.keepFilterData(std::move(folder));
}

void EndpointSimulator::dropAfterFilterData(int count)
{
    service_->device_.dropAfterFilterData(count);
}

int EndpointSimulator::pendingFilterDataDrop() const
{
    return service_->device_.pendingFilterDataDrop();
}

DeviceState EndpointSimulator::state() const
{
    return service_->device_.state();
}

} // namespace velumo::endpoint_sim
