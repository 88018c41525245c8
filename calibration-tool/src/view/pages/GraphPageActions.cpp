// The filter-design page's file, target and dialog actions: each builds the action context of the
// selected channel group and hands it to the design actions.

#include "view/pages/GraphPage.h"

#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/interpolation/Spline.h"
#include "view/charts/ImpulseChart.h"
#include "view/components/designactions/CrossoverSettings.h"
#include "view/components/designactions/DelayGainPopup.h"
#include "view/components/designactions/FilterFileActions.h"
#include "view/components/designactions/TargetActions.h"
#include "view/components/filterdesign/Channel.h"
#include "view/components/filterdesign/ChannelsContainer.h"
#include "view/components/filterdesign/FilterEditor.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

namespace
{
/** The level of the strip's "Avg. Spectrum (before)" curve as its chart interpolates it; the averaged
    spectrum's own curve when the strip has no chart (yet). */
float averageBeforeLevel(ChannelsContainer& container, ovrin::OvrinDocument& document, uint32_t channel,
                         float frequency)
{
    if (const auto strip = container.findStrip(channel); strip != nullptr && strip->hasCharts())
        if (auto* editor = strip->getFilterEditor())
            if (const auto series = editor->getSeriesOfKind(chart::AVG_BEFORE))
                if (const auto* spline = dynamic_cast<const Spline*>(series.get());
                    spline && spline->isReady())
                    return spline->evaluate(frequency);
    return designactions::averageSpectrumLevel(document, channel, frequency);
}

/** The context of an action: the current project and, with strips, the selected group (leader
    first), the strips' curves and their refresh. */
designactions::DesignActionContext actionContext(GraphPage& page)
{
    designactions::DesignActionContext context;
    context.document = ovrin::OvrinFileManager::getInstance()->getDocument();
    if (page.createButton != nullptr)
        context.optimizeCaption = page.createButton->getButtonText();
    auto* container = page.getStripsContainer();
    if (container == nullptr || context.document == nullptr)
        return context;

    if (const int group = container->getSelectedGroupId(); group >= 0)
        for (const auto& strip : container->getGroupChannels(static_cast<unsigned>(group)))
            if (strip != nullptr)
                context.channels.push_back(strip->channel);

    auto* document = context.document.get();
    context.levelAt = [container, document](uint32_t channel, float frequency)
    {
        return averageBeforeLevel(*container, *document, channel, frequency);
    };
    // The curves are rebuilt from the new targets; the groups the user made stay as they are.
    context.targetsApplied = [container]
    {
        chart::ChartControlsConfig filterConfig, impulseConfig;
        if (const auto strip = container->getSelectedStrip())
        {
            if (auto* editor = strip->getFilterEditor())
                filterConfig = editor->config;
            if (auto* impulse = strip->getImpulseChart())
                impulseConfig = impulse->config;
        }
        ovrin::DataProxy::getInstance()->refreshChannels();
        container->applyChartConfigs(filterConfig, impulseConfig);
    };
    return context;
}
} // namespace

void GraphPage::saveFilter()
{
    designactions::saveFilter(actionContext(*this));
    // A saved filter file renames the project: the main window's title follows.
    if (auto* panel = WorkflowManager::getInstance()->getStepPanel())
        panel->showProjectTitle();
}

void GraphPage::loadTargetFile()
{
    designactions::loadTargetFile(actionContext(*this));
    updateSaveFilterEnabled();
}

void GraphPage::saveTargetFile()
{
    designactions::saveTargetFile(actionContext(*this));
}

void GraphPage::loadAutoTarget()
{
    designactions::loadAutoTarget(actionContext(*this));
    updateSaveFilterEnabled();
}

void GraphPage::showCrossoverSettings()
{
    designactions::showCrossoverSettings(actionContext(*this));
    updateSaveFilterEnabled();
}

void GraphPage::showDelayGainPopup()
{
    auto* window = designactions::showDelayGainPopup(actionContext(*this));
    if (window == nullptr)
        return;
    // OK may put every channel's filters out of date.
    std::weak_ptr<bool> weak = alive;
    juce::ModalComponentManager::getInstance()->attachCallback(
        window, juce::ModalCallbackFunction::create(
                    [this, weak](int)
                    {
                        if (const auto flag = weak.lock(); flag && *flag)
                            updateSaveFilterEnabled();
                    }));
}

void GraphPage::exportSpectrum()
{
    designactions::exportSpectrum(actionContext(*this));
}
