#pragma once

#include "view/windows/WorkPage.h"

class MeasurementPageComponent;

/**
    The measurements page: hosts MeasurementPageComponent and, with the setting "ShowAdvancedSettings",
    the advanced measurement parameters. Reopens the audio devices at the project's rates and refreshes
    the rooms each time it is shown; passes the DSP pool's busy state to the rooms container. The
    workflow's enabling of Proceed does not apply to it. Message thread.
*/
class MeasurementsPage : public WorkPage
{
public:
    MeasurementsPage() { measurementsStep = true; }

    /** The content over the whole page area inside the frame's margins, above the button row. */
    void layoutContent() override;
    void createContent() override;
    /** Negotiates the sample rates again, then rebuilds the rooms when the channel count changed
        (clearing the waveform display then). Only once the content exists. */
    void activate() override;
    /** A project was loaded while the page is shown: the playback device, the capture input and
        their rates are negotiated again for it before its next take. */
    void refreshFromDocument() override;
    void deactivate() override {}
    void setProceedEnabled(bool) override {}
    void setBusy(bool busy) override;

    /** The content; null until the page was first shown. */
    MeasurementPageComponent* getComponent() const { return component; }

private:
    /** The sample rates negotiated for the current project, the playback stream restarted and the
        capture input reopened at them (a failure is shown by the negotiation). The project keeps the
        input and channel it names. */
    void openDevicesForProject();

    MeasurementPageComponent* component = nullptr; // owned by the frame
};
