/*
 * Accepts TCP connections on one thread and answers each on a thread of its own, from prepared
 * responses looked up by path. One mutex guards the routes, the recorded requests and the growing
 * list of threads; a serving thread copies its route under the lock and sends after releasing it.
 * The destructor writes one byte to the stop pipe, which nobody reads out, so it wakes every
 * waiting thread.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ovrinio::testing
{
namespace
{
/** Waits until fd is readable or the stop pipe is; true for fd. */
bool waitReadable(int fd, int stopFd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // poll also fails when a signal interrupts it, so the wait is simply repeated.
    while (::poll(fds, 2, -1) < 0)
    {
    }
    // The stop pipe wins even if fd has data. Hang-up and error count as readable, so that the
    // following recv or accept reports them.
    return (fds[1].revents & POLLIN) == 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer(const std::string& address) : address_(address)
{
    if (::pipe(stopPipe_) != 0)
        throw std::runtime_error("pipe");
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays zero, which makes bind pick a free one; getsockname reads it back below.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener_, 16) != 0)
        throw std::runtime_error("cannot listen on " + address);
    socklen_t size = sizeof local;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
    // Started last, as the thread uses the listener and the pipe at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    const char stop = 1;
    (void)!::write(stopPipe_[1], &stop, 1);
    // Once the acceptor has ended no thread is added any more, so the list can be walked without
    // the lock.
    acceptor_.join();
    for (auto& connection : connections_)
        connection.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void LoopbackHttpServer::route(const std::string& path, Route route)
{
    const std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

std::string LoopbackHttpServer::ok(const std::string& body, const std::string& contentType)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<std::string> LoopbackHttpServer::requests() const
{
    const std::lock_guard lock(mutex_);
    return requests_;
}

int LoopbackHttpServer::requestsFor(const std::string& path) const
{
    int count = 0;
    // Works on a copy of the list. The space after the path keeps "/a" from also counting "/ab".
    for (const auto& request : requests())
        if (request.rfind("GET " + path + " ", 0) == 0)
            ++count;
    return count;
}

void LoopbackHttpServer::acceptLoop()
{
    while (waitReadable(listener_, stopPipe_[0]))
    {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0)
            continue;
        const std::lock_guard lock(mutex_);
        connections_.emplace_back([this, connection] { serve(connection); });
    }
}

void LoopbackHttpServer::serve(int connection)
{
    std::string request;
    char chunk[1024];
    // The headers may arrive in several pieces. The loop also ends when the client closes or the
    // server stops.
    while (request.find("\r\n\r\n") == std::string::npos && waitReadable(connection, stopPipe_[0]))
    {
        const auto n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        request.append(chunk, std::size_t(n));
    }
    Route route{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", Mode::answer};
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request.substr(0, request.find("\r\n\r\n") + 4));
        const auto end = request.find(" HTTP/");
        // For "GET /a HTTP/1.1" end is 6, so the two characters from index 4 give "/a".
        const auto path =
            request.size() > 4 && end != std::string::npos ? request.substr(4, end - 4) : std::string();
        // Methods other than GET keep the 404 response, even for a known path.
        if (const auto found = routes_.find(path); request.rfind("GET ", 0) == 0 && found != routes_.end())
            route = found->second;
    }
    if (route.mode == Mode::neverAnswer)
    {
        // Until the client closes its end or the server stops.
        while (waitReadable(connection, stopPipe_[0]) && ::recv(connection, chunk, sizeof chunk, 0) > 0)
        {
        }
    }
    else
    {
        // send may take only part of the response, so it continues from what was sent.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process.
        for (std::size_t sent = 0; sent < route.response.size();)
        {
            const auto n =
                ::send(connection, route.response.data() + sent, route.response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
    }
    ::close(connection);
}

} // namespace ovrinio::testing
