#pragma once

#include <string>
#include <sys/types.h>

namespace velumo::test
{

/** A private JACK server for one test: Debian's jackd with the dummy back end under a unique
    name, without real-time scheduling. It dies with the test process, and the destructor stops
    it. When jackd is missing or does not come up within a few seconds, isRunning() is false and
    the test should skip. Clients reach it by name: JackServerName with getName(), or the
    environment variable JACK_DEFAULT_SERVER for clients that open the default server. */
class JackTestServer
{
public:
    /** The period for a test that measures through the server: the longest the dummy back end
        takes (8192 frames, 170 ms at 48 kHz). The server runs without real-time scheduling on a
        shared machine, where a cycle whose clients run late is an xrun that spoils the take. */
    static constexpr int measurementPeriod = 8192;

    JackTestServer(int sampleRate, int periodSize);
    ~JackTestServer();
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    bool isRunning() const { return running; }
    const std::string& getName() const { return name; }
    const std::string& getFailure() const { return failure; }

private:
    void stop();

    std::string name;
    std::string failure;
    pid_t pid = -1;
    bool running = false;
};

} // namespace velumo::test
