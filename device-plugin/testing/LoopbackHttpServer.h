#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrinio::testing
{

/** A small HTTP server for description and icon fetches, on its own plain sockets. Each
    connection gets a thread; requests are recorded. */
class LoopbackHttpServer
{
public:
    enum class Mode
    {
        answer,     ///< send `response` and close
        neverAnswer ///< read the request, then wait until the client gives up
    };
    struct Route
    {
        std::string response; ///< the whole response: status line, headers, body
        Mode mode = Mode::answer;
    };

    /** Listens on address (for example "127.0.0.1"), port chosen by the system. */
    explicit LoopbackHttpServer(const std::string& address = "127.0.0.1");
    ~LoopbackHttpServer();

    int port() const { return port_; }
    const std::string& address() const { return address_; }

    /** Serves `path` (the request line's second word). Unknown paths get 404. */
    void route(const std::string& path, Route route);
    /** A "200 OK" response with a body. */
    static std::string ok(const std::string& body, const std::string& contentType = "text/xml");

    /** Request texts received so far (up to the blank line). */
    std::vector<std::string> requests() const;
    /** How many requests asked for path. */
    int requestsFor(const std::string& path) const;

private:
    void acceptLoop();
    void serve(int connection);

    std::string address_;
    int listener_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace ovrinio::testing
