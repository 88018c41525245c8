#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrinio::testing
{

/** A test peer that plays the devices of a network: it listens in the SSDP group on port 1900
    (bound to the group address, so unicast to port 1900 still reaches the library's socket alone)
    and answers every M-SEARCH with its replies, sent from another socket to the searcher. Runs only
    inside a private network namespace; on a port of its own it needs none. */
class SsdpResponder
{
public:
    /** Where the responder listens. */
    enum class Listening
    {
        ssdpGroup,   ///< the SSDP group on port 1900 (inside a private network namespace)
        loopbackPort ///< a free port of 127.0.0.1 (port()), for a searcher told to send there
    };

    explicit SsdpResponder(Listening listening = Listening::ssdpGroup);
    ~SsdpResponder();

    /** Replies sent, in order, for every M-SEARCH received. */
    void setReplies(std::vector<std::string> replies);

    /** The M-SEARCH datagrams received so far. */
    std::vector<std::string> searches() const;
    /** Waits until `count` searches arrived; false after `timeoutMs`. */
    bool waitForSearches(std::size_t count, int timeoutMs) const;

    /** Sends one datagram from the reply socket. */
    void sendTo(const std::string& text, const std::string& host, int port) const;

    /** The port it listens on. */
    int port() const { return port_; }

    /** Address and port of the last searcher. */
    std::string lastSearcherHost() const;
    int lastSearcherPort() const;

private:
    void receiveLoop();

    int listener_ = -1;
    int port_ = 0;
    int replySocket_ = -1;
    int stopPipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> replies_;
    std::vector<std::string> searches_;
    std::string searcherHost_;
    int searcherPort_ = 0;
    std::thread thread_;
};

/** A search reply (HTTP/1.1 200 OK) with the given headers, each "NAME: value". */
std::string ssdpReply(const std::string& location, const std::string& usn,
                      const std::string& searchTarget = "upnp:rootdevice");

} // namespace ovrinio::testing
