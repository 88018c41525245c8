#pragma once

// The lines of the plug-in's log, for tests of what the library logs.
#include "log/PluginLog.h"

#include <log4cplus/appender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

/** The lines of the plug-in log at `least` or above, received while it lives. */
class PluginLogLines
{
public:
    explicit PluginLogLines(log4cplus::LogLevel least = log4cplus::WARN_LOG_LEVEL)
        : threshold(least), appender(new Collector(*this))
    {
        // log4cplus cannot start again once an Initializer has shut it down: one per process.
        static log4cplus::Initializer logging;
        ovrinio::pluginLogger().addAppender(appender);
    }
    ~PluginLogLines() { ovrinio::pluginLogger().removeAppender(appender); }

    std::vector<std::string> lines() const
    {
        const std::lock_guard lock(mutex);
        return received;
    }
    /** How many lines contain the text. */
    int count(const std::string& text) const
    {
        const auto all = lines();
        return int(std::count_if(all.begin(), all.end(),
                                 [&text](const auto& line) { return line.find(text) != std::string::npos; }));
    }
    /** Every line, one a line, for failure messages. */
    std::string text() const
    {
        std::string joined;
        for (const auto& line : lines())
            joined += line + "\n";
        return joined;
    }

private:
    class Collector : public log4cplus::Appender
    {
    public:
        explicit Collector(PluginLogLines& owner) : owner(owner) {}
        ~Collector() override { destructorImpl(); }
        void close() override {}

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override
        {
            if (event.getLogLevel() < owner.threshold)
                return;
            const std::lock_guard lock(owner.mutex);
            owner.received.push_back(LOG4CPLUS_TSTRING_TO_STRING(event.getMessage()));
        }

    private:
        PluginLogLines& owner;
    };

    const log4cplus::LogLevel threshold;
    mutable std::mutex mutex;
    std::vector<std::string> received;
    log4cplus::SharedAppenderPtr appender;
};
