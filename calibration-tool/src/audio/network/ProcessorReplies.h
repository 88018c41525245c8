#pragma once

#include "audio/network/VelumoEvents.h"
#include "ipc/EventHandler.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

/** What a request to a processor waits for: the kind of reply and, for an attenuation, its channel. */
struct ExpectedReply
{
    enum class Kind
    {
        command,
        caps,
        attenuation
    };
    Kind kind = Kind::command;
    /** The channel an attenuation reply must name; unused for the other kinds. */
    std::int32_t channel = 0;

    bool operator==(const ExpectedReply& other) const
    {
        return kind == other.kind && (kind != Kind::attenuation || channel == other.channel);
    }
};

using ProcessorReply = std::variant<velumo::CmdReply, velumo::QueryCapsReply, velumo::ChannelAttenuation>;

/**
    Hands each reply a processor sends to the one request that waits for it. The link carries no
    request numbers, so a reply is matched by its kind and, for an attenuation, by its channel. A
    request that timed out may still be answered later: such a late reply is discarded when it comes,
    never taken for the answer of a later request. When a new request's reply could not be told from
    a late one, the caller re-makes the connection first (mayBeMistaken, then forgetLateReplies).

    Requests are made one at a time (the caller serialises them); replies arrive on the connection's
    reader thread. The object must go before its connection.
*/
class ProcessorReplies
{
public:
    explicit ProcessorReplies(ovrin::ipc::Connection& connection);
    ~ProcessorReplies();

    /** True when a reply to expected could be a late reply to an earlier request. */
    bool mayBeMistaken(const ExpectedReply& expected) const;
    /** No late reply can come any more: the connection was re-made. */
    void forgetLateReplies();

    /** Names the reply the next request waits for; called before the request is sent. */
    void expect(const ExpectedReply& expected);
    /** Waits up to timeoutMs for the expected reply. Nothing when none came: its reply is late from
        then on. Requesting thread. */
    std::optional<ProcessorReply> waitForReply(int timeoutMs);
    /** The request was not sent: nothing is waited for. */
    void cancel();

    /** Replies discarded so far (late, or answering nothing asked). */
    int getDiscardedCount() const;

private:
    template <typename Event> class Handler;

    /** Reader thread. */
    void deliver(const ExpectedReply& kind, ProcessorReply reply);

    /** More late replies than this and every request re-makes the connection. */
    static constexpr std::size_t maxLateReplies = 16;

    mutable std::mutex lock;
    std::condition_variable arrived;
    std::optional<ExpectedReply> awaited;
    std::optional<ProcessorReply> received;
    std::deque<ExpectedReply> lateReplies;
    int discarded = 0;

    // Declared last: registered once the state above exists, gone before it.
    std::unique_ptr<Handler<velumo::CmdReply>> commandReplies;
    std::unique_ptr<Handler<velumo::QueryCapsReply>> capsReplies;
    std::unique_ptr<Handler<velumo::ChannelAttenuation>> attenuationReplies;
};
