/*
 * Listens for SSDP messages and sends searches, with one background thread doing the socket work
 * once the session is built. A datagram that parse_datagram accepts goes to the callbacks
 * registered on the session, and then the next receive is started. search hands its request to
 * that thread and waits briefly for it to be sent. Destruction joins the thread before it closes
 * the receivers that its handlers use.
 */
#include "DiscoverySession.h"

#include "OvrinIOSession.h"
#include "Utility.h"

#include "log/PluginLog.h"

#include <log4cplus/loggingmacros.h>

#include <future>
#include <typeinfo>

namespace upnp
{
namespace
{
/** Time a search waits for the I/O thread to send it. */
constexpr auto kSendWait = std::chrono::seconds(2);

// A message without NTS is a reply to a search; an unknown NTS value is treated the same way.
NotificationType notification_type(const std::map<std::string, std::string>& headers)
{
    const auto nts = headers.find("NTS");
    if (nts == headers.end())
        return NotificationType::response;
    if (nts->second == "ssdp:alive")
        return NotificationType::alive;
    if (nts->second == "ssdp:byebye")
        return NotificationType::byebye;
    if (nts->second == "ssdp:update")
        return NotificationType::update;
    return NotificationType::response;
}
} // namespace

std::string search_request(const std::string& searchTarget, const std::string& userAgent, int mx)
{
    std::string request = "M-SEARCH * HTTP/1.1\r\n"
                          "HOST:" +
                          std::string(multicast_ip) + ":" + std::to_string(ssdp_port) +
                          "\r\n"
                          "MAN:\"ssdp:discover\"\r\n"
                          "MX:" +
                          std::to_string(mx) + "\r\n" + "ST:" + searchTarget + "\r\n";
    if (!userAgent.empty())
        request += "USER-AGENT:" + userAgent + "\r\n";
    return request + "\r\n";
}

Receiver::Receiver(DiscoverySession& owner_, asio::io_context& io) : owner(owner_), socket(io)
{
    socket.open(asio::ip::udp::v4());
    // Must precede bind, so that other SSDP programs on the host can hold the same port.
    socket.set_option(asio::socket_base::reuse_address(true));
    socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), ssdp_port));
    socket.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4(multicast_ip)));
}

void Receiver::start()
{
    // The handler keeps a plain this, so the receiver must exist as long as the I/O thread can run
    // handlers.
    socket.async_receive_from(asio::buffer(buffer), sender,
                              [this](const std::error_code& error, std::size_t bytes)
                              { handle_receive_from(error, bytes); });
}

void Receiver::send_search(const std::string& request)
{
    const asio::ip::udp::endpoint group(asio::ip::make_address_v4(multicast_ip), ssdp_port);
    socket.send_to(asio::buffer(request), group);
}

void Receiver::close()
{
    std::error_code ignored;
    socket.close(ignored);
}

std::optional<Receiver::Message> Receiver::parse_datagram(const char* data, std::size_t size,
                                                          const std::string& from)
{
    const std::string text(data, std::min<std::size_t>(size, 4096));
    if (text.rfind("M-SEARCH", 0) == 0)
        return std::nullopt; // a search by some host, our own included
    const auto headers = utility::extract_headers(utility::split_lines(text, '\n'));
    const auto location = headers.find("LOCATION");
    const auto usn = headers.find("USN");
    // Search replies name the target in ST, notifications in NT.
    auto target = headers.find("ST");
    if (target == headers.end())
        target = headers.find("NT");
    if (location == headers.end() || usn == headers.end() || target == headers.end())
        return std::nullopt;
    // The description must come from the host that answered, or anybody could point us at a
    // third host.
    if (const auto parts = utility::split_location(location->second); parts && parts->host != from)
        return std::nullopt;
    return Message{notification_type(headers), location->second, usn->second, target->second};
}

void Receiver::handle_receive_from(const std::error_code& error, std::size_t bytes)
{
    if (error)
        return;
    try
    {
        // The callbacks run here on the I/O thread. try_call does not wait for the registry mutex,
        // so a message is dropped when another thread holds it.
        if (auto message = parse_datagram(buffer.data(), bytes, sender.address().to_string()))
            if (!owner.callbacks.try_call(message->type, message->location, message->usn, message->target))
                LOG4CPLUS_TRACE(ovrinio::pluginLogger(), "SSDP message dropped: session busy");
    }
    catch (const std::exception& e)
    {
        LOG4CPLUS_DEBUG(ovrinio::pluginLogger(), "SSDP message ignored: " << e.what());
    }
    // Started last, because the next receive overwrites buffer and sender. Exceptions are caught
    // above so that this line is still reached.
    start();
}

DiscoverySession::DiscoverySession() : work(asio::make_work_guard(io))
{
    receivers.push_back(std::make_unique<Receiver>(*this, io));
    for (auto& receiver : receivers)
        receiver->start();
    thread = std::thread(
        [this]
        {
            for (;;)
            {
                try
                {
                    // The work guard keeps run from returning while idle; it returns after stop.
                    // An exception from a handler leaves run, and calling it again resumes the
                    // loop.
                    io.run();
                    return;
                }
                catch (const std::exception& e)
                {
                    LOG4CPLUS_WARN(ovrinio::pluginLogger(), "SSDP I/O loop: " << e.what());
                }
            }
        });
}

DiscoverySession::~DiscoverySession()
{
    work.reset();
    // Ends the loop without waiting for the pending receive, which would otherwise keep run busy.
    io.stop();
    if (thread.joinable())
        thread.join();
    for (auto& receiver : receivers)
        receiver->close();
    // The sockets must be gone before the io context they belong to.
    receivers.clear();
}

void DiscoverySession::search(const std::string& searchTarget, const std::string& userAgent)
{
    const auto request = search_request(searchTarget, userAgent);
    // Shared with the handler, since the wait below may time out and return while the handler is
    // still queued.
    auto sent = std::make_shared<std::promise<void>>();
    auto done = sent->get_future();
    asio::post(io,
               [this, request, sent]
               {
                   for (auto& receiver : receivers)
                   {
                       try
                       {
                           receiver->send_search(request);
                       }
                       catch (const std::exception& e)
                       {
                           LOG4CPLUS_DEBUG(ovrinio::pluginLogger(), "M-SEARCH not sent: " << e.what());
                       }
                   }
                   sent->set_value();
               });
    // Returns after the send or after two seconds, whichever is first. On the I/O thread itself,
    // for instance in a callback, it would wait the full time, because the posted handler cannot
    // run until it returns.
    done.wait_for(kSendWait);
}

void search(Session& session, const std::string& searchTarget, const std::string& userAgent)
{
    if (auto* discovery = dynamic_cast<DiscoverySession*>(&session))
        return discovery->search(searchTarget, userAgent);
    // The reference cast throws std::bad_cast when the session is of neither type.
    dynamic_cast<OvrinIOSession&>(session).inner().search(searchTarget, userAgent);
}

} // namespace upnp
