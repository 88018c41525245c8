#pragma once

#include <juce_core/juce_core.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>
#include <utility>

/**
    Runs one call into a plug-in or device and returns its result, or `failed` when it threw. The
    interface forbids exceptions across the plug-in boundary; one that comes all the same is logged at
    ERROR with the operation and the device or plug-in it concerns, and goes no further. Any thread.
*/
template <typename Call, typename Result>
Result guardedPluginCall(const char* operation, const juce::String& subject, Result failed,
                         Call&& call) noexcept
{
    try
    {
        return std::forward<Call>(call)();
    }
    catch (const std::exception& e)
    {
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "Plugin call " << operation << " ('"
                                                                     << subject.toStdString()
                                                                     << "') threw: " << e.what());
    }
    catch (...)
    {
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(),
                        "Plugin call " << operation << " ('" << subject.toStdString() << "') threw");
    }
    return failed;
}
