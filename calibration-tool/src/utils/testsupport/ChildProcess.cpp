/*
 * Starts a program with fork and execve, its standard output and error redirected into two files
 * of a fresh temporary folder, and polls for its end with waitpid. The methods share waitStatus:
 * once it is set the child has been reaped, and pid must not be waited for or signalled again,
 * since the system may reuse the number.
 */
#include "utils/testsupport/ChildProcess.h"

#include "utils/testsupport/TemporaryFolder.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
namespace
{
// Copies the entries whose names are not in changes, then appends those with a value. With A=1 and
// B=2 inherited, setting A to 3 and unsetting B leaves A=3.
std::vector<std::string> changedEnvironment(const std::map<std::string, std::optional<std::string>>& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (changes.count(name) == 0)
            result.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            result.push_back(name + "=" + *value);
    return result;
}

// The pointers refer to the characters inside texts, which must stay alive and unchanged until
// execve has run. The closing null ends the list.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}
} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::optional<std::string>>& environmentChanges)
{
    outputFolder = createTemporaryFolder("velumo-child").getFullPathName().toStdString();
    outputPath = outputFolder + "/stdout";
    errorPath = outputFolder + "/stderr";

    // Prepared before the fork: in the child of a multithreaded process, allocating memory could
    // wait forever on a lock another thread held.
    auto argumentTexts = arguments;
    auto environmentTexts = changedEnvironment(environmentChanges);
    auto argv = pointersTo(argumentTexts);
    auto envp = pointersTo(environmentTexts);

    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // execve does not search PATH, so arguments[0] must be a path. It returns only on failure,
        // and _exit then skips the exit handlers inherited from the parent.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    if (isRunning())
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    juce::File(outputFolder).deleteRecursively();
}

bool ChildProcess::isRunning()
{
    if (waitStatus || pid <= 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
    {
        waitStatus = status;
        return false;
    }
    return true;
}

std::string ChildProcess::outputSoFar() const
{
    return juce::File(outputPath).loadFileAsString().toStdString();
}

ChildProcess::Result ChildProcess::waitForExit(int timeoutMs)
{
    Result result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (isRunning())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            result.timedOut = true;
            kill(pid, SIGKILL);
            // Blocks until the child is reaped. If it ended by itself just before the kill, the
            // status shows that ending although timedOut is true.
            int status = 0;
            waitpid(pid, &status, 0);
            waitStatus = status;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    if (waitStatus)
    {
        result.exited = WIFEXITED(*waitStatus);
        result.exitCode = result.exited ? WEXITSTATUS(*waitStatus) : -1;
        result.signal = WIFSIGNALED(*waitStatus) ? WTERMSIG(*waitStatus) : 0;
    }
    result.output = outputSoFar();
    result.errors = juce::File(errorPath).loadFileAsString().toStdString();
    return result;
}
} // namespace testsupport
