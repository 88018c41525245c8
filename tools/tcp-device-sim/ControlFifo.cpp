/*
 * Feeds command lines from a named pipe to a handler on a background thread. The constructor makes
 * the pipe and both descriptors before it starts the thread, which then sleeps in poll until the
 * pipe has bytes or the stop event is set. The destructor sets that event, waits for the thread
 * and only then closes the descriptors and removes the pipe.
 */
#include "ControlFifo.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velumo
{
namespace
{
/** The longest command line kept; a longer one is dropped whole. */
constexpr std::size_t longestLine = 4096;

std::runtime_error failure(const std::string& what, const std::string& path)
{
    // Reads errno, so it has to be called before anything else can change it.
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}
} // namespace

ControlFifo::ControlFifo(std::string path, Handler lineHandler)
    : fifoPath(std::move(path)), handler(std::move(lineHandler))
{
    struct stat existing = {};
    // lstat looks at the path itself, so a symbolic link is refused even when it points to a pipe.
    if (::lstat(fifoPath.c_str(), &existing) == 0)
    {
        if (!S_ISFIFO(existing.st_mode))
            throw std::runtime_error("not a named pipe: " + fifoPath);
        ::unlink(fifoPath.c_str());
    }
    if (::mkfifo(fifoPath.c_str(), 0600) != 0)
        throw failure("cannot make the named pipe", fifoPath);
    // Opened for reading and writing: the pipe never reports an end when a writer closes it.
    fifoFd = ::open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (fifoFd < 0 || stopFd < 0)
    {
        // The message is built first, since the clean-up calls may change errno. The destructor
        // does not run when a constructor throws, so everything is released here.
        const auto error = failure("cannot open the named pipe", fifoPath);
        if (fifoFd >= 0)
            ::close(fifoFd);
        if (stopFd >= 0)
            ::close(stopFd);
        ::unlink(fifoPath.c_str());
        throw error;
    }
    // The reader takes no signals: the program's own thread waits for them.
    sigset_t all, previous;
    // A new thread inherits the signal mask of its creator, so signals are blocked just while it
    // is started and the caller's mask is put back afterwards.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    reader = std::thread([this] { readLines(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ControlFifo::~ControlFifo()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopFd, &one, sizeof(one));
    // The descriptors must stay open until the reader has ended, as it may still be polling them.
    // The handler runs on that thread, so it must not destroy this object.
    reader.join();
    ::close(fifoFd);
    ::close(stopFd);
    ::unlink(fifoPath.c_str());
}

void ControlFifo::readLines()
{
    // Both outlive a single read, because a line may be spread over several 512-byte buffers.
    std::string line;
    bool overlong = false;
    for (;;)
    {
        pollfd fds[2] = {{fifoFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // Stop is looked at before the pipe, so a writer that keeps sending cannot hold up
        // destruction; unread lines are dropped.
        if (fds[1].revents != 0)
            return;
        char buffer[512];
        const auto got = ::read(fifoFd, buffer, sizeof(buffer));
        if (got <= 0)
            continue; // EAGAIN: another reader of the same wake-up took the bytes
        for (ssize_t i = 0; i < got; ++i)
        {
            if (buffer[i] != '\n')
            {
                // 4096 characters still pass; the 4097th marks the line, which is then skipped at
                // its newline.
                if (line.size() < longestLine)
                    line += buffer[i];
                else
                    overlong = true;
                continue;
            }
            if (!overlong && !line.empty())
                handler(line);
            line.clear();
            overlong = false;
        }
    }
}

} // namespace velumo
