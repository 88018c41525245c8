#pragma once

#include "Utility.h"

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace upnp
{

/** What a waiting caller shares with a client: the client, or a cancellation before it, sets
    `done` (and `error` when the exchange failed or was cancelled) under `mutex` and then notifies;
    only the first to do so sets them. */
struct completion
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::string error;
};

/** One HTTP/1.0 GET on its own thread and I/O loop. The request is sent from the constructor; the
    caller waits on the completion and reads `content()` only after `done` without `error`. */
class client
{
public:
    /** Connects to url.host:url.port (dotted IPv4; throws when it is not) and requests the path
        override, or url.path when the override is empty. `accept` empty asks for "*\/xml". A body
        longer than maxBody ends the exchange with an error. */
    client(const utility::URLDetails& url, completion& done, const std::string& pathOverride,
           const std::string& accept, std::size_t maxBody);
    /** Stops the exchange if it still runs and waits for the client's thread. */
    ~client();

    client(const client&) = delete;
    client& operator=(const client&) = delete;

    /** The response body. Only after completion. */
    std::string content() const { return body.str(); }

    /** The request text sent for these arguments. */
    static std::string request_text(const utility::URLDetails& url, const std::string& pathOverride,
                                    const std::string& accept);

private:
    void on_connect(const std::error_code& error);
    void on_status_line(const std::error_code& error);
    void on_headers(const std::error_code& error);
    void read_body();
    void finish(const std::string& error);

    completion& done;
    std::size_t maxBody;
    asio::io_context io;
    asio::ip::tcp::socket socket;
    asio::streambuf request;
    asio::streambuf response;
    std::ostringstream body;
    std::size_t bodySize = 0;
    std::thread thread;
};

/** Ends the waits of the requests made with it, so that a session that ends need not wait for its
    fetches in flight. Any thread. */
class cancellation
{
public:
    /** Ends every request waiting on this object, and every later one at once, with the error
        "session ended". */
    void cancel();
    bool cancelled() const;

private:
    friend class cancel_registration;
    mutable std::mutex mutex;
    bool stopped = false;
    std::set<completion*> waiting;
};

/** A GET through a client, waiting up to `timeout` (or until `cancel`, when given, is cancelled).
    Returns the body; throws std::runtime_error "request timed out", "session ended", or the
    exchange's error. Caller's thread. */
std::string http_get(const utility::URLDetails& url, const std::string& pathOverride,
                     const std::string& accept, std::chrono::milliseconds timeout, std::size_t maxBody,
                     cancellation* cancel = nullptr);

} // namespace upnp
