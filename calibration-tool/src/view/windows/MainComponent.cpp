/*
 * Builds the main window's content, wires it to the workflow and takes it down again. Construction
 * goes from images to data hooks, panels, signal connections and export hooks, and only then to
 * the workflow pages, so these are in place when the pages are created. The hooks and signals
 * carry control back into the single WorkflowManager, which unlocks steps or changes pages and
 * works on the step panel and content area registered with it. resized() lays out the panels from
 * the constants in the header, and paint() draws the background and logo behind them.
 */
#include "view/windows/MainComponent.h"

#include "dsp/measurement/VelumoDspManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/assets/ResourceManager.h"
#include "utils/features/FeatureHolder.h"
#include "utils/graphics/BlankImage.h"
#include "utils/tasks/TaskManager.h"
#include "view/components/ComponentTreeDump.h"
#include "view/components/TaskBarComponent.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/pages/WorkflowPages.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/FooterWindow.h"
#include "view/windows/FoundDevicesList.h"
#include "view/windows/FrameWindows.h"
#include "view/windows/InfoWindow.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <cmath>

namespace
{
// Tries the sources in order: image bytes stored as a feature value, the picture in the logo
// subfolder, then the general one. Binary data in the feature value is final: if its bytes do not
// decode, the result is an invalid image and the files are not tried. The users of the logo
// therefore check isValid().
juce::Image loadLogo()
{
    const auto data = FeatureHolder::get("d9112482443e24fa", juce::String());
    if (const auto* block = data.getBinaryData())
        return juce::ImageFileFormat::loadFrom(block->getData(), block->getSize());
    auto* resources = ResourceManager::getInstance();
    auto image = resources->getImage("assets/img/Logos/Tessan/Halvex.png");
    return image.isValid() ? image : resources->getImage("assets/img/Logos/Halvex.png");
}

/** The embedded help browser is used unless VELUMO_HELP_BROWSER is "external". */
bool useEmbeddedHelpBrowser()
{
    return juce::SystemStats::getEnvironmentVariable("VELUMO_HELP_BROWSER", {}) != "external";
}
} // namespace

// Works on a canvas 10 pixels wider and higher than the logo, so the silhouette keeps a margin of
// 5 pixels on every side and the blur, which reaches 2 pixels, is not cut off. A 100 by 40 logo
// gives a 110 by 50 shadow. An invalid logo gives an invalid image.
juce::Image MainComponent::createLogoShadow(const juce::Image& source)
{
    if (!source.isValid())
        return {};
    auto shadow = createBlankImage(source.getWidth() + 10, source.getHeight() + 10);
    {
        juce::Graphics g(shadow);
        g.setColour(juce::Colour(0x7f000000));
        // The last argument uses the logo's alpha channel as a mask for the current colour, so its
        // own colours do not show. The enclosing scope ends the Graphics before the convolution
        // reads the pixels.
        g.drawImageAt(source, 5, 5, true);
    }
    // Gaussian weights with a sigma of 6 pixels, since 36 is its square. On this small grid they
    // fall only from 1 in the centre to exp(-8/72), about 0.89, in the corners, so the blur is
    // close to a plain average.
    juce::ImageConvolutionKernel kernel(5);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            kernel.setKernelValue(dx + 2, dy + 2, std::exp(-(float)(dx * dx + dy * dy) / (2.0f * 36.0f)));
    // Brings the sum of the weights to 1. Unscaled, they add up to more than 22 and would push the
    // half-transparent black to full opacity.
    kernel.rescaleAllValues(1.0f /
                            [&kernel]
                            {
                                float sum = 0.0f;
                                for (int y = 0; y < 5; ++y)
                                    for (int x = 0; x < 5; ++x)
                                        sum += kernel.getKernelValue(x, y);
                                return sum;
                            }());
    kernel.applyToImage(shadow, shadow, shadow.getBounds());
    return shadow;
}

MainComponent::MainComponent(MainWindow* window) : MainComponent(window, WorkflowFeatures::fromFeatureTable())
{
}

MainComponent::MainComponent(MainWindow* window, const WorkflowFeatures& features) : mainWindow(window)
{
    setName("MainComponent");
    logo = loadLogo();
    background = ResourceManager::getInstance()->getImage("assets/img/projections.png");
    if ((bool)FeatureHolder::get("2767872a2451a25b", true) && logo.isValid())
        logoShadow = createLogoShadow(logo);
    logoOnLeft = (bool)FeatureHolder::get("7e0de48297bce343", true);

    auto* workflow = WorkflowManager::getInstance();

    // Before anything creates the data proxy: a processed measurement refreshes the channel curves
    // and unlocks the filter design; the design chain tells the proxy when filters and corrections
    // changed, so the filter-design page shows the corrected curves after "Optimize".
    ovrin::DataProxy::setDspManagerHooks(
        {[](std::function<void()> f) { VelumoDspManager::getInstance()->addProcessingListener(f); },
         [](std::function<void()> f) { VelumoDspManager::getInstance()->channelsUpdated = f; },
         {}});

    stepPanel = std::make_unique<ProgressWindow>(mainWindow);

    pageArea = std::make_unique<ContentAndHelpComponent>();
    // Plain pointers to components handed to pageArea; the destructor here does not delete them,
    // so do not use them once pageArea is reset.
    contentArea = new ContentWindow();
    helpBar = new ContentAndHelpBar(&pageArea->getLayout(), 1);
    helpView = new InfoWindow(useEmbeddedHelpBrowser());
    pageArea->setChildren(contentArea, helpBar, helpView);
    workflow->setHelpWindow(helpView);

    header = std::make_unique<HeaderWindow>(getTaskBar(TaskManager::getInstance()));

    footer = std::make_unique<FooterWindow>((bool)FeatureHolder::get("c2c70cca0d90847c", false));

    addAndMakeVisible(*stepPanel);
    addAndMakeVisible(*pageArea);
    addAndMakeVisible(*header);
    addAndMakeVisible(*footer);
    foundDevices = std::make_unique<FoundDevicesList>();
    // Added last, so it lies in front of the page area it overlaps, and without being made
    // visible.
    addChildComponent(*foundDevices);
    // The list belongs to the first page, where the devices are chosen; later pages use its place.
    foundDevicesPageConnection = workflow->currentStepChanged.connect(
        [this](int row)
        {
            if (foundDevices != nullptr)
                foundDevices->setAllowedOnPage(row == 0);
        });

    workflow->setStepPanel(stepPanel.get());
    workflow->setContentArea(contentArea);
    contentSizeConnection = contentArea->sizeChanged.connect(
        [](int w, int h) { WorkflowManager::getInstance()->contentResized(w, h); });

    // A design chain that ends with filters the current device can take opens the export step, unless
    // the workflow is the simplified one.
    installExportAllowedCheck(features);
    VelumoDspManager::setExportUnlockHook(
        []
        {
            // Posted, so the unlocking runs later on the message thread whichever thread calls the
            // hook. By then the manager may be gone, and hasInstance() keeps the message from
            // creating a new one.
            juce::MessageManager::callAsync(
                []
                {
                    if (WorkflowManager::hasInstance())
                        WorkflowManager::getInstance()->unlockThrough<ExportPage>();
                });
        });
    ovrin::DataProxy::setWorkflowHooks({[] { WorkflowManager::getInstance()->unlockFilterDesign(); },
                                        []
                                        {
                                            // Locks the steps again, then reopens them up to the
                                            // measurements page. An index not below the page count
                                            // means the workflow has no such page, and nothing is
                                            // reopened. With that page at index 2, a user on page
                                            // 4 is taken back to 2, while one on page 1 stays
                                            // there.
                                            auto* manager = WorkflowManager::getInstance();
                                            manager->resetSteps();
                                            const int measurements = manager->indexOfPage<MeasurementsPage>();
                                            if (measurements < manager->getNumPages())
                                            {
                                                manager->unlockThroughPage(measurements);
                                                if (manager->getCurrentPageIndex() > measurements)
                                                    manager->goToPage(measurements, false);
                                            }
                                        }});

    createWorkflowPages(*workflow, features);
    TaskManager::getInstance()->executeFunction([] { WorkflowManager::getInstance()->goToPage(0, false); },
                                                0);

    treeDumper = ComponentTreeDumper::fromEnvironment();
    setSize(100, 100); // the window resizes its content afterwards
}

// Clears the export hooks and cuts the connections before the components go, so that no late
// signal reaches a deleted list or content area. The manager is dealt with while pageArea still
// exists, because the shown page sits inside it.
MainComponent::~MainComponent()
{
    VelumoDspManager::setExportUnlockHook({});
    VelumoDspManager::setExportAllowedCheck({});
    treeDumper.reset();
    foundDevicesPageConnection.disconnect();
    foundDevices.reset();
    contentSizeConnection.disconnect();
    auto* workflow = WorkflowManager::getInstance();
    // The pages' frames live in the content area while shown; the manager takes them back first.
    WorkflowManager::getInstance(true);
    (void)workflow;
    footer.reset();
    header.reset();
    pageArea.reset();
    stepPanel.reset();
}

// The null checks allow a call before every panel exists. At 1000 by 700 the step panel gets (0,
// 80, 200, 595), the page area (200, 80, 800, 595) and the footer starts at y 675.
void MainComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (stepPanel != nullptr)
        stepPanel->setBounds(leftOffset, topOffset, stepPanelWidth, h - topOffset - footerHeight);
    if (pageArea != nullptr)
        pageArea->setBounds(stepPanelWidth, topOffset, w - stepPanelWidth, h - topOffset - footerHeight);
    if (header != nullptr)
        header->setBounds(0, 0, w, headerHeight);
    if (footer != nullptr)
        footer->setBounds(0, h - footerHeight, w, footerHeight);
    if (foundDevices != nullptr)
    {
        // The list grows upwards from a bottom edge 50 pixels above the footer, with 20 pixels
        // free on either side until it reaches its limit of 600. A window 700 wide gives 460; one
        // below 240 gives 0 instead of a negative width.
        const int listHeight = foundDevices->getPreferredHeight();
        foundDevices->setBounds(stepPanelWidth + 20, h - footerHeight - 50 - listHeight,
                                juce::jmin(600, juce::jmax(0, w - stepPanelWidth - 40)), listHeight);
    }
}

void MainComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.setGradientFill(
        juce::ColourGradient(backgroundTop, (float)w / 2, 0, backgroundBottom, (float)w / 2, 110, false));
    g.fillAll();

    if (background.isValid() && background.getWidth() > 0)
    {
        const int tileWidth = background.getWidth();
        // Rounds up so that a partly visible last tile is drawn too: a width of 1000 with tiles of
        // 300 gives 4, starting at 53, 353, 653 and 953.
        const int count = (w + tileWidth - 1) / tileWidth;
        for (int i = 0; i < count; ++i)
            g.drawImageAt(background, i * tileWidth + 53, 0);
    }

    const int logoWidth = logo.isValid() ? logo.getWidth() : 0;
    const int logoHeight = logo.isValid() ? logo.getHeight() : 0;
    // The logo is centred on y 43 and either starts at x 10 or is centred on x 200. The shadow
    // image lies 2 pixels further left and 1 higher, but its silhouette is inset by 5, so the
    // visible shadow falls 3 right and 4 down. Change both positions together.
    const int shadowX = logoOnLeft ? 8 : 198 - logoWidth / 2;
    const int logoX = logoOnLeft ? 10 : 200 - logoWidth / 2;
    if (logoShadow.isValid())
        g.drawImageAt(logoShadow, shadowX, 42 - logoHeight / 2);
    if (logo.isValid())
        g.drawImageAt(logo, logoX, 43 - logoHeight / 2);
}
