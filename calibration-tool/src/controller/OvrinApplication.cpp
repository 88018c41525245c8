/*
 * Carries the application from start to exit. initialise prepares folder, log and language before
 * it builds the window; a missing folder or display sends it through stopForStartupError, so
 * shutdown must also cope with a window that was never made. A user's quit request goes through
 * systemRequestedQuit, which may refuse or ask, while quitUnattended retries without a dialog. The
 * end of a device scan arrives as a signal, crosses to the message thread as a posted message and
 * ends in StartupScanReceiver. shutdown first ends what still uses the devices, then saves the
 * placement and destroys the window.
 */
#include "controller/OvrinApplication.h"

#include "audio/AudioManager.h"
#include "controller/startup/LogSetup.h"
#include "controller/startup/PluginLibraryPath.h"
#include "controller/startup/WindowPlacement.h"
#include "dsp/jobs/DspJobManager.h"
#include "utils/alerts/DialogService.h"
#include "utils/app/AppConstants.h"
#include "utils/folders/AppFolders.h"
#include "utils/language/LanguageFile.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "view/windows/FoundDevicesList.h"
#include "view/windows/MainComponent.h"
#include "view/windows/WorkflowManager.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <iostream>

namespace
{
const juce::String quitTitle("Quit application");

/** How long the shutdown waits for background jobs to end once asked to. */
constexpr int shutdownJobWaitMs = 10000;

log4cplus::Logger rootLogger()
{
    return log4cplus::Logger::getRoot();
}
} // namespace

OvrinApplication::OvrinApplication() : OvrinApplication(createHostServices()) {}

OvrinApplication::OvrinApplication(std::unique_ptr<ApplicationServices> applicationServices)
    : services(std::move(applicationServices))
{
}

OvrinApplication::~OvrinApplication() = default;

const juce::String OvrinApplication::getApplicationName()
{
    return appconstants::applicationName;
}

const juce::String OvrinApplication::getApplicationVersion()
{
    return appconstants::applicationVersion;
}

void OvrinApplication::initialise(const juce::String&)
{
    if (!ensureApplicationFolder())
        return;

    // The result is kept in a variable because the log is not open yet; the loop after openLog
    // writes the warnings.
    const auto unusablePluginFolders =
        startup::restartWithPluginLibraryPathIfNeeded(getAppFolder(AppFolder::plugins));

    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    openLog();
    for (const auto& folder : unusablePluginFolders)
        LOG4CPLUS_WARN(rootLogger(), "Plugin folder '"
                                         << folder.toStdString() << "' is left out of "
                                         << startup::libraryPathVariable
                                         << ": its path contains ':'; libraries it needs are not found");
    loadLanguage();
    startup::applyLogLevelSetting(SettingsManager::userSettings());

    LOG4CPLUS_INFO(rootLogger(), "Initialising main window...");
    // When this returns false, the reason has been shown and the quit requested; going on would
    // use a null mainWindow.
    if (!createMainWindow())
        return;
    restoreWindowPlacement();

    mainWindow->setVisible(true);
    tooltipWindow = std::make_unique<juce::TooltipWindow>(mainWindow.get(), 50);

    scheduleUnattendedQuit();
    scheduleStartupScan();
}

// Returns true when the root folder exists or could be made. On failure it tells the user, asks
// the application to quit and returns false, and the caller must start nothing further.
bool OvrinApplication::ensureApplicationFolder()
{
    const auto root = getAppFolder(AppFolder::root);
    if (root.getFullPathName().isNotEmpty() && root.exists())
        return true;

    const auto created = root.createDirectory();
    if (created.wasOk())
        return true;

    const auto dataFolder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    const auto text = "Error creating folder, make sure your user has write permission for folder\n" +
                      dataFolder.getFullPathName();
    // The log file is not open at this point, so the system's reason goes to standard error; the
    // dialog shows only the plain text.
    std::cerr << text << " (" << created.getErrorMessage() << ")" << std::endl;
    utility::dialogService().showMessageBox(juce::MessageBoxIconType::WarningIcon, getApplicationName(),
                                            text);
    stopForStartupError();
    return false;
}

void OvrinApplication::openLog()
{
    logAppender = startup::openLogFile(getAppFolder(AppFolder::logs));
    startup::installToolboxErrorSink();
}

void OvrinApplication::loadLanguage()
{
    // Without a saved choice the system's language is used. The file name is the language plus a
    // suffix: en_us becomes en_us_generated.
    const auto language =
        SettingsManager::userSettings().getValue(settingkeys::language, systemLanguageName());
    loadLanguageFile(language + "_generated");
}

bool OvrinApplication::createMainWindow()
{
    // JUCE returns null when it knows no display. Checking before the window is built lets the
    // start end with a message and exit code 1.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
    {
        const juce::String text = "No display available: the main window cannot be shown (is DISPLAY set?)";
        LOG4CPLUS_ERROR(rootLogger(), text.toStdString());
        std::cerr << text << std::endl;
        stopForStartupError();
        return false;
    }

    mainWindow = std::make_unique<MainWindow>();
    mainWindow->setName(getApplicationName() + " (" + services->getProjectTitle() + ")");
    mainWindow->setContentOwned(new MainComponent(mainWindow.get()), true);

    const auto layout = startup::layoutMainWindow(display->userArea);
    mainWindow->centreWithSize(layout.size.getWidth(), layout.size.getHeight());
    mainWindow->setResizable(true, true);
    mainWindow->setResizeLimits(layout.minimumSize.x, layout.minimumSize.y, layout.maximumSize.x,
                                layout.maximumSize.y);
    mainWindow->setTitleBarHeight(20);
    mainWindow->setUsingNativeTitleBar(true);
    mainWindow->setOpaque(true);
    // Onto the desktop once it is configured: the title bar, resizing and opacity each make a window
    // already on the desktop again, and a short-lived first window is what scripts and window
    // managers would find.
    mainWindow->addToDesktop();
    // Full screen is asked of the native window, which exists only after addToDesktop.
    if (layout.fullScreen)
        mainWindow->setFullScreen(true);
    return true;
}

// Prefers the full state string that shutdown writes. The separate position is read only when no
// state is stored, and it goes through fitWindowBounds with the area of the present display
// instead of being applied as it stands.
void OvrinApplication::restoreWindowPlacement()
{
    auto& settings = SettingsManager::userSettings();
    const auto state = settings.getValue(settingkeys::windowState, {});
    if (state.isNotEmpty())
    {
        mainWindow->restoreWindowStateFromString(state);
        return;
    }

    const auto position = settings.getValue(settingkeys::windowPosition, {});
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (position.isNotEmpty() && display != nullptr)
        mainWindow->setBounds(startup::fitWindowBounds(startup::parseWindowPosition(position),
                                                       startup::layoutMainWindow(display->userArea),
                                                       display->userArea));
}

// An unset, empty or non-numeric variable reads as 0 and, like a negative number, sets no timer.
// With 5000, quitUnattended first runs after five seconds.
void OvrinApplication::scheduleUnattendedQuit()
{
    const int delayMs = juce::SystemStats::getEnvironmentVariable(quitAfterVariable, {}).getIntValue();
    if (delayMs <= 0)
        return;

    juce::Timer::callAfterDelay(delayMs, [this] { quitUnattended(); });
}

void OvrinApplication::quitUnattended()
{
    // Nobody is there to answer a question: wait for a running device scan to end, then quit
    // without asking about unsaved changes.
    if (services != nullptr && services->isDeviceScanRunning())
    {
        // Looks again every 200 ms instead of blocking, which keeps the message thread free for
        // the scan's messages and dialogs.
        juce::Timer::callAfterDelay(200, [this] { quitUnattended(); });
        return;
    }
    if (services != nullptr && services->hasUnsavedProjectChanges())
        LOG4CPLUS_INFO(rootLogger(), "Unattended quit: unsaved project changes are not kept");
    quit();
}

void OvrinApplication::scheduleStartupScan()
{
    if (juce::SystemStats::getEnvironmentVariable(scanAtStartVariable, {}).trim() != "1")
        return;

    // The sound-system page scans as soon as it shows; a scan of our own beside it would replace the
    // devices that page has just listed. Every scan's result is shown instead, posted from the
    // scanning thread.
    scanListConnection = AudioManager::getInstance()->devicesRescanned.connect(
        [this] { startupScanReceiver.postMessage(new DevicesRescannedMessage({}, -1, true)); });
    // Queued behind the window's first showing, so that the list has a place to appear.
    juce::MessageManager::callAsync(
        [this]
        {
            if (mainWindow == nullptr)
                return;
            if (auto* content = dynamic_cast<MainComponent*>(mainWindow->getContentComponent()))
                content->getFoundDevicesList()->showScanning();
            LOG4CPLUS_INFO(rootLogger(), "Listing the devices found by the scans");
        });
}

// Runs on the message thread. The message serves only as a signal that a scan has ended; its
// fields are not read, and the devices come from the registry.
void OvrinApplication::StartupScanReceiver::handleMessage(const DevicesRescannedMessage&)
{
    auto* window = application.getMainWindow();
    auto* content = window != nullptr ? dynamic_cast<MainComponent*>(window->getContentComponent()) : nullptr;
    if (content == nullptr)
        return;

    auto* registry = AudioManager::getInstance();
    std::vector<AudioManager::SDeviceEntry> devices;
    for (unsigned int i = 0; i < registry->getNumDevices(); ++i)
        devices.push_back(registry->getDevice(i));
    content->getFoundDevicesList()->showDevices(devices);
}

// Sets the exit code before asking to quit, so that scripts see 1 for a failed start. quit() only
// requests the end of the message loop: the calling method goes on and must return by itself.
void OvrinApplication::stopForStartupError()
{
    setApplicationReturnValue(1);
    quit();
}

void OvrinApplication::systemRequestedQuit()
{
    auto& dialogs = utility::dialogService();

    if (services->isDeviceScanRunning())
    {
        dialogs.showMessageBox(juce::MessageBoxIconType::InfoIcon, quitTitle,
                               "Devices scanning in progress, please wait until completed");
        return;
    }

    if (services->hasUnsavedProjectChanges() &&
        !dialogs.showOkCancelBox(
            juce::MessageBoxIconType::InfoIcon, quitTitle,
            "Your changes will be lost if you leave application without saving the project!"))
        return;

    quit();
}

void OvrinApplication::shutdown()
{
    // Disconnected first, so that a scan ending during the wait below no longer posts to the list.
    scanListConnection.disconnect();
    // Background jobs (a device scan, an export, a design) use the devices, the document and the
    // audio services, which JUCE deletes at shutdown: interrupt them and wait until none runs, jobs
    // they queued while ending included. The wait is bounded, so that a job stuck in a peer's call
    // cannot hold the window open; the pool's own deletion waits for such a job after the window is
    // gone.
    if (DspJobManager::hasInstance() && !DspJobManager::getInstance()->stopAllJobs(shutdownJobWaitMs))
        LOG4CPLUS_WARN(rootLogger(), "Background jobs still running " << shutdownJobWaitMs
                                                                      << " ms after the request to end");

    // Comes after the wait for jobs, since a job may still be using the playback or capture
    // device.
    services->stopPlaybackDevice();
    services->stopCaptureAndReleaseInput();

    // The window is null when the start failed; nothing is saved then, and the placement from the
    // last run stays.
    if (mainWindow != nullptr)
    {
        auto& settings = SettingsManager::userSettings();
        // The state replaces the separate position, which restoreWindowPlacement does not read
        // once a state is stored.
        if (settings.containsKey(settingkeys::windowPosition))
            settings.removeValue(settingkeys::windowPosition);
        settings.setValue(settingkeys::windowState, mainWindow->getWindowStateAsString());
    }

    WorkflowManager::getInstance(true);

    // The tooltip window was created as a child of the main window, so it goes before its parent.
    tooltipWindow.reset();
    mainWindow.reset();

    // lookAndFeel is a member of this object; JUCE has to let go of it before it is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

// Logs only the place that JUCE passes in. The exception itself is left unnamed and its text is
// not written.
void OvrinApplication::unhandledException(const std::exception*, const juce::String& sourceFilename,
                                          int lineNumber)
{
    const auto logger = rootLogger();
    if (logger.isEnabledFor(log4cplus::ERROR_LOG_LEVEL))
        LOG4CPLUS_ERROR(logger, "Unhandled exception caught: " << sourceFilename.toStdString() << " ("
                                                               << lineNumber << ")");
}
