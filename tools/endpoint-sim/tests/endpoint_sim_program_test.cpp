// The endpoint-sim program: prints where it listens, serves there, and stops on SIGTERM.
#include "client.h"
#include "endpoint_channel.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs the built endpoint-sim program as a child process, which shows what an in-process test
// cannot: its printed text, its exit status and its answer to a signal. Each test sends one of the
// child's output streams into a pipe, spawns it, closes its own write end, reads the pipe and then
// collects the child with waitpid. One run is a normal start on a port the system picks, the other
// a start that must fail on its configuration.
extern char** environ;

namespace
{

TEST(EndpointSimProgram, PrintsItsAddressServesAndStopsOnSigterm)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child writes through its redirected stdout and has no use for the read end it would
    // otherwise inherit.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = ENDPOINT_SIM_PROGRAM;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--port"), const_cast<char*>("0"),
                    nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, the pipe never reports its end, so fgets would hang if
    // the child died before printing.
    close(out[1]);

    FILE* output = fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, output), nullptr);
    const std::string text = line;
    const std::string prefix = "endpoint-sim listening on 127.0.0.1:";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    // stoul stops at the newline that fgets leaves in the text.
    const unsigned port = unsigned(std::stoul(text.substr(prefix.size())));

    ovi::client::client endpoint(ovi::client::client_settings{});
    endpoint.install_stub(ovrinio::v2::makeEndpointStub("127.0.0.1", port));
    EXPECT_EQ((endpoint.call_ep<ovi::endpoint::DeviceInfo, ovi::endpoint::Void>({}).num_speakers()), 3);

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WIFEXITED is false for a process killed by the signal itself, so this demands that the
    // program handles SIGTERM and ends normally.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fclose(output);
}

TEST(EndpointSimProgram, RefusesAnInconsistentConfigurationWithAClearMessage)
{
    const std::string config =
        testing::TempDir() + "endpoint-sim-inconsistent-" + std::to_string(getpid()) + ".txtpb";
    FILE* file = fopen(config.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("stimuli { stimuli { type: LOG_SWEEP_STIMULUS variant: 9 } }\n", file);
    fclose(file);

    int err[2];
    ASSERT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    const std::string program = ENDPOINT_SIM_PROGRAM;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--config"),
                    const_cast<char*>(config.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);

    std::string message;
    char buffer[256];
    // Reads until the child's end closes the pipe. Waiting for the child first could deadlock if
    // its message filled the pipe.
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, std::size_t(n));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Removed ahead of the assertions, which return from the test when they fail.
    remove(config.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the program did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(message.find("is not consistent: the stimulus catalogue lists log sweep variant 9"),
              std::string::npos)
        << message;
}

} // namespace
