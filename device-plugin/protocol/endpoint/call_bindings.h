/*
 * Maps the types of a device call to the generated gRPC stub operation at compile time. Generic
 * client code names a reply, a request and, where needed, a tag, and gets from the matching
 * specialisation a member pointer to call and a name. The streaming call has its own template,
 * which opens the reader instead of offering a pointer. There is no run-time state or lookup.
 */
#pragma once

#include "endpoint.grpc.pb.h"

#include <type_traits>

namespace ovi::client::detail
{

/** Tags that tell apart calls sharing the same request and reply types. */
struct stimuli
{
};
struct speaker
{
};
struct mic
{
};

using stub_interface = endpoint::EndpointDevice::StubInterface;

// The alias takes the reply first, but the operation itself takes the request before the reply
// pointer. As the pointer is to a member of the stub interface, a call through it reaches
// whichever implementation the stub object has.
template <class Reply, class Request>
using unary_stub_method = grpc::Status (stub_interface::*)(grpc::ClientContext*, const Request&, Reply*);

/** Binds one (reply, request, tag) triple to its blocking stub operation. Only the calls the
    plug-in makes are bound; any other triple has no definition and does not compile. */
template <class Reply, class Request, class Tag> struct unary_binding;

// Reply and Request are given as bare names and get the endpoint namespace here; the tag is used
// as written, so void can stand for no tag. The method name serves both as the member pointer and,
// through stringising, as text. Types that do not fit the method's signature fail to compile.
#define OVI_ENDPOINT_BIND_UNARY(Reply, Request, Tag, Method)                                                 \
    template <> struct unary_binding<endpoint::Reply, endpoint::Request, Tag>                                \
    {                                                                                                        \
        static constexpr unary_stub_method<endpoint::Reply, endpoint::Request> method =                      \
            &stub_interface::Method;                                                                         \
        static constexpr const char* name = #Method;                                                         \
    };

// This row becomes unary_binding<endpoint::DeviceInfo, endpoint::Void, void> with the name
// "GetDeviceInfo". A triple may appear once, since a second row with it would redefine the
// specialisation. That is why the three calls from Void to GainInfo carry different tags.
OVI_ENDPOINT_BIND_UNARY(DeviceInfo, Void, void, GetDeviceInfo)
OVI_ENDPOINT_BIND_UNARY(SpeakerInfo, Index, void, GetSpeakerInfo)
OVI_ENDPOINT_BIND_UNARY(GainInfo, Void, speaker, GetSpeakerGainInfo)
OVI_ENDPOINT_BIND_UNARY(GainInfo, Void, mic, GetMicGainInfo)
OVI_ENDPOINT_BIND_UNARY(GainInfo, Void, stimuli, GetStimuliGainInfo)
OVI_ENDPOINT_BIND_UNARY(StimuliInfo, Void, void, GetStimuliInfo)
OVI_ENDPOINT_BIND_UNARY(PinkNoiseInfo, Variant, void, GetPinkNoiseInfo)
OVI_ENDPOINT_BIND_UNARY(LogSweepInfo, Variant, void, GetLogSweepInfo)
OVI_ENDPOINT_BIND_UNARY(StreamingInfo, Void, void, GetStreamingInfo)
OVI_ENDPOINT_BIND_UNARY(Void, StimuliPrepare, void, PrepareStimuli)
OVI_ENDPOINT_BIND_UNARY(Void, StimuliStart, void, StartStimuli)
OVI_ENDPOINT_BIND_UNARY(Void, Void, void, StopStimuli)
OVI_ENDPOINT_BIND_UNARY(Progress, Void, void, GetStimuliProgress)
OVI_ENDPOINT_BIND_UNARY(Void, Index, void, SetActiveSlot)
OVI_ENDPOINT_BIND_UNARY(Index, Void, void, GetActiveSlot)
OVI_ENDPOINT_BIND_UNARY(OperationMode, Void, void, GetOperationMode)
OVI_ENDPOINT_BIND_UNARY(Void, OperationMode, void, SetOperationMode)
OVI_ENDPOINT_BIND_UNARY(Void, Gain, speaker, SetSpeakerGain)
OVI_ENDPOINT_BIND_UNARY(Gain, Void, speaker, GetSpeakerGain)
OVI_ENDPOINT_BIND_UNARY(Void, StimuliGain, stimuli, SetStimuliGain)
OVI_ENDPOINT_BIND_UNARY(StimuliGain, Index, stimuli, GetStimuliGain)
OVI_ENDPOINT_BIND_UNARY(CellInfo, CellIndex, void, GetCellInfo)
OVI_ENDPOINT_BIND_UNARY(FIIRInfo, Variant, void, GetFIIRInfo)
OVI_ENDPOINT_BIND_UNARY(OVFIRInfo, Variant, void, GetOVFIRInfo)
OVI_ENDPOINT_BIND_UNARY(Void, SlotInfo, void, BeginFilterTransfer)
OVI_ENDPOINT_BIND_UNARY(Void, CellIndex, void, SetTransferCell)
OVI_ENDPOINT_BIND_UNARY(Void, GainDelay, void, SetInputGainDelay)
OVI_ENDPOINT_BIND_UNARY(Void, FIIR, void, SetCellFIIR)
OVI_ENDPOINT_BIND_UNARY(Void, OVFIR, void, SetCellOVFIR)

#undef OVI_ENDPOINT_BIND_UNARY

/** The one server-streaming call the plug-in makes, bound to its request type. */
template <class Request> struct stream_binding;

// The request type alone is the key here, so a second streaming call taking an Index could not be
// added without a further template parameter.
template <> struct stream_binding<endpoint::Index>
{
    using progress_type = endpoint::Progress;
    // The full gRPC method name, package and service included. It is separate text, so it has to
    // be kept in step with the operation that open calls.
    static constexpr const char* path = "/ovi.endpoint.EndpointDevice/EndFilterTransfer";
    static std::unique_ptr<grpc::ClientReaderInterface<progress_type>>
    open(stub_interface& stub, grpc::ClientContext* context, const endpoint::Index& request)
    {
        // Ownership of the reader passes to the caller. The context must outlive the reader, and
        // the call's final status comes from the reader once its messages have been read.
        return stub.EndFilterTransfer(context, request);
    }
};

} // namespace ovi::client::detail
