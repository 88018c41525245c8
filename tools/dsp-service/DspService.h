#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/**
    A time-correction service of our own on the loopback interface: it answers the remote DSP
    service's form POST (the request records in the "Data" archive) with each channel's
    time-correction FIRs at the requested rates, computed by timeCorrectionFir. For tests it has
    fault modes.
*/
namespace velumo::dspservice
{
enum class Fault
{
    none,
    emptyBody,     // 200 with nothing in the body
    unknownStatus, // a status that no table holds
    otbName,       // the failure status with "OTB:" and faultText
    countMismatch, // one record fewer than asked for
    garbage,       // the success status with a payload that is no base-64 form
    oversized,     // the success status with a payload that states a huge block
    noSeparator,   // garbageBodyBytes of text without ";": no status, no payload
    errorPage,     // 200 with an HTML error page whose style sheet holds ";"
    late,          // never answers; the connection stays open until the service stops
    // Faults of the transfer; the reply itself is the right one unless said otherwise.
    trickle,           // the reply at trickleBytesPerSecond
    errorStatusOkBody, // status 500 with the success body
    oversizedBody,     // the success status and oversizedBodyBytes of text, with no length announced
    truncatedBody,     // the whole reply's length announced, half of it sent, then the connection closed
};

/** A fault's name as the program's --fault option takes it ("trickle", ...); none for an unknown one. */
Fault faultNamed(const std::string& name);

struct ServiceConfig
{
    /** The name of the form parameter that carries the payload; empty: the last parameter. */
    std::string payloadParameter;
    std::string successStatus = "OK";
    std::string failureStatus = "ERR";
    Fault fault = Fault::none;
    std::string faultText;
    int trickleBytesPerSecond = 150;
    std::size_t oversizedBodyBytes = std::size_t(25) << 20;
    std::size_t garbageBodyBytes = std::size_t(1) << 20;
};

class DspService
{
public:
    /** Listens on 127.0.0.1 at port (0: any free one) and serves on its own thread. Throws
        boost::system::system_error when the port cannot be bound. */
    DspService(const ServiceConfig& config, std::uint16_t port = 0);
    ~DspService();
    DspService(const DspService&) = delete;
    DspService& operator=(const DspService&) = delete;

    std::uint16_t port() const noexcept { return boundPort; }
    /** "http://127.0.0.1:<port>/timecorr" */
    std::string location() const;
    /** The number of requests answered (or held, in the late mode). */
    int requestCount() const noexcept { return requests.load(); }
    /** The payload of the last request, as it arrived. */
    std::string lastPayload() const;
    /** The decoded form parameters of the last request, in order. */
    std::vector<std::pair<std::string, std::string>> lastParameters() const;

    /** Stops listening (a new connection is refused, as by a service that is down) or listens again
        at the same port. Returns whether the service now is as asked; waits until the service's
        thread has done it. Any thread but the service's own. */
    bool setListening(bool listening);

    /** The reply body for a decoded form (exposed for the fuzz seeds and tests). */
    std::string replyBody(const std::vector<std::pair<std::string, std::string>>& form);

private:
    void accept();
    void serve(boost::asio::ip::tcp::socket socket);
    /** Writes one of the transfer faults' replies: at once, or on a thread of its own for a trickle. */
    void serveTransferFault(boost::asio::ip::tcp::socket socket, const std::string& body);
    /** Sends raw at the trickle rate; ends early when the service stops. Trickle thread. */
    void trickle(boost::asio::ip::tcp::socket& socket, const std::string& raw);

    ServiceConfig config;
    boost::asio::io_context io;
    // Keeps the service's thread running while nothing listens (setListening(false)).
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning{io.get_executor()};
    boost::asio::ip::tcp::acceptor acceptor;
    std::uint16_t boundPort = 0;
    std::atomic<int> requests{0};
    mutable std::mutex stateLock;
    std::string payload;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> held;
    std::mutex trickleLock;
    std::condition_variable trickleWake;
    bool stopping = false;
    std::vector<std::thread> tricklers;
    std::thread worker;
};

/** Splits an application/x-www-form-urlencoded body into decoded name and value pairs. */
std::vector<std::pair<std::string, std::string>> parseForm(const std::string& body);
} // namespace velumo::dspservice
