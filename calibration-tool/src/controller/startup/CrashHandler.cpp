#include "controller/startup/CrashHandler.h"

#include <csignal>
#include <execinfo.h>
#include <unistd.h>

namespace startup
{
namespace
{
constexpr int maxFrames = 25;

void writeText(const char* text, std::size_t length)
{
    while (length > 0)
    {
        const auto written = ::write(STDERR_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Runs on the faulting thread: only async-signal-safe calls, no locks, no allocation.
extern "C" void reportSegmentationFault(int signalNumber)
{
    static constexpr char header[] = "SIGSEGV\n";
    writeText(header, sizeof(header) - 1);

    void* frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);

    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}
} // namespace

bool installCrashHandler()
{
    static const bool installed = []
    {
        // The first backtrace loads the unwinder, which allocates: do it now, not inside the handler.
        void* warmUp[1];
        backtrace(warmUp, 1);

        struct sigaction action = {};
        action.sa_handler = reportSegmentationFault;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGSEGV, &action, nullptr);
        return true;
    }();
    return installed;
}
} // namespace startup
