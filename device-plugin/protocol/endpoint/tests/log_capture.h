/*
 * Collects what code under test logs through log4cplus: an appender attached to a private logger
 * copies each event's level and text into a list under a mutex, and the test reads a copy of that
 * list.
 */
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** A logger of its own hierarchy (never the root logger's) whose lines the test reads back. */
class LogCapture
{
public:
    struct Line
    {
        log4cplus::LogLevel level;
        std::string text;
    };

    LogCapture() : appender_(new Appender(*this))
    {
        // log4cplus cannot start again once an Initializer has shut it down: one per process.
        static log4cplus::Initializer initializer;
        logger_ = hierarchy_.getInstance("velumo.endpoint");
        logger_.addAppender(appender_);
        logger_.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    }
    // The appender refers back to this object, so the logger must drop it before the members go.
    ~LogCapture() { logger_.removeAllAppenders(); }

    const log4cplus::Logger& logger() const { return logger_; }

    std::vector<Line> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    class Appender final : public log4cplus::Appender
    {
    public:
        explicit Appender(LogCapture& owner) : owner_(owner) {}
        // log4cplus needs this call in the most derived destructor, because close() can no longer
        // be dispatched from the base class.
        ~Appender() override { destructorImpl(); }
        void close() override {}

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override
        {
            // Logging may come from other threads while the test reads lines().
            std::lock_guard lock(owner_.mutex_);
            owner_.lines_.push_back({event.getLogLevel(), event.getMessage()});
        }

    private:
        LogCapture& owner_;
    };

    log4cplus::Hierarchy hierarchy_;
    log4cplus::Logger logger_;
    log4cplus::SharedAppenderPtr appender_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};
