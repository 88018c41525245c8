/*
 * Answers what the application object asks at start, quit and shutdown by passing each call to the
 * singleton concerned: device registry, capture manager or document manager. It keeps no state of
 * its own.
 */
#include "controller/startup/ApplicationServices.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinFileManager.h"

namespace
{
class HostServices : public ApplicationServices
{
public:
    bool isDeviceScanRunning() override { return AudioManager::getInstance()->isScanning(); }

    bool hasUnsavedProjectChanges() override
    {
        // Checked first, so that merely asking does not bring a document manager into being.
        if (!ovrin::OvrinFileManager::hasInstance())
            return false;
        const auto document = ovrin::OvrinFileManager::getInstance()->getCurrentDocument();
        return document != nullptr && document->isModified();
    }

    juce::String getProjectTitle() override
    {
        return ovrin::OvrinFileManager::getInstance()->getDocument()->getDocumentTitle();
    }

    void stopPlaybackDevice() override { AudioManager::getInstance()->stopCurrentDevice(); }

    void stopCaptureAndReleaseInput() override
    {
        auto* capture = CaptureManager::getInstance();
        // The capture ends before its input is deselected; index -1 stands for no input.
        capture->stopCapture();
        capture->setParameters(-1, 0, 0.0);
    }
};
} // namespace

std::unique_ptr<ApplicationServices> createHostServices()
{
    return std::make_unique<HostServices>();
}
