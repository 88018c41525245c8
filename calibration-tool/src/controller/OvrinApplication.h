#pragma once

#include "controller/devices/RescanAudioDevicesJob.h"
#include "controller/startup/ApplicationServices.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "view/windows/MainWindow.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <boost/signals2/connection.hpp>
#include <juce_gui_basics/juce_gui_basics.h>
#include <log4cplus/appender.h>

#include <memory>

/**
    The application object: starts the application (folders, plug-in library path, log, language, log
    level, main window and its placement), decides on quit requests and shuts down in order.
    Everything here runs on the message thread.
*/
class OvrinApplication : public juce::JUCEApplication
{
public:
    OvrinApplication();
    explicit OvrinApplication(std::unique_ptr<ApplicationServices> services);
    ~OvrinApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;

    void anotherInstanceStarted(const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}

    /** The quit rules: refused while devices are scanned; confirmed when the project has unsaved
        changes. Reached from the window's close button and the system's quit command. */
    void systemRequestedQuit() override;

    void unhandledException(const std::exception*, const juce::String& sourceFilename,
                            int lineNumber) override;

    /** The main window, or null before it exists and after shutdown. */
    MainWindow* getMainWindow() const { return mainWindow.get(); }

    /** Environment variable that makes the application quit after that many milliseconds, for
        unattended runs: once no device scan runs, and without asking about unsaved changes. */
    static constexpr const char* quitAfterVariable = "VELUMO_QUIT_AFTER_MS";

    /** Environment variable that, set to 1, lists in the main window the devices of every device scan
        (the sound-system page scans once it shows). Off by default. */
    static constexpr const char* scanAtStartVariable = "VELUMO_SCAN_DEVICES_AT_START";

private:
    bool ensureApplicationFolder();
    void openLog();
    void loadLanguage();
    bool createMainWindow();
    void restoreWindowPlacement();
    void scheduleUnattendedQuit();
    void quitUnattended();
    void scheduleStartupScan();
    void stopForStartupError();

    OvrinLookAndFeel lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    log4cplus::SharedAppenderPtr logAppender;
    std::unique_ptr<ApplicationServices> services;

    /** Lists the devices of a finished scan in the main window. */
    class StartupScanReceiver : public utility::MessageListenerHandler<DevicesRescannedMessage>
    {
    public:
        explicit StartupScanReceiver(OvrinApplication& app) : application(app) {}
        void handleMessage(const DevicesRescannedMessage& message) override;

    private:
        OvrinApplication& application;
    };
    StartupScanReceiver startupScanReceiver{*this};
    boost::signals2::scoped_connection scanListConnection;

    JUCE_DECLARE_NON_COPYABLE(OvrinApplication)
};
