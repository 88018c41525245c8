#pragma once

#include <functional>
#include <string>
#include <thread>

namespace velumo
{

/** A named pipe a simulator reads command lines from while it runs, so that a test run can switch
    a fault on and off without restarting it: `echo "down" > <path>`. Each whole line (without its
    newline, blank lines skipped) goes to the handler on the reader's own thread. The pipe is made
    at the given path (an old pipe there is replaced; any other file there is an error) and removed
    again on destruction. */
class ControlFifo
{
public:
    using Handler = std::function<void(const std::string& line)>;

    /** Throws std::runtime_error when the pipe cannot be made or opened. */
    ControlFifo(std::string path, Handler handler);
    ~ControlFifo();
    ControlFifo(const ControlFifo&) = delete;
    ControlFifo& operator=(const ControlFifo&) = delete;

    const std::string& path() const noexcept { return fifoPath; }

private:
    void readLines();

    std::string fifoPath;
    Handler handler;
    int fifoFd = -1;
    int stopFd = -1;
    std::thread reader;
};

} // namespace velumo
