#pragma once

#include "view/windows/WorkPage.h"

class ExportPageComponent;

/** The export page, the last step: filter sets into and out of the playback device's slots. It builds
    its content once and re-targets it at the current playback device on every activation. */
class ExportPage : public WorkPage
{
public:
    ExportPage() { exportStep = true; }

    void createContent() override;
    /** The frame places the content. */
    void layoutContent() override {}
    /** Stops the playback device (also before the content exists), then shows the current device. */
    void activate() override;
    void deactivate() override {}

    /** The content; null until the page was first shown. */
    ExportPageComponent* getPanel() const { return panel; }

private:
    ExportPageComponent* panel = nullptr; // owned by the frame
};
