#pragma once

#include "utils/logging/PeerText.h"

#include <juce_core/juce_core.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>
#include <utility>

/**
    Runs one call into a plug-in or device and returns its result, or `failed` when it threw. The
    interface forbids exceptions across the plug-in boundary; one that comes all the same, of any
    type, is logged at ERROR with the operation and the device or plug-in it concerns, goes no
    further, and its text is left in `failure` ("unknown exception" for one that is not a
    std::exception). Any thread.
*/
template <typename Call, typename Result>
Result guardedPluginCall(const char* operation, const juce::String& subject, Result failed,
                         juce::String& failure, Call&& call) noexcept
{
    try
    {
        return std::forward<Call>(call)();
    }
    catch (const std::exception& e)
    {
        failure = quotePeerText(e.what());
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(),
                        "Plugin call " << operation << " ('" << quotePeerText(subject).toStdString()
                                       << "') threw: " << failure.toStdString());
    }
    catch (...)
    {
        failure = "unknown exception";
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "Plugin call " << operation << " ('"
                                                                     << quotePeerText(subject).toStdString()
                                                                     << "') threw");
    }
    return failed;
}

/** As above, for a caller that needs no text of the failure. */
template <typename Call, typename Result>
Result guardedPluginCall(const char* operation, const juce::String& subject, Result failed,
                         Call&& call) noexcept
{
    juce::String failure;
    return guardedPluginCall(operation, subject, std::move(failed), failure, std::forward<Call>(call));
}
