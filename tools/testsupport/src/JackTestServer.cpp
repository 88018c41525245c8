/*
 * Runs a jackd with the dummy driver as a child process for as long as the object needs it. The
 * constructor forks, then probes with a short-lived client until the server answers, the child
 * exits or the time is up; it sets running or leaves the reason in failure. A positive pid means
 * there is a child to end, and stop() clears it, so a second call does nothing.
 */
#include "velumo_test/JackTestServer.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velumo::test
{
namespace
{
std::string findJackd()
{
    for (const char* candidate : {"/usr/bin/jackd", "/usr/local/bin/jackd"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

// Polls every 20 ms and reaps the child once it has exited. An error from waitpid also counts as
// gone, since there is then no child to wait for; false means the timeout passed.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid || result < 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
} // namespace

JackTestServer::JackTestServer(int sampleRate, int periodSize)
{
    static std::atomic<int> counter{0};
    // The process id separates test programs running side by side, the counter several servers
    // within one program.
    name = "velumo-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const std::string jackd = findJackd();
    if (jackd.empty())
    {
        failure = "jackd is not installed";
        return;
    }

    std::vector<std::string> args{jackd, "-n",
                                  name,  "--no-realtime",
                                  "-d",  "dummy",
                                  "-r",  std::to_string(sampleRate),
                                  "-p",  std::to_string(periodSize)};
    // These pointers lead into the strings of args, which must stay unchanged until execv has used
    // them.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    pid = fork();
    if (pid < 0)
    {
        failure = "fork failed";
        return;
    }
    if (pid == 0)
    {
        // Child: die with the test, keep quiet, and never touch a sound card.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that case.
        if (getppid() != parent)
            _exit(1);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0)
        {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        execv(argv[0], argv.data());
        // Reached only when execv fails. The parent then sees the child exit and reports a failed
        // start.
        _exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            // waitpid has already reaped the child, so its id may be reused; clearing it keeps
            // stop() from signalling another process.
            pid = -1;
            failure = "jackd exited at start";
            return;
        }
        jack_status_t openStatus{};
        jack_client_t* probe =
            jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                             &openStatus, name.c_str());
        if (probe != nullptr)
        {
            jack_client_close(probe);
            running = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    failure = "jackd did not come up within 10 s";
    stop();
}

JackTestServer::~JackTestServer()
{
    stop();
}

void JackTestServer::stop()
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (!waitForExit(pid, std::chrono::seconds(5)))
    {
        kill(pid, SIGKILL);
        waitForExit(pid, std::chrono::seconds(5));
    }
    pid = -1;
    running = false;
}

} // namespace velumo::test
