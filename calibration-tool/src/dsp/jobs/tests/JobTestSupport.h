#pragma once

#include "dsp/jobs/DspJobManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <functional>

namespace jobtest
{
/** A job whose work is a function. */
class FunctionJob : public DspJob<FunctionJob>
{
public:
    FunctionJob(std::uint64_t group, std::function<ovrintoolbox::ERR_CODE()> work)
        : DspJob<FunctionJob>(group, "FunctionJob"), body(std::move(work))
    {
    }
    ovrintoolbox::ERR_CODE run() override { return body(); }

private:
    std::function<ovrintoolbox::ERR_CODE()> body;
};

/** A channel job whose work is a function of the channel. */
class FunctionChannelJob : public DspChannelJob<FunctionChannelJob>
{
public:
    FunctionChannelJob(std::uint64_t group, std::uint32_t channel,
                       std::function<ovrintoolbox::ERR_CODE(std::uint32_t)> work)
        : DspChannelJob<FunctionChannelJob>(group, "FunctionChannelJob", channel), body(std::move(work))
    {
    }
    ovrintoolbox::ERR_CODE runChannel(std::uint32_t channel) override { return body(channel); }

private:
    std::function<ovrintoolbox::ERR_CODE(std::uint32_t)> body;
};

/** A message thread, a home folder of its own, and a fresh job manager and task registry that are
    deleted (waiting for their workers) at the end. */
class JobFixture : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Let the posted notices of the last jobs arrive before the manager goes.
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        DspJobManager::getInstance(true);
        TaskManager::getInstance(true);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
};
} // namespace jobtest
