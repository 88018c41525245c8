/*
 * Draws the workflow's step list and turns clicks on it into page changes. The step lists and the
 * current-step fields feed renderSteps(), which draws them into a cached image that paint() copies
 * to the screen. The fields are public and plain, so whoever changes them directly must call
 * renderSteps() afterwards. Mouse handlers map a y position back to a step with stepAt(), which
 * has to count rows the same way as the drawing. Signals from the DSP job manager switch the
 * project buttons off while it is busy and on again when idle.
 */
#include "view/windows/ProgressWindow.h"

#include "dsp/jobs/DspJobManager.h"
#include "model/OvrinFileManager.h"
#include "utils/app/AppConstants.h"
#include "utils/assets/ResourceManager.h"
#include "utils/graphics/BlankImage.h"
#include "utils/settings/SettingsManager.h"
#include "view/windows/MainWindow.h"
#include "view/windows/WorkflowManager.h"

namespace
{
const juce::Colour textCurrent{0xff323a3f};
const juce::Colour textLater{0xff7d7d7d};
const juce::Colour textLocked{0xffb4b4b4};
const juce::Colour highlightTop{0xffafe4f8};
const juce::Colour highlightLine{0xffb2b3b4};
constexpr float textHeight = 17.0f;
} // namespace

ProgressWindow::ProgressWindow(MainWindow* ownerWindow, bool startupLoad)
    : saveButton(juce::translate("Save project")), loadButton(juce::translate("Load project")),
      owner(ownerWindow)
{
    setName("ProgressWindow");
    passedImage = ResourceManager::getInstance()->getImage("assets/img/passed.png");
    addAndMakeVisible(saveButton);
    addAndMakeVisible(loadButton);
    add(&saveButton, [this] { saveProject(); });
    add(&loadButton, [this] { loadProject(); });

    auto* jobs = DspJobManager::getInstance();
    // Connected before the startup load below, so that the busy and idle signals of that load also
    // reach the buttons.
    busyConnection = jobs->busySignal.connect([this] { setProjectButtonsEnabled(false); });
    idleConnection = jobs->idleSignal.connect([this] { setProjectButtonsEnabled(true); });

    if (startupLoad)
    {
        auto& settings = SettingsManager::userSettings();
        const auto last = settings.getValue("LastOpenedProject", {});
        // Both settings are needed, and "OpenLast" counts as off when absent. A stored path that
        // is not absolute becomes an empty file, because juce::File expects absolute paths.
        if (last.isNotEmpty() && settings.getBoolValue("OpenLast", false))
            startLoad(juce::File::isAbsolutePath(last) ? juce::File(last) : juce::File());
    }
}

ProgressWindow::~ProgressWindow()
{
    // Disconnected first, so that a later signal cannot reach buttons that are being destroyed.
    busyConnection.disconnect();
    idleConnection.disconnect();
    remove(&saveButton);
    remove(&loadButton);
}

void ProgressWindow::addStep(const juce::String& name, const juce::Image& icon)
{
    // A new step starts locked and shown; it can't be clicked until its enabled flag is set.
    steps.push_back({name, icon, false, false});
    renderSteps();
}

void ProgressWindow::addSubStep(const juce::String& name, const juce::Image& icon)
{
    subSteps.push_back({name, icon, false, false});
    renderSteps();
}

void ProgressWindow::setProjectButtonsEnabled(bool enabled)
{
    loadButton.setEnabled(enabled);
    saveButton.setEnabled(enabled);
}

void ProgressWindow::publishState()
{
    // For the component tree dump: each step as "name|enabled|hidden", and the current step.
    juce::StringArray described;
    for (const auto& step : steps)
        described.add(step.name + "|" + (step.enabled ? "1" : "0") + "|" + (step.hidden ? "1" : "0"));
    // An unlocked step "A" and a locked step "B" give "A|1|0;B|0|0".
    getProperties().set("steps", described.joinIntoString(";"));
    getProperties().set("currentStep", highlightCurrent ? currentStep : -1);
}

void ProgressWindow::renderSteps()
{
    // Done before the size check, so the properties are right even while the panel has no size.
    publishState();
    const int w = getWidth();
    const int h = getHeight();
    if (w == 0 || h == 0)
        return;

    // The image is reused at an unchanged size, but must be cleared or the old rows would show
    // through.
    if (stepImage.isValid() && stepImage.getWidth() == w && stepImage.getHeight() == h)
        stepImage.clear(stepImage.getBounds());
    else
        stepImage = createBlankImage(w, h);

    juce::Graphics g(stepImage);
    const bool panelEnabled = isEnabled();

    // Frames the current row. The vertical line at x = 199 is left out beside the row, which opens
    // the tab towards the page. currentRowTop is set from outside: at 90, the line runs from 0 to
    // 90 and from 130 down, with horizontal edges at 90 and 129.
    if (highlightCurrent)
    {
        const auto t = (float)currentRowTop;
        const auto fh = (float)h;
        const auto fw = (float)w;
        const auto x = (float)(columnWidth - 1);
        g.setGradientFill(juce::ColourGradient(highlightTop, 0, 0, highlightLine, 0, t, false));
        g.fillRect(x, 0.0f, 1.0f, t);
        g.setGradientFill(
            juce::ColourGradient(highlightLine, 0, t + rowHeight, juce::Colours::white, 0, fh, false));
        g.fillRect(x, t + rowHeight, 1.0f, fh);
        g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0, 0, highlightLine, fw, 0, false));
        g.fillRect(0.0f, t, fw, 1.0f);
        g.fillRect(0.0f, t + rowHeight - 1, fw, 1.0f);
    }

    // Centres the icon in its row: (40 - 32) / 2 = 4, so the first icon is drawn at y = 54.
    const int iconOffset = (rowHeight - iconHeight) / 2;
    g.setColour(juce::Colours::grey);
    int row = 0;
    for (int i = 0; i < (int)steps.size(); ++i)
    {
        const auto& step = steps[(size_t)i];
        // Set anew for each step, because the opacity stays in the graphics context. Sub-step
        // icons take over the value of their current step.
        g.setOpacity(!panelEnabled || i > currentStep ? fadedOpacity : 1.0f);
        if (!step.hidden)
        {
            const int y = row * rowHeight + firstRowTop + iconOffset;
            // For a locked step the last argument makes the icon a mask filled with the grey
            // brush, so it appears as a silhouette. The icon is not scaled; its top left 32 x 32
            // pixels are used.
            if (step.icon.isValid())
                g.drawImage(step.icon, iconLeft, y, iconWidth, iconHeight, 0, 0, iconWidth, iconHeight,
                            !step.enabled);
            if (i < currentStep && passedImage.isValid() && !g.getClipBounds().isEmpty())
                g.drawImageAt(passedImage, w - 10 - passedImage.getWidth(), y + passedImage.getHeight() / 3);
            // Sub-steps take rows directly below the current step and push the later steps down.
            if (i == currentStep)
                for (const auto& sub : subSteps)
                {
                    ++row;
                    if (sub.icon.isValid())
                        g.drawImage(sub.icon, iconLeft + subStepIndent,
                                    row * rowHeight + firstRowTop + iconOffset, iconWidth, iconHeight, 0, 0,
                                    iconWidth, iconHeight, false);
                }
        }
        // Outside the check above: a hidden step leaves its row empty, so the steps after it keep
        // their places.
        ++row;
    }

    g.setOpacity(1.0f);
    g.setFont(juce::Font(textHeight, juce::Font::plain));
    // The second pass draws the names and must advance the rows exactly as the icon pass does, or
    // text and icons drift apart.
    row = 0;
    const int textX = iconWidth + iconLeft + textGap;
    for (int i = 0; i < (int)steps.size(); ++i)
    {
        const auto& step = steps[(size_t)i];
        if (!step.hidden)
        {
            // Locked wins over later: a locked step after the current one gets the locked colour.
            const auto colour = (!panelEnabled || !step.enabled) ? textLocked
                                : i > currentStep                ? textLater
                                                                 : textCurrent;
            g.setColour(colour);
            g.drawText(step.name, textX, row * rowHeight + firstRowTop, w, rowHeight,
                       juce::Justification::centredLeft, false);
            if (i == currentStep)
                for (const auto& sub : subSteps)
                {
                    ++row;
                    g.drawText(sub.name, textX + subStepIndent, row * rowHeight + firstRowTop, w, rowHeight,
                               juce::Justification::centredLeft, false);
                }
        }
        ++row;
    }
    repaint();
}

// Rows up to the current step are steps, the next ones its sub-steps, and the rest are steps
// shifted down by the number of sub-steps. With 4 steps, 2 sub-steps and currentStep 1, rows 0 and
// 1 give steps 0 and 1, rows 2 and 3 give 1 and 2 with isSubStep set, and row 4 gives step 2.
int ProgressWindow::stepAt(int y, bool& isSubStep) const
{
    isSubStep = false;
    if (!isEnabled())
        return -1;
    const int n = (int)steps.size();
    const int s = (int)subSteps.size();
    if (n + s == 0)
        return -1;
    for (int r = 0; r < n + s; ++r)
    {
        const int top = firstRowTop + rowHeight * r;
        // Both edges are excluded: the first row covers y = 51 to 89, and y = 90 belongs to no
        // row.
        if (!(top < y && y < top + rowHeight))
            continue;
        if (r <= currentStep)
            return r;
        if (r <= currentStep + s)
        {
            isSubStep = true;
            return currentStep + (r - currentStep - 1);
        }
        return r - s;
    }
    return -1;
}

// pointerOverStep records that the hand cursor is on; mouseExit() and mouseDown() depend on it.
// changeOnNoRow tells whether a position over no row resets cursor and flag.
void ProgressWindow::updateCursor(const juce::MouseEvent& e, bool changeOnNoRow)
{
    bool isSubStep = false;
    const int i = stepAt(e.y, isSubStep);
    if (i == -1)
    {
        if (changeOnNoRow)
        {
            setMouseCursor(getParentComponent() != nullptr ? getParentComponent()->getMouseCursor()
                                                           : juce::MouseCursor::NormalCursor);
            pointerOverStep = false;
        }
        return;
    }
    // A hidden step has no visible row to point at and is never reachable.
    if (juce::isPositiveAndBelow(i, (int)steps.size()) && steps[(size_t)i].enabled &&
        !steps[(size_t)i].hidden)
    {
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
        pointerOverStep = true;
    }
}

void ProgressWindow::mouseMove(const juce::MouseEvent& e)
{
    updateCursor(e, true);
}

void ProgressWindow::mouseEnter(const juce::MouseEvent& e)
{
    updateCursor(e, false);
}

void ProgressWindow::mouseExit(const juce::MouseEvent&)
{
    if (!pointerOverStep)
        return;
    setMouseCursor(getParentComponent() != nullptr ? getParentComponent()->getMouseCursor()
                                                   : juce::MouseCursor::NormalCursor);
    pointerOverStep = false;
}

void ProgressWindow::mouseDown(const juce::MouseEvent& e)
{
    if (!pointerOverStep)
        return;
    bool isSubStep = false;
    const int i = stepAt(e.y, isSubStep);
    if (i == -1 || !juce::isPositiveAndBelow(i, (int)steps.size()))
        return;
    const auto& step = steps[(size_t)i];
    // Checked again at the click, since the step may have been locked or hidden after the pointer
    // came to rest on it.
    if (step.enabled && !step.hidden)
        WorkflowManager::getInstance()->goToPage(i, isSubStep);
}

void ProgressWindow::enablementChanged()
{
    // The enabled state is drawn into the cached image, so a repaint alone would show the old
    // look; resized() renders it again.
    resized();
    repaint();
}

void ProgressWindow::paint(juce::Graphics& g)
{
    if (getWidth() != 0 && getHeight() != 0 && stepImage.isValid())
        g.drawImage(stepImage, 0, 0, getWidth(), getHeight(), 0, 0, stepImage.getWidth(),
                    stepImage.getHeight());
}

void ProgressWindow::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w == 0 || h == 0)
        return;
    renderSteps();
    loadButton.setBounds(5, h - 40, 90, 26);
    // Ends 5 from the right edge. At a width of 200, Load covers 5 to 95 and Save 105 to 195.
    saveButton.setBounds(w - 95, h - 40, 90, 26);
}

juce::String ProgressWindow::windowTitleFor(const juce::String& projectTitle)
{
    return juce::String(appconstants::applicationName) + " (" + projectTitle + ")";
}

void ProgressWindow::showProjectTitle()
{
    setOwnerTitle(ovrin::OvrinFileManager::getInstance()->getDocument()->title.get());
}

void ProgressWindow::setOwnerTitle(const juce::String& projectTitle)
{
    // Kept even without an owner, so getWindowTitle() works without a main window.
    windowTitle = windowTitleFor(projectTitle);
    if (owner != nullptr)
        owner->setName(windowTitle);
}
