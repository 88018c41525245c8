// Process entry of VelumoCalibrationTool.

#include "controller/OvrinApplication.h"
#include "controller/startup/CrashHandler.h"
#include "view/windows/InfoWindow.h"

#include <log4cplus/initializer.h>

namespace
{
// Installed during static initialisation, before anything else can fault.
[[maybe_unused]] const bool crashHandlerInstalled = startup::installCrashHandler();

juce::JUCEApplicationBase* createApplication()
{
    return new OvrinApplication();
}
} // namespace

int main(int argc, char* argv[])
{
    log4cplus::Initializer logLibrary;
    juce::JUCEApplicationBase::createInstance = &createApplication;
    // JUCEApplicationBase::main serves the help browser's child process started from this program.
    InfoWindow::allowEmbeddedBrowser(true);
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
