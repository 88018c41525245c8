#pragma once

#include "view/windows/WorkPage.h"

class LevelsPageComponent;

/** The output and levels page: input gain, output volume and the channel map. */
class LevelsPage : public WorkPage
{
public:
    void createContent() override;
    void layoutContent() override {}
    /** Refreshes the channel map; the playback device keeps running for its test signals. */
    void activate() override;
    /** A project was loaded while the page is shown: the channel map is rebuilt for it and the
        devices are set up at its rates (the test signals play at them). */
    void refreshFromDocument() override;
    /** Stops every test signal of the channel map. */
    void deactivate() override;

    /** The panel; null until the page was first shown. */
    LevelsPageComponent* getPanel() const { return panel; }

private:
    LevelsPageComponent* panel = nullptr; // owned by the frame
};
