/*
 * Runs a small HTTP service on the loopback interface that answers a posted form with computed
 * filters or with a configured fault. One thread runs the io_context: accept() hands a connection
 * to serve(), which reads the request, has replyBody() build the text and writes it before the
 * next accept is started. Faults of the transfer go through serveTransferFault(), and a slow reply
 * gets a thread of its own. The last request is kept under stateLock for other threads to read,
 * while trickleLock guards the stop signal. The acceptor belongs to the service's thread once that
 * runs, so other threads post their work to it.
 */
#include "DspService.h"

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/TimeCorrectionFir.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/archive/ServiceExchange.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace velumo::dspservice
{
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace
{
// Gives 0 to 15, or -1 for a character that is no hex digit, which percentDecode uses to recognise
// a broken escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%41" gives 4 * 16 + 1 = 65, the letter A. An escape that is cut off or has a wrong digit, such
// as "%4" at the end or "%zz", is not an error: its characters are copied as they are.
std::string percentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '+')
            out += ' ';
        else if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 &&
                 hexValue(text[i + 2]) >= 0)
        {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

/** The largest request body the service reads. */
constexpr std::size_t maxBodyBytes = std::size_t(32) << 20;

/** A whole HTTP/1.1 response; without a length, the body ends when the connection closes. */
std::string rawResponse(int status, const char* reason, const std::string& body, bool announceLength)
{
    std::string raw =
        "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain\r\n";
    if (announceLength)
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n";
    return raw + body;
}

// These faults need control over the raw bytes, the length or the timing on the socket, so serve()
// sends them past the regular HTTP response.
bool isTransferFault(Fault fault)
{
    return fault == Fault::trickle || fault == Fault::errorStatusOkBody || fault == Fault::oversizedBody ||
           fault == Fault::truncatedBody;
}
} // namespace

// The comparison is exact, including case, and an unknown name falls through to Fault::none.
Fault faultNamed(const std::string& name)
{
    static const std::pair<const char*, Fault> names[] = {{"empty-body", Fault::emptyBody},
                                                          {"unknown-status", Fault::unknownStatus},
                                                          {"count-mismatch", Fault::countMismatch},
                                                          {"garbage", Fault::garbage},
                                                          {"oversized", Fault::oversized},
                                                          {"no-separator", Fault::noSeparator},
                                                          {"error-page", Fault::errorPage},
                                                          {"late", Fault::late},
                                                          {"trickle", Fault::trickle},
                                                          {"error-status-ok-body", Fault::errorStatusOkBody},
                                                          {"oversized-body", Fault::oversizedBody},
                                                          {"truncated-body", Fault::truncatedBody}};
    for (const auto& [text, fault] : names)
        if (name == text)
            return fault;
    return Fault::none;
}

std::vector<std::pair<std::string, std::string>> parseForm(const std::string& body)
{
    std::vector<std::pair<std::string, std::string>> form;
    std::size_t start = 0;
    // The end of the text counts as a last separator: end becomes body.size(), start then passes
    // it and the loop ends. An empty body takes one round and yields no pair.
    while (start <= body.size())
    {
        auto end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const auto pair = body.substr(start, end - start);
        // Drops the empty pieces that "a=1&&b=2" or a trailing "&" would leave.
        if (!pair.empty())
        {
            // Splitting comes before decoding, so an escaped "&" or "=" stays part of its value.
            // The first "=" divides the pair: "a=b=c" gives the value "b=c", and a name without
            // "=" gets an empty value.
            const auto eq = pair.find('=');
            form.emplace_back(percentDecode(pair.substr(0, eq)),
                              eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return form;
}

DspService::DspService(const ServiceConfig& serviceConfig, std::uint16_t port)
    : config(serviceConfig), acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), port))
{
    // Reads the port back, because with port 0 the system has chosen one. setListening() needs
    // this number to open the same port again.
    boundPort = acceptor.local_endpoint().port();
    accept();
    // The thread starts last, when the port is known and the first accept is waiting, so it finds
    // the members ready.
    worker = std::thread([this] { io.run(); });
}

DspService::~DspService()
{
    // The acceptor and the held sockets are used on the service's thread, so they are closed
    // there. The explicit stop is needed because the work guard would keep io.run() from
    // returning.
    boost::asio::post(io,
                      [this]
                      {
                          boost::system::error_code ignored;
                          acceptor.close(ignored);
                          for (auto& socket : held)
                              socket->close(ignored);
                          io.stop();
                      });
    worker.join();
    // The service's thread has ended: no trickle starts any more.
    {
        // Setting the flag under the lock keeps a trickle from missing it between testing the
        // condition and going to sleep, which would delay its end by an interval.
        const std::lock_guard guard(trickleLock);
        stopping = true;
    }
    trickleWake.notify_all();
    // No lock is needed for the vector here: the one thread that adds to it has been joined.
    for (auto& trickler : tricklers)
        trickler.join();
}

std::string DspService::location() const
{
    return "http://127.0.0.1:" + std::to_string(boundPort) + "/timecorr";
}

std::string DspService::lastPayload() const
{
    // The service's thread may be storing the next request, so the copy is made while the lock is
    // held.
    const std::lock_guard guard(stateLock);
    return payload;
}

std::vector<std::pair<std::string, std::string>> DspService::lastParameters() const
{
    const std::lock_guard guard(stateLock);
    return parameters;
}

// The work runs on the service's thread and this call blocks until it is done. Called from that
// same thread it would wait for itself for good. Asking for the state that already holds changes
// nothing and returns true.
bool DspService::setListening(bool listening)
{
    std::promise<bool> done;
    // The promise is captured by reference, which is sound because the function does not return
    // before the value has been set.
    boost::asio::post(io,
                      [this, listening, &done]
                      {
                          boost::system::error_code error;
                          if (!listening)
                              acceptor.close(error);
                          else if (!acceptor.is_open())
                          {
                              const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(),
                                                           boundPort);
                              acceptor.open(endpoint.protocol(), error);
                              // Lets the port be bound again while earlier connections on it are
                              // still winding down in the system.
                              if (!error)
                                  acceptor.set_option(tcp::acceptor::reuse_address(true), error);
                              if (!error)
                                  acceptor.bind(endpoint, error);
                              if (!error)
                                  acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
                              // A half-opened acceptor is closed again, so is_open() below reports
                              // the failure and a later call can start afresh. On success a new
                              // accept has to be started, since closing cancelled the former one.
                              if (error)
                                  acceptor.close(error);
                              else
                                  accept();
                          }
                          done.set_value(acceptor.is_open() == listening);
                      });
    return done.get_future().get();
}

void DspService::accept()
{
    acceptor.async_accept(
        [this](boost::system::error_code error, tcp::socket socket)
        {
            // Closing the acceptor ends the pending accept with an error. Returning without
            // another accept() breaks the chain until setListening(true) starts it anew.
            if (error)
                return;
            // The connection is served to its end before the next accept, so requests are handled
            // one after the other and replyBody() never runs twice at once on this thread.
            serve(std::move(socket));
            accept();
        });
}

void DspService::serve(tcp::socket socket)
{
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // The limit has to be set before reading. A larger body makes the read fail, and the
    // connection is then dropped without a reply or a count.
    parser.body_limit(maxBodyBytes);
    boost::system::error_code error;
    http::read(socket, buffer, parser, error);
    if (error)
        return;
    const auto form = parseForm(parser.get().body());
    ++requests;
    if (config.fault == Fault::late)
    {
        // Keeping the socket keeps the connection open; as a local it would close on return and
        // the client would see an end instead of silence.
        held.push_back(std::make_unique<tcp::socket>(std::move(socket)));
        return;
    }
    if (isTransferFault(config.fault))
    {
        serveTransferFault(std::move(socket), replyBody(form));
        return;
    }
    http::response<http::string_body> response(http::status::ok, parser.get().version());
    response.set(http::field::content_type, "text/plain");
    response.keep_alive(false);
    response.body() = replyBody(form);
    // Derives the length header from the body, so it has to come after the body is set.
    response.prepare_payload();
    http::write(socket, response, error);
    socket.shutdown(tcp::socket::shutdown_both, error);
}

void DspService::serveTransferFault(tcp::socket socket, const std::string& body)
{
    boost::system::error_code error;
    switch (config.fault)
    {
    case Fault::trickle:
    {
        // The thread outlives this call and the body reference, so it takes its own copy of the
        // whole response.
        auto raw = rawResponse(200, "OK", body, true);
        const std::lock_guard guard(trickleLock);
        // The socket sits behind a shared_ptr because a lambda's captures are const in its body,
        // while trickle() needs a socket it can change.
        tricklers.emplace_back(
            [this, raw = std::move(raw), connection = std::make_shared<tcp::socket>(std::move(socket))]
            { trickle(*connection, raw); });
        // Leaves without the shutdown below: the socket has moved to the new thread, which shuts
        // it down itself.
        return;
    }
    case Fault::errorStatusOkBody:
        boost::asio::write(socket, boost::asio::buffer(rawResponse(500, "Internal Server Error", body, true)),
                           error);
        break;
    case Fault::truncatedBody:
    {
        // The header announces the full length, but half of the body is held back: of an 11-byte
        // body 6 bytes go out. A body of 0 or 1 byte would be sent complete.
        const auto raw = rawResponse(200, "OK", body, true);
        boost::asio::write(socket, boost::asio::buffer(raw.data(), raw.size() - body.size() / 2), error);
        break;
    }
    case Fault::oversizedBody:
    {
        boost::asio::write(
            socket, boost::asio::buffer(rawResponse(200, "OK", config.successStatus + ";", false)), error);
        // Written in blocks, so the service never holds the whole of it.
        const std::string block(64 * 1024, 'A');
        // The size is rounded up to whole blocks; the default of 25 MiB takes exactly 400. A
        // client that hangs up sets the error and ends the loop early.
        for (std::size_t sent = 0; sent < config.oversizedBodyBytes && !error; sent += block.size())
            boost::asio::write(socket, boost::asio::buffer(block), error);
        break;
    }
    default:
        break;
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
}

void DspService::trickle(tcp::socket& socket, const std::string& raw)
{
    // At least 1, as the rate is a divisor below.
    const auto rate = static_cast<std::size_t>(std::max(1, config.trickleBytesPerSecond));
    // About twenty sends a second, at least one byte each.
    const std::size_t step = std::max<std::size_t>(1, rate / 20);
    // At 150 bytes a second a step is 150 / 20 = 7 bytes and the pause 7,000,000 / 150 = 46,666
    // microseconds. Below 20 the step is 1 byte and the pause grows instead, up to a second at
    // rate 1.
    const auto interval = std::chrono::microseconds(1000000 * step / rate);
    boost::system::error_code error;
    for (std::size_t sent = 0; sent < raw.size() && !error;)
    {
        const auto n = std::min(step, raw.size() - sent);
        boost::asio::write(socket, boost::asio::buffer(raw.data() + sent, n), error);
        sent += n;
        // The lock is taken after the write, so one slow client does not hold up other trickles or
        // the destructor. The wait returns true as soon as the service stops and false when the
        // interval has passed.
        std::unique_lock guard(trickleLock);
        if (trickleWake.wait_for(guard, interval, [this] { return stopping; }))
            break;
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
}

std::string DspService::replyBody(const std::vector<std::pair<std::string, std::string>>& form)
{
    std::string requestPayload;
    if (!form.empty())
    {
        // The last parameter is the fallback even when a payload name is configured but absent
        // from the form. If the configured name occurs more than once, its last value wins.
        requestPayload = form.back().second;
        if (!config.payloadParameter.empty())
            for (const auto& [name, value] : form)
                if (name == config.payloadParameter)
                    requestPayload = value;
    }
    {
        // The request is recorded before any fault is applied, so tests can read it in the fault
        // modes too. The lock ends with this block and is not held during the filter computation.
        const std::lock_guard guard(stateLock);
        payload = requestPayload;
        parameters = form;
    }

    // These faults answer without looking at the payload. The others, countMismatch and the
    // transfer faults among them, go on to compute a real reply.
    switch (config.fault)
    {
    case Fault::emptyBody:
        return {};
    case Fault::unknownStatus:
        return "NO_SUCH_STATUS;something";
    case Fault::otbName:
        return config.failureStatus + ";OTB:" + config.faultText;
    case Fault::garbage:
        return config.successStatus + ";#not a payload#";
    case Fault::oversized:
        return config.successStatus + ";999999999.ABCDEFGH";
    case Fault::errorPage:
        return "<!DOCTYPE html>\n<html><head><title>Service unavailable</title>\n"
               "<style>body { font-family: sans-serif; color: #333; } h1 { margin: 0; }</style></head>\n"
               "<body><h1>Service unavailable</h1><p>Please try again later.&nbsp;</p></body></html>\n";
    case Fault::noSeparator:
    {
        std::string garbage(config.garbageBodyBytes, 'x');
        // Puts a letter at each 61st place, for example A at 0 and J at 61 (61 % 26 is 9). With
        // filler and letters alone, no ";" can occur.
        for (std::size_t i = 0; i < garbage.size(); i += 61)
            garbage[i] = char('A' + i % 26);
        return garbage;
    }
    default:
        break;
    }

    std::vector<ovrintoolbox::SingleChannelServerComputationInputData> records;
    if (!ovrintoolbox::service::decodeRequest(juce::String(requestPayload), records))
        return config.failureStatus + ";bad request";

    ovrintoolbox::service::ReplyRecords reply;
    for (const auto& record : records)
    {
        // A record that is not valid still gets an output, an empty one, so the replies stay in
        // step with the requests.
        auto out = std::make_unique<ovrintoolbox::SingleChannelServerComputationOutputData>();
        if (record.isValid)
            for (const auto rate : record.desiredSampleRates)
            {
                float* taps = nullptr;
                int length = 0;
                const auto code = ovrintoolbox::timeCorrectionFir(record, rate, &taps, length);
                // One failing rate ends the whole reply: the client gets the error's name and none
                // of the filters computed so far. A code without a name is reported as UNKNOWN.
                if (code != ovrintoolbox::OK)
                {
                    const char* name = ovrintoolbox::errCodeName(code);
                    return config.failureStatus + ";OTB:" + (name != nullptr ? name : "UNKNOWN");
                }
                out->timeCorrFilterMap[rate] = ovrintoolbox::Vector<float>{length, taps};
            }
        reply.push_back(std::move(out));
    }
    // Three records become two. With none there is nothing to remove, so one is added instead and
    // the count is wrong in that case as well.
    if (config.fault == Fault::countMismatch && !reply.empty())
        reply.pop_back();
    else if (config.fault == Fault::countMismatch)
        reply.push_back(std::make_unique<ovrintoolbox::SingleChannelServerComputationOutputData>());
    return config.successStatus + ";" + ovrintoolbox::service::encodeReply(reply).toStdString();
}
} // namespace velumo::dspservice
