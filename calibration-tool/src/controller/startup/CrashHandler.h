#pragma once

/**
    Installs, once per process, a SIGSEGV handler that writes "SIGSEGV" and the faulting thread's
    backtrace (at most 25 frames, one per line) to standard error with async-signal-safe calls, then
    lets the signal end the process as usual. Returns true (for use in a static initialiser).
*/
namespace startup
{
bool installCrashHandler();
} // namespace startup
