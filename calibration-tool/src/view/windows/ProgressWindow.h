#pragma once

#include "utils/binding/ButtonListenerHandler.h"
#include "utils/messaging/MessageListenerHandler.h"
#include "view/components/StandardButton.h"
#include "view/windows/ProjectMessages.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <vector>

class MainWindow;

/**
    The step panel at the left of the main window: one row per workflow page (icon and name), the
    current step framed as a tab open towards the page, passed steps ticked, later steps faded,
    locked steps grey; "Load project" and "Save project" below. A click on an unlocked, shown step
    switches the workflow to it. It also runs the project save and load and checks a loaded project
    against the devices at hand before it becomes current. The list is rendered into a cached image
    whenever something changes; paint only draws that image. Message thread only.
*/
class ProgressWindow : public juce::Component,
                       public utility::ButtonListenerHandler,
                       public utility::MessageListenerHandler<DocumentLoadedMessage>,
                       public utility::MessageListenerHandler<DocumentLoadError>,
                       public utility::MessageListenerHandler<DocumentSaveError>,
                       public utility::MessageListenerHandler<DocumentSaveMessage>
{
public:
    struct Step
    {
        juce::String name;
        juce::Image icon;
        bool enabled = false;
        bool hidden = false;
    };

    /** owner (may be null in tests) gets its title from the project. With startupLoad, the project
        named by "LastOpenedProject" is loaded when "OpenLast" is set. */
    explicit ProgressWindow(MainWindow* owner, bool startupLoad = true);
    ~ProgressWindow() override;

    void addStep(const juce::String& name, const juce::Image& icon);
    void addSubStep(const juce::String& name, const juce::Image& icon);
    void clearSubSteps() { subSteps.clear(); }
    /** Redraws the cached list and repaints. */
    void renderSteps();
    /** The step row under y (-1 for none, also while the panel is disabled); isSubStep tells a
        sub-step row of the current page. */
    int stepAt(int y, bool& isSubStep) const;
    void setProjectButtonsEnabled(bool enabled);

    /** Save project: chooses the file, then saves on the DSP pool. */
    void saveProject();
    /** Load project: asks when there are unsaved changes, chooses the file, then loads on the pool. */
    void loadProject();
    /** Starts loading file on the DSP pool (the project buttons are disabled until the result). */
    void startLoad(const juce::File& file);
    /** Starts saving document into file on the DSP pool under the new title. */
    void startSave(const juce::File& file);

    void handleMessage(const DocumentLoadedMessage& message) override;
    void handleMessage(const DocumentLoadError& message) override;
    void handleMessage(const DocumentSaveError& message) override;
    void handleMessage(const DocumentSaveMessage& message) override;
    using utility::MessageListenerHandler<DocumentLoadedMessage>::handleMessage;

    /** The checks of a loaded project against the devices; installs it unless refused. */
    void onDocumentLoaded(const DocumentLoadedMessage& message);

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void enablementChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    std::vector<Step> steps;
    std::vector<Step> subSteps;
    int currentStep = 0;
    int currentRowTop = 0;
    bool highlightCurrent = false;
    int selectedSubStep = 0;
    bool subStepSelected = false;

    static constexpr int columnWidth = 200, rowHeight = 40, firstRowTop = 50, iconLeft = 5, iconWidth = 32,
                         iconHeight = 32, textGap = 10, subStepIndent = 10;
    static constexpr float fadedOpacity = 0.5f;

    StandardButton saveButton;
    StandardButton loadButton;

    const juce::Image& getStepImage() const { return stepImage; }
    /** The title last given to the main window (also without a window). */
    const juce::String& getWindowTitle() const { return windowTitle; }
    /** Names the current project in the main window's title. Message thread. */
    void showProjectTitle();
    /** The main window's title for a project title. */
    static juce::String windowTitleFor(const juce::String& projectTitle);

private:
    void setOwnerTitle(const juce::String& projectTitle);
    void publishState();
    void updateCursor(const juce::MouseEvent& e, bool changeOnNoRow);

    MainWindow* owner;
    juce::String windowTitle;
    juce::Image stepImage;
    juce::Image passedImage;
    bool pointerOverStep = false;
    // The title to restore when a save fails.
    juce::String titleBeforeSave;
    bool modifiedBeforeSave = false;
    /** The document's change count once the save had renamed it. */
    uint64_t changesAtSave = 0;
    boost::signals2::scoped_connection busyConnection, idleConnection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProgressWindow)
};
