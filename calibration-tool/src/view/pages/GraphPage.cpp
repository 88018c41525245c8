/*
 * Runs the filter design page: it shows the project's channels as strips, offers the buttons the
 * workflow features ask for, and starts the design chain. equip makes the buttons; activate, or a
 * task queued when proceeding becomes possible, builds the strips, and a document reset or a
 * disabled proceed step discards them. createFilters asks planFilterCreation where to resume, may
 * prepare a load into the device, and hands both to the DSP managers. Signals from DataProxy keep
 * the page in step with the model until the destructor disconnects them.
 */
#include "view/pages/GraphPage.h"

#include "audio/AudioManager.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/jobs/TimeCorrFilterDesignJob.h"
#include "dsp/measurement/MeasurementManager.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/alerts/DialogService.h"
#include "utils/plugins/PluginCall.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/text/ResultNames.h"
#include "utils/text/TextFormatter.h"
#include "view/components/TaskBarComponent.h"
#include "view/components/filterdesign/ChannelsContainer.h"
#include "view/pages/FilterCreation.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

/** Applies the visibility rules again whenever the component tree hears of a look-and-feel change. */
class GraphPage::LookAndFeelChangedListener : public juce::Component
{
public:
    // The component sits hidden in the page's content because JUCE passes look-and-feel changes
    // down the component tree. The reference stays valid, as the page owns this listener.
    explicit LookAndFeelChangedListener(GraphPage& owner) : page(owner)
    {
        setName("LookAndFeelChangedListener");
    }
    void lookAndFeelChanged() override { page.updateButtonVisibility(); }

private:
    GraphPage& page;
};

namespace
{
ovrin::OvrinDocument::Ptr currentDocument()
{
    return ovrin::OvrinFileManager::getInstance()->getDocument();
}

log4cplus::Logger pageLogger()
{
    return log4cplus::Logger::getRoot();
}

void warn(const juce::String& title, const juce::String& text)
{
    utility::dialogService().showMessageBox(juce::MessageBoxIconType::WarningIcon, title, text);
}
} // namespace

CreateFilterMouseListenerHandler::CreateFilterMouseListenerHandler(juce::Component& pageContent)
    : content(pageContent)
{
    // The second argument asks JUCE for the events of nested children too, so entering a button or
    // a strip counts as entering the page.
    content.addMouseListener(this, true);
}

CreateFilterMouseListenerHandler::~CreateFilterMouseListenerHandler()
{
    // The content holds a plain pointer to this listener, so it must outlive the handler;
    // GraphPage therefore resets its hint before anything else of the content is taken apart.
    content.removeMouseListener(this);
}

void CreateFilterMouseListenerHandler::mouseEnter(const juce::MouseEvent&)
{
    // Mouse-enter events arrive for each child crossed; the flag limits the message to the first
    // of them for this handler.
    if (shown)
        return;
    shown = true;
    const auto device = AudioManager::getInstance()->getCurrentDevice();
    showTimedMessage(TextFormatter(juce::translate("ZOV01")).arg(device.name).text, 5000);
}

GraphPage::GraphPage()
{
    filterDesignStep = true;
    lookAndFeelListener = std::make_unique<LookAndFeelChangedListener>(*this);
    getContent()->addChildComponent(*lookAndFeelListener);
    auto* proxy = ovrin::DataProxy::getInstance();
    // The channel number is ignored: data for any one channel is enough to reveal the create
    // button. Both slots capture this page, so the destructor has to disconnect them.
    dataConnection = proxy->channelDataUpdated.connect([this](int32_t) { showCreateButton(); });
    documentConnection = proxy->documentReset.connect([this] { onDocumentLoaded(); });
}

GraphPage::~GraphPage()
{
    *alive = false;
    // The handler's destructor removes it from the content, which must still exist at that point.
    createFilterHint.reset();
    dataConnection.disconnect();
    documentConnection.disconnect();
    auto* content = getContent();
    discardStrips();
    for (auto& button : buttons)
    {
        // The click action and the content's child pointer both go while the button is alive; the
        // buttons vector deletes it only afterwards.
        remove(button.get());
        content->removeChildComponent(button.get());
    }
    content->removeChildComponent(lookAndFeelListener.get());
}

StandardButton* GraphPage::makeButton(const juce::String& text, bool added)
{
    // The vector owns the button. The returned pointer stays valid when the vector grows, because
    // only the unique_ptrs move, not the buttons. With added false the button has no parent and is
    // not shown, yet findButton still finds it and it can be given an action.
    buttons.push_back(std::make_unique<StandardButton>(text));
    auto* button = buttons.back().get();
    if (added)
        getContent()->addAndMakeVisible(button);
    return button;
}

StandardButton* GraphPage::findButton(const juce::String& text) const
{
    // Compares the displayed text, so a translated caption must be looked up in its translation.
    // With equal captions the button made first wins.
    for (const auto& button : buttons)
        if (button->getButtonText() == text)
            return button.get();
    return nullptr;
}

void GraphPage::equip(const WorkflowFeatures& wanted)
{
    features = wanted;
    // Without an export step, creating the filters is also what loads them into the device.
    // layoutContent uses the same flag to place the buttons.
    createFiltersLoadsDevice = wanted.noExportStep;
    // The simplified workflow makes none of the file, target and crossover buttons, which is why
    // the other methods test those pointers for null.
    if (wanted.simplifiedWorkflow)
    {
        createFilterHint = std::make_unique<CreateFilterMouseListenerHandler>(*getContent());
        createButton = makeButton(juce::translate("Create filters"), false);
    }
    else
    {
        createButton = makeButton(
            wanted.noExportStep ? juce::translate("Create filters") : juce::String("Optimize"), false);
        // A button whose feature is off is still created, but without a parent.
        // updateButtonVisibility relies on that to leave it hidden.
        saveFilterButton = makeButton("Save Filter", wanted.saveFilterButton);
        loadTargetButton = makeButton("Load Target", !wanted.toggleTargetButton);
        saveTargetButton = makeButton("Save Target", !wanted.toggleTargetButton);
        autoTargetButton = makeButton(wanted.toggleTargetButton ? "Toggle Target" : "Auto Target", true);
        crossoverButton = makeButton("CrossOvers", wanted.crossoverButton);
        add(saveFilterButton, [this] { saveFilter(); });
        add(loadTargetButton, [this] { loadTargetFile(); });
        add(saveTargetButton, [this] { saveTargetFile(); });
        add(autoTargetButton, [this] { loadAutoTarget(); });
        add(crossoverButton, [this] { showCrossoverSettings(); });
        if (wanted.delayGainButton)
        {
            delayGainButton = makeButton("Delay/Gain", true);
            add(delayGainButton, [this] { showDelayGainPopup(); });
        }
        // Stays off until updateSaveFilterEnabled finds valid filters for the project's channels.
        saveFilterButton->setEnabled(false);
    }
    if (wanted.exportSpectrumButton)
    {
        spectrumButton = makeButton("Export Spectrum", true);
        add(spectrumButton, [this] { exportSpectrum(); });
    }
    add(createButton, [this] { createFilters(); });
    // Added after the other buttons, so it lies in front of them where they overlap.
    getContent()->addAndMakeVisible(createButton);
}

void GraphPage::layoutContent()
{
    auto* content = getContent();
    const int w = content->getWidth();
    const int h = content->getHeight();
    const int l = PageContent::marginLeft, t = PageContent::marginTop, r = PageContent::marginRight,
              b = PageContent::marginBottom, s = PageContent::gap;
    const bool proceed = content->proceedButton.isVisible();
    const bool back = content->backButton.isVisible();
    const int n = proceed ? PageContent::proceedHeight : PageContent::backHeight;
    // The space kept free at the bottom is the margin alone when the frame shows neither button;
    // otherwise two gaps and one button height are added. If both are visible, the proceed
    // button's height is used.
    const int d = (proceed || back) ? b + 2 * s + n : b;

    if (stripsContainer != nullptr)
        stripsContainer->setBounds(l, t, w - l - r, h - t - d - buttonRowHeight);

    const int y = h - t - d - buttonMargin;
    const int height = buttonRowHeight - buttonMargin;
    const int rightEnd = w - r - buttonWidth;
    // Skips buttons that equip did not make, so each position below can be listed without a test
    // of its own.
    const auto place = [&](StandardButton* button, int x)
    {
        if (button != nullptr)
            button->setBounds(x, y, buttonWidth, height);
    };
    place(createButton, createFiltersLoadsDevice ? rightEnd : l);
    place(saveFilterButton, l + 110);
    place(autoTargetButton, l + 220);
    place(loadTargetButton, l + 330);
    place(saveTargetButton, l + 440);
    place(crossoverButton, l + 550);
    place(delayGainButton, l + 550);
    // The main button takes the right end when filter creation loads the device: the spectrum export
    // then steps one place to the left instead of covering it.
    place(spectrumButton, createFiltersLoadsDevice ? rightEnd - 110 : rightEnd);
}

void GraphPage::createContent()
{
    // activate and the task queued by setProceedEnabled may both ask for the content; the second
    // request finds the strips and returns. While the page is inactive nothing is built.
    if (!active || stripsContainer != nullptr)
        return;
    auto document = currentDocument();
    auto* proxy = ovrin::DataProxy::getInstance();
    const auto config = document->getChannelConfig();
    // The groups go to the proxy before the strips are made, because refreshFromDataProxy below
    // fills the strips from there. If the check fails, setGroups is not called.
    if (!config.groups.empty())
    {
        // Groups from a project file are used only when they describe the project's channels.
        if (auto checked = checkedChannelGroups(config.groups, document->channels.get()))
            proxy->setGroups(*checked);
        else
            LOG4CPLUS_WARN(pageLogger(),
                           "The project's channel groups are not valid; each channel is shown alone");
    }

    stripsContainer = std::make_unique<ChannelsContainer>();
    getContent()->addAndMakeVisible(*stripsContainer);
    // Moves the strips behind the buttons, which were added to the content earlier and would
    // otherwise be covered where they overlap.
    stripsContainer->toBack();
    layoutContent();
    stripsContainer->applyChartConfigs(config.filterConfig, config.impulseConfig);
    stripsContainer->refreshFromDataProxy();

    // With no entries the create button stays hidden until channelDataUpdated reports the first
    // data and showCreateButton reveals it.
    if (!proxy->entries.empty())
    {
        createButton->setVisible(true);
        updateSaveFilterEnabled();
    }
    else
        createButton->setVisible(false);
    layoutContent();
}

void GraphPage::activate()
{
    // Set first, because createContent returns at once while the page is not active.
    active = true;
    AudioManager::getInstance()->stopCurrentDevice();
    // Existing strips are kept and only refilled; they are rebuilt only after discardStrips has
    // removed them.
    if (stripsContainer != nullptr)
        stripsContainer->refreshFromDataProxy();
    else
        createContent();
    updateSaveFilterEnabled();
    updateButtonVisibility();
}

void GraphPage::refreshFromDocument()
{
    // Disabling the proceed step also discards the strips, so activate builds new ones from the
    // present document. The create button is hidden first and returns only if createContent finds
    // entries in the proxy.
    setProceedEnabled(false);
    if (createButton != nullptr)
        createButton->setVisible(false);
    activate();
}

void GraphPage::setProceedEnabled(bool enabled)
{
    WorkPage::setProceedEnabled(enabled);
    if (enabled && stripsContainer == nullptr)
    {
        // The task may run after the page is gone. The destructor writes false into the shared
        // flag, and once the page's shared_ptr is released lock returns null; in either case the
        // captured this is not used.
        std::weak_ptr<bool> token = alive;
        TaskManager::getInstance()->executeFunction(
            [this, token]
            {
                if (const auto page = token.lock(); page != nullptr && *page)
                    createContent();
            });
    }
    else if (!enabled)
        discardStrips();
}

void GraphPage::discardStrips()
{
    // Callers need not know whether strips exist: a document reset, a disabled proceed step and
    // the destructor can follow one another, and the later calls return here.
    if (stripsContainer == nullptr)
        return;
    getContent()->removeChildComponent(stripsContainer.get());
    stripsContainer->clearAll();
    stripsContainer.reset();
}

void GraphPage::setBusy(bool busy)
{
    if (createButton != nullptr)
        createButton->setEnabled(!busy);
    // Unlike the other buttons, this one is not simply switched back on when work ends: the
    // channels' filters are checked again, because the work may have changed them.
    if (saveFilterButton != nullptr)
    {
        if (busy)
            saveFilterButton->setEnabled(false);
        else
            updateSaveFilterEnabled();
    }
    for (auto* button :
         {loadTargetButton, saveTargetButton, autoTargetButton, crossoverButton, delayGainButton})
        if (button != nullptr)
            button->setEnabled(!busy);
    if (stripsContainer != nullptr)
    {
        stripsContainer->busy = busy;
        stripsContainer->setAlpha(busy ? 0.7f : 1.0f);
        stripsContainer->repaint();
    }
}

void GraphPage::updateSaveFilterEnabled()
{
    if (saveFilterButton == nullptr)
        return;
    auto document = currentDocument();
    bool allValid = true;
    {
        // The lock covers only the reading of the channels and is released before the button is
        // touched. The loop stops at the first channel without valid filters.
        const juce::ScopedLock sl(document->mutex);
        const std::uint32_t n = document->channels.get();
        for (std::uint32_t c = 0; c < n && allValid; ++c)
            allValid = document->getChannelFilters(c).valid;
    }
    saveFilterButton->setEnabled(allValid);
}

void GraphPage::updateButtonVisibility()
{
    auto* content = getContent();
    // The parent test picks the buttons that equip really added; those whose feature is off have
    // no parent and stay out of sight.
    for (auto* button : {saveTargetButton, loadTargetButton, autoTargetButton, saveFilterButton})
        if (button != nullptr && button->getParentComponent() == content)
            button->setVisible(true);
}

void GraphPage::showCreateButton()
{
    if (createButton != nullptr)
        createButton->setVisible(true);
}

void GraphPage::onDocumentLoaded()
{
    // The strips show the proxy's channels, so they go before that data is cleared.
    discardStrips();
    ovrin::DataProxy::getInstance()->clearChannels();
}

void GraphPage::onFilterExport(const FilterExportMessage& message)
{
    const auto title = juce::translate("EP_ExportFailedTitle");
    // A text takes precedence over the code, so a message with a text is reported as a failure
    // even if its result is 0.
    if (message.text.isNotEmpty())
    {
        const auto text = "Device load error: " + message.text;
        LOG4CPLUS_ERROR(pageLogger(), text.toStdString());
        warn(title, text);
    }
    else if (message.result == 0)
        showLocalisedMessage("EP_ExportSucceeded");
    else
    {
        const auto name = resultName(message.result);
        LOG4CPLUS_ERROR(pageLogger(), ("Export failed: " + name).toStdString());
        warn(title, name);
    }
}

void GraphPage::createFilters()
{
    auto document = currentDocument();
    document->stampFilterCreationTime();
    // With no stored setting the minimum is 1, so a single measurement passes this check.
    const int minimum = SettingsManager::userSettings().getIntValue(settingkeys::minNumberOfMeasurements, 1);
    const auto plan = planFilterCreation(*document, minimum);
    // Only one box appears per attempt: with a minimum of 3 and measurements at positions 1 and 2,
    // both flags are set, but the user sees only the text about too few measurements.
    if (plan.tooFewMeasurements)
    {
        warn(filtercreation::abortedTitle, filtercreation::tooFewText);
        return;
    }
    if (plan.noSweetSpot)
    {
        warn(filtercreation::abortedTitle, filtercreation::noSweetSpotText);
        return;
    }

    // The load into slot 0 is prepared only now, after the checks. It replaces other filter sets of the
    // slot only when the user agrees; otherwise the filters are designed and not loaded.
    FilterExportJob* load = nullptr;
    if (createFiltersLoadsDevice)
    {
        const auto device = AudioManager::getInstance()->getCurrentDevice();
        if (device.device != nullptr)
        {
            const bool occupied =
                guardedPluginCall("enumFilterSets", device.name, false,
                                  [&]
                                  {
                                      velumo_io::FilterSet* set = nullptr;
                                      return device.device->enumFilterSets(0, 0, &set) && set != nullptr;
                                  });
            // The question is asked only for an occupied slot; for an empty one the left side is
            // already true and no box opens.
            const bool replace =
                !occupied || utility::dialogService().showOkCancelBox(
                                 juce::MessageBoxIconType::QuestionIcon, juce::translate("Create filters"),
                                 "The first filter slot of " + device.name +
                                     " holds filter sets. Replace them with the new filters?");
            // load stays null when there is no device or the user cancels. The paths below take it
            // along in either case, so the design itself does not depend on the answer.
            if (replace)
                load = new FilterExportJob(this, document->getDocumentTitle(), 0, 0, device, true);
        }
    }

    auto* dsp = VelumoDspManager::getInstance();
    switch (plan.stage)
    {
    // No design job will run that could carry the load along, so it is queued directly. This lets
    // the user put finished filters into the device again without a new design.
    case DesignStage::nothingToDesign:
        if (load != nullptr)
            DspJobManager::getInstance()->addJob(load, true);
        return;
    case DesignStage::magnitudeCorrection:
        dsp->startFilterDesign(load);
        return;
    case DesignStage::remoteTimeCorrection:
        dsp->startOptimization(true, load);
        return;
    // The only stage whose jobs are set up here, below the switch; the others return from their
    // case.
    case DesignStage::timeCorrectionDesign:
        break;
    }

    auto* manager = DspJobManager::getInstance();
    const auto group = manager->createTask(juce::translate("TimeCorrFilterDesignJob"));
    // Passed to startGroup as a plain pointer, and handed on to onTimeCorrFilterDesignDone as ctx.
    // It carries the document and the prepared load to the steps after this group.
    auto* context = new DspJobContext();
    context->document = document;
    context->listener = MeasurementManager::getInstance();
    context->followUpJob = load;
    context->measurementIndex = 0;
    const std::uint32_t n = document->channels.get();
    // The group gets its callback and its size before a job joins it: for 6 channels n is 6, and
    // the loop below adds jobs for channels 0 to 5. The callback captures only the DSP manager, so
    // it does not depend on this page.
    manager->startGroup(
        group, context,
        [dsp](std::uint32_t id, void* ctx, const DspJobErrors& errors)
        { dsp->onTimeCorrFilterDesignDone(id, ctx, errors); },
        (int)n);
    for (std::uint32_t c = 0; c < n; ++c)
        manager->addJob(new TimeCorrFilterDesignJob(group, c, document), true);
}
