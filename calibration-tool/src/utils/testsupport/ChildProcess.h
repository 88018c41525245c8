#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport
{
/**
    Runs a program as a child process with a changed environment, collecting its standard output and
    error in files (so a chatty child never blocks on a full pipe). The destructor kills a child that
    is still running.
*/
class ChildProcess
{
public:
    /** How the child ended. */
    struct Result
    {
        bool exited = false; ///< ended by exit (then exitCode is set)
        int exitCode = -1;
        int signal = 0;        ///< the signal that ended it, 0 if none
        bool timedOut = false; ///< killed because it did not end in time
        std::string output;
        std::string errors;
    };

    /** Starts arguments[0] with the given arguments; each entry of environmentChanges sets a variable,
        or unsets it when its value is empty (std::nullopt). */
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::optional<std::string>>& environmentChanges);
    ~ChildProcess();

    pid_t getPid() const { return pid; }

    /** True until the child has ended. */
    bool isRunning();

    /** Waits for the end of the child, killing it after timeoutMs; returns how it ended. */
    Result waitForExit(int timeoutMs);

    /** What the child has written to standard output so far. */
    std::string outputSoFar() const;

private:
    pid_t pid = -1;
    std::optional<int> waitStatus;
    std::string outputFolder, outputPath, errorPath;
};
} // namespace testsupport
