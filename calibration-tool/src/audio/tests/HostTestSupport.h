#pragma once

#include <juce_core/juce_core.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>

#include <mutex>
#include <string>
#include <vector>

namespace hosttest
{
/** Collects the root logger's entries ("LEVEL message") for its lifetime, at every level. */
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    std::vector<std::string> lines() const;
    /** True when an entry equals "LEVEL message". */
    bool has(const std::string& line) const;
    /** True when an entry contains text. */
    bool contains(const std::string& text) const;
    std::string all() const;

private:
    class Appender;
    log4cplus::SharedAppenderPtr appender;
    Appender* capture;
    log4cplus::LogLevel previousLevel;
};

/** A plug-in library copied into a folder under a chosen name, with its ".fakeplugin" configuration
    beside it. Returns the copy. */
juce::File installLibrary(const juce::File& folder, const juce::String& fileName, const char* sourceLibrary,
                          const juce::String& configuration = {});

/** True while the dynamic loader has the library at path open. */
bool isLibraryOpen(const juce::File& library);
} // namespace hosttest
