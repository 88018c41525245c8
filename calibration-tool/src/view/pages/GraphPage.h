#pragma once

#include "dsp/jobs/FilterExportJob.h"
#include "utils/binding/ButtonListenerHandler.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "view/components/StandardButton.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/windows/WorkPage.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <vector>

class ChannelsContainer;

/** The hint of the simplified filter-design page: the first time the pointer enters the page, the
    task bar tells the user what "Create filters" does. Message thread only. */
class CreateFilterMouseListenerHandler : public juce::MouseListener
{
public:
    explicit CreateFilterMouseListenerHandler(juce::Component& pageContent);
    ~CreateFilterMouseListenerHandler() override;

    void mouseEnter(const juce::MouseEvent&) override;
    bool wasShown() const { return shown; }

private:
    juce::Component& content;
    bool shown = false;
};

/**
    The workflow page "Filter Design": the channel strips container and, below it, one row of action
    buttons (filter creation, filter file, target files, automatic target, crossovers, delay and gain,
    spectrum export). It follows the DSP pool's busy state (buttons disabled, strips dimmed and deaf),
    builds its strips when the workflow unlocks it or a project is loaded, and reports the outcome of
    a filter load into the device. Message thread only.
*/
class GraphPage : public WorkPage,
                  public utility::ButtonListenerHandler,
                  public utility::MessageListenerHandler<FilterExportMessage>
{
public:
    GraphPage();
    ~GraphPage() override;

    /** Creates the buttons the features ask for and binds them; called once, before the page is
        registered with the workflow. */
    void equip(const WorkflowFeatures& features);

    void layoutContent() override;
    /** Builds the strips container: only while active and when there is none. */
    void createContent() override;
    /** Becomes active and brings the strips up to date. */
    void activate() override;
    void deactivate() override { active = false; }
    /** After a project load while the page is current: new strips for the new project. */
    void refreshFromDocument() override;
    /** Locking the page discards its strips; unlocking posts their building. */
    void setProceedEnabled(bool enabled) override;
    /** While DSP jobs run every action but "Export Spectrum" is disabled and the strips are dimmed. */
    void setBusy(bool busy) override;

    /** The outcome of the load into the device that createFilters prepared. */
    void handleMessage(const FilterExportMessage& message) override { onFilterExport(message); }
    void onFilterExport(const FilterExportMessage& message);

    /** Checks the measurements and resumes the filter-design chain at its first missing stage; with the
        feature CreateFiltersLoadsDevice the result then goes into slot 0 of the current device. */
    void createFilters();
    // The actions of the button row (GraphPageActions.cpp), on the selected channel group.
    void saveFilter();
    void loadTargetFile();
    void saveTargetFile();
    void loadAutoTarget();
    void showCrossoverSettings();
    void showDelayGainPopup();
    void exportSpectrum();

    /** "Save Filter" is usable exactly when every channel's filters are valid (no channels: usable). */
    void updateSaveFilterEnabled();
    /** Shows the target buttons and "Save Filter" again (when they belong to the page). */
    void updateButtonVisibility();
    void showCreateButton();
    /** A project was loaded: the strips and the DataProxy's channel entries and groups go. */
    void onDocumentLoaded();

    /** The row's buttons in creation order (owned here; children of the frame only when added). */
    const std::vector<std::unique_ptr<StandardButton>>& getButtons() const { return buttons; }
    /** The row's button with that caption, or null. */
    StandardButton* findButton(const juce::String& text) const;
    ChannelsContainer* getStripsContainer() const { return stripsContainer.get(); }
    /** Present only on the simplified page. */
    CreateFilterMouseListenerHandler* getCreateFilterHint() const { return createFilterHint.get(); }
    bool isActive() const { return active; }

    StandardButton* createButton = nullptr;
    StandardButton* saveFilterButton = nullptr;
    StandardButton* loadTargetButton = nullptr;
    StandardButton* saveTargetButton = nullptr;
    StandardButton* autoTargetButton = nullptr;
    StandardButton* crossoverButton = nullptr;
    StandardButton* delayGainButton = nullptr;
    StandardButton* spectrumButton = nullptr;

    int buttonRowHeight = 40;
    int buttonMargin = 10;
    static constexpr int buttonWidth = 100;

private:
    class LookAndFeelChangedListener;

    StandardButton* makeButton(const juce::String& text, bool added);
    void discardStrips();

    WorkflowFeatures features;
    bool createFiltersLoadsDevice = false;
    bool active = false;
    std::unique_ptr<ChannelsContainer> stripsContainer;
    std::vector<std::unique_ptr<StandardButton>> buttons;
    std::unique_ptr<juce::Component> lookAndFeelListener;
    std::unique_ptr<CreateFilterMouseListenerHandler> createFilterHint;
    boost::signals2::scoped_connection dataConnection, documentConnection;
    /** Lets posted functions find out that the page has gone. */
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    JUCE_DECLARE_NON_COPYABLE(GraphPage)
};
