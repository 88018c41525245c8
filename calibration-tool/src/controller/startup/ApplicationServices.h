#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    What the application object asks of the device host and the project document when it starts, is
    asked to quit and shuts down. The application uses the real services; tests give it fakes.
    Message thread.
*/
class ApplicationServices
{
public:
    virtual ~ApplicationServices() = default;

    /** True while a device scan runs. */
    virtual bool isDeviceScanRunning() = 0;

    /** True when the document manager already holds a project document with unsaved changes. */
    virtual bool hasUnsavedProjectChanges() = 0;

    /** The current project's title; creates the project document when there is none yet. */
    virtual juce::String getProjectTitle() = 0;

    /** Stops the current playback device. */
    virtual void stopPlaybackDevice() = 0;

    /** Stops a running capture and releases the capture input. */
    virtual void stopCaptureAndReleaseInput() = 0;
};

/** The services of the device registry, the capture manager and the document manager. */
std::unique_ptr<ApplicationServices> createHostServices();
