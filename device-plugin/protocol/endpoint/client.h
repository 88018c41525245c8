#pragma once

#include "call_bindings.h"
#include "client_settings.h"
#include "grpc_exception.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace ovi::client
{

/** True for the message type that stands for "no parameters" / "no result". */
template <class Message> inline constexpr bool is_ep_void = std::is_same_v<Message, endpoint::Void>;

/** Blocking call layer over the EndpointDevice stub. Every call gets a fresh context with a
    deadline from the settings, fails fast on a broken channel, and throws grpc_exception for
    every status other than OK. Exceptions thrown by fill or progress functions pass through.

    Calls change nothing in the client: they may run on several threads at once, each blocking
    its caller's thread (only limit_deadlines changes it, while no call runs). Callbacks run on
    the calling thread, inside the call. */
class client
{
public:
    using stub_type = endpoint::EndpointDevice::StubInterface;

    /** Made without a stub; the owner installs one before the first call. */
    explicit client(client_settings settings);
    ~client();

    client(client&&) noexcept;
    client& operator=(client&&) noexcept;

    /** Takes sole ownership of the stub, destroying any stub installed before. The stub's
        channel stays unknown, so the progress stream is read through the stub's typed reader,
        which cannot tell a malformed progress message from the stream's end (see install_channel). */
    void install_stub(std::unique_ptr<stub_type> stub);

    /** Installs a stub on channel and keeps the channel for the progress stream, which is then
        read as raw bytes so that a malformed progress message fails the call at once. */
    void install_channel(std::shared_ptr<grpc::ChannelInterface> channel);
    bool has_stub() const noexcept { return stub_ != nullptr; }
    const client_settings& settings() const noexcept { return settings_; }

    /** Makes every later call end by `latest` at the latest, whatever its own deadline; std::nullopt
        lifts the limit. For an owner that runs a series of calls under one deadline (a
        device's creation); not while other threads call. */
    void limit_deadlines(std::optional<std::chrono::system_clock::time_point> latest) noexcept
    {
        latest_deadline_ = latest;
    }

    /** Runs the unary call bound to (Reply, Request, Tag) and returns the reply. */
    template <class Reply, class Request, class Tag = void>
    Reply call_raw(const std::function<void(Request&)>& fill) const
    {
        using binding = detail::unary_binding<Reply, Request, Tag>;
        grpc::ClientContext context;
        prepare_context(context, settings_.call_timeout);
        Request request;
        if (fill)
            fill(request);
        Reply reply;
        throw_unless_ok((stub()->*binding::method)(&context, request, &reply));
        // Fields this schema does not know are dropped, so that a reply copied into a request
        // (a filter variant's info) never carries them back to the device.
        reply.DiscardUnknownFields();
        return reply;
    }

    /** As call_raw; calls answered with Void return nothing. */
    template <class Reply, class Request, class Tag = void>
    auto call_ep(std::function<void(Request&)> fill) const
        -> std::conditional_t<is_ep_void<Reply>, void, Reply>
    {
        if constexpr (is_ep_void<Reply>)
            call_raw<Reply, Request, Tag>(fill);
        else
            return call_raw<Reply, Request, Tag>(fill);
    }

    /** A call whose request is a Variant with the given number. */
    template <class Reply> Reply call_ep_variant(std::int32_t v) const
    {
        return call_ep<Reply, endpoint::Variant>([&v](endpoint::Variant& request) { request.set_v(v); });
    }

    /** A call whose request is an Index with the given number. */
    template <class Reply, class Tag = void> Reply call_ep_indexed(std::int32_t i) const
    {
        return call_ep<Reply, endpoint::Index, Tag>([&i](endpoint::Index& request) { request.set_i(i); });
    }

    /** Runs the server-streaming call bound to Request (EndFilterTransfer) and hands every
        streamed progress value, unchanged and in order, to progress. Throws after the last
        message when the stream ends with a status other than OK. A progress message that does
        not parse cancels the call and throws with code 12 (as a malformed unary reply does),
        after the callbacks of the messages before it. */
    template <class Request>
    void call_ep_with_progress(const std::function<void(Request&)>& fill,
                               const std::function<void(float)>& progress) const
    {
        using binding = detail::stream_binding<Request>;
        grpc::ClientContext context;
        prepare_context(context, settings_.transfer_timeout);
        Request request;
        if (fill)
            fill(request);
        typename binding::progress_type message;
        if (channel_)
        {
            read_raw_stream(context, binding::path, request, message,
                            [&]
                            {
                                if (progress)
                                    progress(message.progress());
                            });
            return;
        }
        auto reader = binding::open(*stub(), &context, request);
        try
        {
            while (reader->Read(&message))
                if (progress)
                    progress(message.progress());
        }
        catch (...)
        {
            context.TryCancel();
            reader->Finish();
            throw;
        }
        throw_unless_ok(reader->Finish());
    }

private:
    void prepare_context(grpc::ClientContext& context, std::chrono::milliseconds timeout) const;
    static void throw_unless_ok(const grpc::Status& status);
    stub_type* stub() const;

    /** Runs a server-streaming call on channel_, parses every reply into message and then calls
        on_message. Throws grpc_exception for a reply that does not parse and for a final status
        other than OK; exceptions from on_message cancel the call and pass through. */
    void read_raw_stream(grpc::ClientContext& context, const char* path,
                         const google::protobuf::MessageLite& request, google::protobuf::MessageLite& message,
                         const std::function<void()>& on_message) const;

    std::unique_ptr<stub_type> stub_;
    std::shared_ptr<grpc::ChannelInterface> channel_; // set only by install_channel
    client_settings settings_;
    std::optional<std::chrono::system_clock::time_point> latest_deadline_;
};

} // namespace ovi::client
