/*
 * Records the messages that reach the plug-in's root logger by attaching an appender of its own
 * and lowering the logger's level to trace. The destructor detaches the appender and puts the
 * earlier level back, so overlapping instances must end in reverse order of their creation.
 * Messages are written and searched under one mutex, which allows logging from other threads while
 * a test looks for a line.
 */
#pragma once

// What the plug-in library logs during a test.

#include "log/PluginLog.h"

#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

/** The plug-in log's lines at every level while it lives. */
class PluginLogLines
{
public:
    PluginLogLines() : appender(new Collector(*this))
    {
        level = ovrinio::pluginLogger().getLogLevel();
        ovrinio::pluginLogger().setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        ovrinio::pluginLogger().addAppender(appender);
    }
    ~PluginLogLines()
    {
        // Detached before the members go away, because the collector holds a reference to this
        // object and writes into its list.
        ovrinio::pluginLogger().removeAppender(appender);
        ovrinio::pluginLogger().setLogLevel(level);
    }
    /** The lines holding `part`. */
    std::vector<std::string> with(const std::string& part) const
    {
        const std::lock_guard lock(mutex);
        std::vector<std::string> found;
        for (const auto& line : lines)
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }

private:
    class Collector final : public log4cplus::Appender
    {
    public:
        explicit Collector(PluginLogLines& owner_) : owner(owner_) {}
        // destructorImpl calls the virtual close, so it has to run here, while this class's
        // override can still be reached.
        ~Collector() override { destructorImpl(); }
        void close() override {}

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override
        {
            const std::lock_guard lock(owner.mutex);
            // The bare message is stored, without layout, level or logger name.
            owner.lines.push_back(LOG4CPLUS_TSTRING_TO_STRING(event.getMessage()));
        }

    private:
        PluginLogLines& owner;
    };

    // Mutable so that the const search can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    log4cplus::LogLevel level;
    log4cplus::SharedAppenderPtr appender;
};
