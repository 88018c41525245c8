/*
 * Fetches a document over plain HTTP/1.0, with a blocking call around an asynchronous exchange.
 * http_get builds a client, whose thread runs the handler chain from on_connect to read_body, and
 * waits on the completion they share. The end of the exchange or a cancellation, whichever comes
 * first, settles that completion; a timeout just throws and leaves the client's destructor to stop
 * the exchange. Where both mutexes are held, the cancellation's is taken before the completion's.
 */
#include "HttpClient.h"

#include <istream>
#include <stdexcept>
#include <string_view>

namespace upnp
{
namespace
{
// Bound on the status line and header block, so a peer cannot grow the buffer without end.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

/** Ends the exchange with `error` unless it has ended already. */
void complete(completion& done, const std::string& error)
{
    {
        const std::lock_guard lock(done.mutex);
        if (done.done)
            return;
        done.done = true;
        done.error = error;
    }
    // The completion outlives this call even without the lock: http_get destroys it only after the
    // registration, which waits for a running cancel(), and the client, which joins its thread.
    done.changed.notify_all();
}
} // namespace

/** Keeps one waiting request on a cancellation for as long as it lives. */
class cancel_registration
{
public:
    cancel_registration(cancellation* owner_, completion& done_) : owner(owner_), done(done_)
    {
        if (owner == nullptr)
            return;
        // Checking stopped and inserting under one lock means that a concurrent cancel() either
        // finds this request in waiting or is seen here.
        const std::lock_guard lock(owner->mutex);
        if (owner->stopped)
            complete(done, "session ended");
        else
            owner->waiting.insert(&done);
    }
    ~cancel_registration()
    {
        if (owner == nullptr)
            return;
        const std::lock_guard lock(owner->mutex);
        owner->waiting.erase(&done);
    }
    cancel_registration(const cancel_registration&) = delete;
    cancel_registration& operator=(const cancel_registration&) = delete;

private:
    cancellation* owner;
    completion& done;
};

void cancellation::cancel()
{
    const std::lock_guard lock(mutex);
    stopped = true;
    for (auto* done : waiting)
        complete(*done, "session ended");
}

bool cancellation::cancelled() const
{
    const std::lock_guard lock(mutex);
    return stopped;
}

std::string client::request_text(const utility::URLDetails& url, const std::string& pathOverride,
                                 const std::string& accept)
{
    // HTTP/1.0 with Connection: close asks the peer to mark the end of the body by closing, which
    // is the end read_body waits for.
    return "GET " + (pathOverride.empty() ? url.path : pathOverride) + " HTTP/1.0\r\n" + "Host: " + url.host +
           "\r\n" + "Accept: " + (accept.empty() ? std::string("*/xml") : accept) + "\r\n" +
           "Connection: close\r\n\r\n";
}

client::client(const utility::URLDetails& url, completion& completion_, const std::string& pathOverride,
               const std::string& accept, std::size_t maxBody_)
    : done(completion_), maxBody(maxBody_), socket(io), response(kMaxHeaderBytes + maxBody_)
{
    std::ostream(&request) << request_text(url, pathOverride, accept);
    const asio::ip::tcp::endpoint peer(asio::ip::make_address_v4(url.host), url.port);
    socket.async_connect(peer, [this](const std::error_code& error) { on_connect(error); });
    // The connect is queued before the thread starts, since io.run() returns at once when it has
    // no work.
    thread = std::thread([this] { io.run(); });
}

client::~client()
{
    // Handlers hold a bare this, so the thread must be joined before the members go; stop() makes
    // run() return without waiting for pending operations.
    io.stop();
    if (thread.joinable())
        thread.join();
    std::error_code ignored;
    socket.close(ignored);
}

void client::finish(const std::string& error)
{
    complete(done, error);
}

void client::on_connect(const std::error_code& error)
{
    if (error)
        return finish("connect failed: " + error.message());
    asio::async_write(socket, request,
                      [this](const std::error_code& writeError, std::size_t)
                      {
                          if (writeError)
                              return finish("write failed: " + writeError.message());
                          asio::async_read_until(socket, response, "\r\n",
                                                 [this](const std::error_code& e, std::size_t)
                                                 { on_status_line(e); });
                      });
}

void client::on_status_line(const std::error_code& error)
{
    if (error)
        return finish("invalid response");
    std::istream stream(&response);
    std::string version;
    unsigned int status = 0;
    stream >> version >> status;
    std::string rest;
    std::getline(stream, rest);
    // "HTTP/1.0 200 OK" gives version HTTP/1.0, status 200 and the rest " OK" with its CR. A
    // status that is not a number puts the stream in a failed state and is rejected here.
    if (!stream || version.rfind("HTTP/", 0) != 0)
        return finish("invalid response");
    if (status != 200)
        return finish("response code: " + std::to_string(status));
    // A response without header lines has its blank line right after the status line.
    if (response.size() >= 2 &&
        std::string_view(static_cast<const char*>(response.data().data()), 2) == "\r\n")
    {
        response.consume(2);
        return read_body();
    }
    asio::async_read_until(socket, response, "\r\n\r\n",
                           [this](const std::error_code& e, std::size_t) { on_headers(e); });
}

void client::on_headers(const std::error_code& error)
{
    if (error)
        return finish("invalid response");
    std::istream stream(&response);
    // getline removes the LF, so the blank line arrives as a lone CR. Body bytes received along
    // with the headers stay in the buffer for read_body.
    for (std::string line; std::getline(stream, line) && line != "\r";)
    {
    }
    read_body();
}

void client::read_body()
{
    // Inserting an empty buffer would set the failbit of body and lose the later chunks, hence the
    // size check.
    if (response.size() > 0)
    {
        bodySize += response.size();
        // With maxBody 1000, chunks of 600 and 400 pass, and one more byte ends the exchange.
        if (bodySize > maxBody)
            return finish("response too large");
        body << &response;
    }
    asio::async_read(socket, response, asio::transfer_at_least(1),
                     [this](const std::error_code& error, std::size_t)
                     {
                         if (error == asio::error::eof)
                         {
                             bodySize += response.size();
                             if (bodySize > maxBody)
                                 return finish("response too large");
                             if (response.size() > 0)
                                 body << &response;
                             return finish({});
                         }
                         if (error)
                             return finish("read failed: " + error.message());
                         read_body();
                     });
}

std::string http_get(const utility::URLDetails& url, const std::string& pathOverride,
                     const std::string& accept, std::chrono::milliseconds timeout, std::size_t maxBody,
                     cancellation* cancel)
{
    completion done;
    client exchange(url, done, pathOverride, accept, maxBody);
    // Declared after done and exchange so that it is destroyed before them. The lock below goes
    // first, because this destructor takes the cancellation's mutex.
    const cancel_registration registration(cancel, done);
    std::unique_lock lock(done.mutex);
    if (!done.changed.wait_for(lock, timeout, [&] { return done.done; }))
        throw std::runtime_error("request timed out");
    if (!done.error.empty())
        throw std::runtime_error(done.error);
    lock.unlock();
    // The client's thread no longer touches body once it has set done, so reading it needs no
    // lock.
    return exchange.content();
}

} // namespace upnp
