#pragma once

#include "CallbackToken.h"

#include <asio.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace upnp
{

/** Base of the discovery sessions, so that either can be owned through it. */
class Session
{
public:
    virtual ~Session() = default;
};

/** Kind of a received SSDP message, from its NTS header. */
enum class NotificationType
{
    response = 0, ///< no NTS header, or an NTS value not listed here (search replies)
    alive = 1,    ///< "ssdp:alive"
    byebye = 2,   ///< "ssdp:byebye"
    update = 3,   ///< "ssdp:update"
};

/** The SSDP multicast group; searches go to its port 1900. */
inline constexpr const char* multicast_ip = "239.255.255.250";
inline constexpr unsigned short ssdp_port = 1900;

/** The M-SEARCH request for a search target (sent as given; empty gives "ST:"). A non-empty user
    agent adds a USER-AGENT line. */
std::string search_request(const std::string& searchTarget, const std::string& userAgent, int mx = 4);

class DiscoverySession;

/** One UDP socket on port 1900 in the SSDP group, receiving on the session's I/O thread. */
class Receiver
{
public:
    /** Opens, binds (0.0.0.0:1900, address reuse) and joins the group; throws the socket error. */
    Receiver(DiscoverySession& owner, asio::io_context& io);

    /** Arms the first receive. */
    void start();
    /** Sends one M-SEARCH from this socket. I/O thread. */
    void send_search(const std::string& request);
    void close();

    /** Handles one completed receive: parses the datagram and hands a usable message to the
        session's callbacks; re-arms unless the receive failed. I/O thread. */
    void handle_receive_from(const std::error_code& error, std::size_t bytes);

    /** The parsing step on its own: the message of one datagram from `sender`, as it would reach
        the callbacks, or nothing. */
    struct Message
    {
        NotificationType type = NotificationType::response;
        std::string location;
        std::string usn;
        std::string target;
    };
    static std::optional<Message> parse_datagram(const char* data, std::size_t size,
                                                 const std::string& sender);

private:
    DiscoverySession& owner;
    asio::ip::udp::socket socket;
    asio::ip::udp::endpoint sender;
    std::array<char, 4096> buffer{};
};

/** The SSDP transport: a receiver in the SSDP group and the I/O thread that runs it. Usable
    replies and announcements go to the registered callbacks on the I/O thread. */
class DiscoverySession : public Session
{
public:
    using Callback = std::function<void(NotificationType type, std::string location, std::string usn,
                                        std::string searchTargetOrType)>;
    using Token = CallbackToken<Callback>;

    /** Listening, with its I/O thread running; throws the socket error when the receiver cannot
        be set up. */
    DiscoverySession();
    /** Stops the I/O loop, waits for its thread and closes the receivers. */
    ~DiscoverySession() override;

    std::shared_ptr<Token> register_callback(Callback callback) { return callbacks.add(std::move(callback)); }

    /** Sends the M-SEARCH once from every receiver; failures are ignored. Any thread but the I/O
        thread. */
    void search(const std::string& searchTarget, const std::string& userAgent);

private:
    friend class Receiver;

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    CallbackRegistry<Callback> callbacks;
    std::vector<std::unique_ptr<Receiver>> receivers;
    std::thread thread;
};

/** Sends one search on the session: a DiscoverySession, or the inner session of an OvrinIOSession;
    any other kind throws std::bad_cast. */
void search(Session& session, const std::string& searchTarget, const std::string& userAgent);

} // namespace upnp
