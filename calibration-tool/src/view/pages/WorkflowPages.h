#pragma once

#include "view/components/StandardButton.h"
#include "view/pages/PageBody.h"
#include "view/windows/WorkPage.h"

#include <memory>
#include <vector>

/** A workflow page whose page component is a PageBody showing the page's name. */
class BodyPage : public WorkPage
{
public:
    void createContent() override;
    void layoutContent() override { getContent()->resized(); }
    void activate() override {}
    void deactivate() override {}

protected:
    PageBody* body = nullptr; // owned by the frame
};

class SoundSetupComponent;
class SoundSetupComponentKivo;

/** The sound-system page: the playback device and its configuration. */
class SoundCardPage : public WorkPage
{
public:
    void createContent() override;
    void layoutContent() override {}
    /** Stops the playback device (also before the content exists). */
    void activate() override;
    void deactivate() override {}
    /** The panel is usable exactly while no DSP job runs. */
    void setBusy(bool busy) override;

    /** The panel; null until the page was first shown. */
    SoundSetupComponent* getPanel() const { return panel; }
    /** The single-device panel, shown instead when the single-device flag is on. */
    SoundSetupComponentKivo* getSingleDevicePanel() const { return singleDevicePanel; }

private:
    SoundSetupComponent* panel = nullptr;                 // owned by the frame
    SoundSetupComponentKivo* singleDevicePanel = nullptr; // owned by the frame
};

class InputsPageComponent;

/** The microphone page: the recording input and its calibration. */
class InputsPage : public WorkPage
{
public:
    void createContent() override;
    void layoutContent() override {}
    /** Stops the playback device and refills the recording-device list. */
    void activate() override;
    void deactivate() override {}
    /** The panel is usable exactly while no DSP job runs. */
    void setBusy(bool busy) override;

    /** The panel; null until the page was first shown. */
    InputsPageComponent* getPanel() const { return panel; }

private:
    InputsPageComponent* panel = nullptr; // owned by the frame
};

#include "view/pages/LevelsPage.h"

#include "view/pages/MeasurementsPage.h"

#include "view/pages/ExportPage.h"

#include "view/pages/GraphPage.h"
