#pragma once

#include "device_config.h"
#include "simulated_device.h"
#include "stimulus_sink.h"

#include <chrono>
#include <grpcpp/support/status_code_enum.h>
#include <memory>
#include <string>
#include <vector>

namespace velumo::endpoint_sim
{

/** One call as the simulator received it. */
struct LoggedCall
{
    std::string method;       ///< call name, such as "GetDeviceInfo"
    std::string requestBytes; ///< the request as serialised protobuf bytes
};

/** Misbehaviour of one method, switched on by tests. Every member has an initializer of its own, so
    that a designated initializer names only the members a test sets (Fault{.code = ...}) and gcc
    finds no member left uninitialized. */
struct Fault
{
    /** Status to answer with instead of doing the call's work; OK does the work. */
    grpc::StatusCode code = grpc::StatusCode::OK;
    std::string message{};
    /** 0: every call of the method; k: only its k-th call, counted from 1 since the switch. */
    int onCall = 0;
    /** Wait this long before answering (or until the caller gives up). */
    std::chrono::milliseconds delay{0};
    /** EndFilterTransfer only: the number of Progress messages before the status (-1: as usual). */
    int streamMessages = -1;
    /** EndFilterTransfer only: after its messages the stream stays open until the caller gives up. */
    bool neverEnd = false;
    /** Non-empty: this line goes to the event log whenever the fault takes a call. */
    std::string announcement{};
};

/** A second-generation device on a real gRPC server: serves every call of EndpointDevice that
    the plug-in library makes (the others answer UNIMPLEMENTED), logs every call and applies the
    faults tests switch on. Used in tests (127.0.0.1, port chosen by the system) and by the
    endpoint-sim program. */
class EndpointSimulator
{
public:
    /** eventLog receives the device's event lines (SimulatedDevice); the program prints them. */
    explicit EndpointSimulator(DeviceConfig config = defaultDeviceConfig(),
                               std::shared_ptr<StimulusSink> sink = nullptr, EventLog eventLog = {});
    ~EndpointSimulator();

    EndpointSimulator(const EndpointSimulator&) = delete;
    EndpointSimulator& operator=(const EndpointSimulator&) = delete;

    /** Starts listening; port 0 lets the system choose. Throws std::runtime_error on failure. */
    void start(const std::string& host = "127.0.0.1", int port = 0);
    /** Stops serving and closes the port; calls in flight are cancelled. */
    void closePort();

    const std::string& host() const;
    int port() const;
    std::string address() const; ///< "host:port"

    std::vector<LoggedCall> calls() const;
    std::vector<std::string> methodNames() const;
    void clearCalls();

    void setFault(const std::string& method, Fault fault);
    void clearFaults();

    /** The device's own switches (SimulatedDevice): the filter data kept in a folder, and a
        connection that drops in the middle of a transfer. */
    void keepFilterData(std::string folder);
    void dropAfterFilterData(int count);
    int pendingFilterDataDrop() const;

    DeviceState state() const;

private:
    class Service;
    std::unique_ptr<Service> service_;
};

} // namespace velumo::endpoint_sim
