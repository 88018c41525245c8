/*
 * Builds the workflow from feature switches. fromFeatureTable reads the switches into a plain
 * struct, createWorkflowPages adds the pages in the order the user walks through them, and
 * installExportAllowedCheck ties the export step to the same switches. makePage does the setup
 * common to all pages.
 */
#include "view/pages/WorkflowPageSetup.h"

#include "dsp/measurement/VelumoDspManager.h"
#include "utils/assets/ResourceManager.h"
#include "utils/features/FeatureHolder.h"
#include "view/pages/WorkflowPages.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

namespace
{
bool flag(const char* key, bool builtIn)
{
    return (bool)FeatureHolder::get(key, builtIn);
}

template <typename Page>
Page* makePage(const juce::String& name, const juce::String& iconAsset, const juce::String& helpFile)
{
    // The name is set before getContent() is used, because a page such as BodyPage copies it into
    // its body when the content is created.
    auto* page = new Page();
    page->name = name;
    page->setIcon(ResourceManager::getInstance()->getImage(iconAsset));
    page->helpFile = helpFile;
    page->getContent()->title = name;
    page->getContent()->repaint();
    return page;
}

} // namespace

WorkflowFeatures WorkflowFeatures::fromFeatureTable()
{
    WorkflowFeatures f;
    f.firstPageName = FeatureHolder::get("a86d4e57a11ecadb", "System Config").toString();
    // SoundCardPage::createContent reads this same key, so dropping the microphone page goes
    // together with the single-device panel, which picks the input itself.
    f.noMicrophonePage = flag("ed5bf4821dc33c06", false);
    f.exportPageEnabled = flag("77b30dfbd11f3eef", true);
    f.simplifiedWorkflow = flag("96fcd0706d2dc829", false);
    f.noExportStep = flag("fa604a2a2f738609", false);
    f.saveFilterButton = flag("1ed12bfb4c632fb1", false);
    f.toggleTargetButton = flag("625f436ca94e4770", false);
    f.crossoverButton = flag("f661ac21905c97ce", false);
    f.delayGainButton = flag("53b133005ca87b7c", false);
    f.exportSpectrumButton = flag("fd015f41de9d203b", false);
    return f;
}

void createWorkflowPages(WorkflowManager& workflow, const WorkflowFeatures& features)
{
    workflow.simplifiedWorkflow = features.simplifiedWorkflow;
    workflow.noExportStep = features.noExportStep;

    workflow.addPage(
        makePage<SoundCardPage>(features.firstPageName, "assets/img/speaker_icon.png", "welcome.html"));
    if (!features.noMicrophonePage)
        workflow.addPage(makePage<InputsPage>("Mic config", "assets/img/mic.png", "welcome.html"));
    workflow.addPage(makePage<LevelsPage>("Output & Levels", "assets/img/volume_icon.png", "welcome.html"));
    workflow.addPage(
        makePage<MeasurementsPage>("Measurements", "assets/img/measurement_tape.png", "measurement.html"));
    auto* graph = makePage<GraphPage>("Filter Design", "assets/img/graph.png", "uiplugin.html");
    // Equipped before it is added, so the page enters the workflow with its buttons chosen.
    graph->equip(features);
    workflow.addPage(graph);
    if (features.exportPageEnabled)
        workflow.addPage(makePage<ExportPage>("Export", "assets/img/export.png", "export.html"));

    if (auto* panel = workflow.getStepPanel())
    {
        // Looked up by type because the position varies: in a workflow that started empty it is 5
        // with the microphone page and 4 without. The range checks cover a workflow without an
        // export page and a panel with fewer steps.
        const int exportIndex = workflow.indexOfPage<ExportPage>();
        if (exportIndex < workflow.getNumPages() && exportIndex < (int)panel->steps.size())
        {
            panel->steps[(size_t)exportIndex].hidden = true;
            panel->renderSteps();
        }
    }
    workflow.unlockThrough<SoundCardPage>();
}

void installExportAllowedCheck(const WorkflowFeatures& features)
{
    // Copied so that the stored check does not depend on the lifetime of features; the device is
    // asked anew at each call.
    const bool simplified = features.simplifiedWorkflow;
    VelumoDspManager::setExportAllowedCheck(
        [simplified] { return !simplified && VelumoDspManager::currentDeviceTakesFilters(); });
}
