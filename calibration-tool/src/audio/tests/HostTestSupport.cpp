/*
 * Gives the plug-in tests a readable log and a way to place a library on disk and ask the loader
 * about it. A capture hooks its own appender into the root logger and lowers the level to TRACE;
 * entries then gather in a mutex-guarded list until the destructor detaches the appender and
 * restores the level. The library helpers work on real files, so a test sees what the dynamic
 * loader itself holds open.
 */
#include "HostTestSupport.h"

#include <log4cplus/spi/loggingevent.h>

#include <dlfcn.h>

namespace hosttest
{
class LogCapture::Appender : public log4cplus::Appender
{
public:
    Appender() { setName(LOG4CPLUS_TEXT("test-capture")); }
    // log4cplus needs this call in the derived destructor, because it calls the virtual close()
    // while this class still exists.
    ~Appender() override { destructorImpl(); }
    void close() override {}

    std::vector<std::string> lines() const
    {
        const std::lock_guard guard(linesLock);
        return captured;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        const std::lock_guard guard(linesLock);
        captured.push_back(log4cplus::getLogLevelManager().toString(event.getLogLevel()) + " " +
                           event.getMessage());
    }

private:
    mutable std::mutex linesLock;
    std::vector<std::string> captured;
};

// capture is a plain pointer to the object that appender owns, so it stays valid as long as
// appender does.
LogCapture::LogCapture() : capture(new Appender())
{
    appender = log4cplus::SharedAppenderPtr(capture);
    auto root = log4cplus::Logger::getRoot();
    previousLevel = root.getLogLevel();
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    root.addAppender(appender);
}

LogCapture::~LogCapture()
{
    auto root = log4cplus::Logger::getRoot();
    root.removeAppender(appender);
    root.setLogLevel(previousLevel);
}

std::vector<std::string> LogCapture::lines() const
{
    return capture->lines();
}

bool LogCapture::has(const std::string& line) const
{
    for (const auto& entry : lines())
        if (entry == line)
            return true;
    return false;
}

bool LogCapture::contains(const std::string& text) const
{
    for (const auto& entry : lines())
        if (entry.find(text) != std::string::npos)
            return true;
    return false;
}

std::string LogCapture::all() const
{
    std::string text;
    for (const auto& entry : lines())
        text += entry + "\n";
    return text;
}

juce::File installLibrary(const juce::File& folder, const juce::String& fileName, const char* sourceLibrary,
                          const juce::String& configuration)
{
    folder.createDirectory();
    const auto copy = folder.getChildFile(fileName);
    juce::File(sourceLibrary).copyFileTo(copy);
    // The name drops the extension: "libA.so" gets "libA.fakeplugin".
    if (configuration.isNotEmpty())
        folder.getChildFile(copy.getFileNameWithoutExtension() + ".fakeplugin")
            .replaceWithText(configuration);
    return copy;
}

bool isLibraryOpen(const juce::File& library)
{
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so asking does not open
    // it.
    void* handle = dlopen(library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle); // RTLD_NOLOAD still counts a reference
    return true;
}
} // namespace hosttest
