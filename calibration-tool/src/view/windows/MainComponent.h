#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/signals2/connection.hpp>

#include <memory>

class MainWindow;
class ProgressWindow;
class ContentAndHelpComponent;
class ContentWindow;
class HeaderWindow;
class FooterWindow;
class InfoWindow;
class ContentAndHelpBar;
class ComponentTreeDumper;
class FoundDevicesList;
struct WorkflowFeatures;

/**
    The main window's content: the header with the task bar, the step panel on the left, the page area
    (workflow page, "HELP" bar and help view) and the footer, on a white background with the striped
    band and the product logo. At the end of its construction it creates the workflow pages and posts
    the showing of the first one. Message thread only.
*/
class MainComponent : public juce::Component
{
public:
    explicit MainComponent(MainWindow* window);
    /** The same with the feature values given (tests). */
    MainComponent(MainWindow* window, const WorkflowFeatures& features);
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    ProgressWindow* getStepPanel() const { return stepPanel.get(); }
    ContentAndHelpComponent* getPageArea() const { return pageArea.get(); }
    ContentWindow* getContentArea() const { return contentArea; }
    InfoWindow* getHelpView() const { return helpView; }
    ContentAndHelpBar* getHelpBar() const { return helpBar; }
    HeaderWindow* getHeader() const { return header.get(); }
    FooterWindow* getFooter() const { return footer.get(); }
    const juce::Image& getLogo() const { return logo; }
    const juce::Image& getLogoShadow() const { return logoShadow; }
    /** The list of devices a scan found, over the page area; hidden until a scan starts. */
    FoundDevicesList* getFoundDevicesList() const { return foundDevices.get(); }

    static constexpr int topOffset = 80, leftOffset = 0, stepPanelWidth = 200, footerHeight = 25,
                         headerHeight = 80;

    /** The drop shadow of a logo: its silhouette shifted by (5, 5) in black at half alpha, blurred. */
    static juce::Image createLogoShadow(const juce::Image& logo);

private:
    MainWindow* mainWindow; // not owned: the window owns this component
    juce::Colour backgroundTop{0xffffffff}, backgroundBottom{0xffffffff};
    juce::Image background, logo, logoShadow;
    bool logoOnLeft = true;

    std::unique_ptr<ProgressWindow> stepPanel;
    std::unique_ptr<ContentAndHelpComponent> pageArea;
    std::unique_ptr<HeaderWindow> header;
    std::unique_ptr<FooterWindow> footer;
    ContentWindow* contentArea = nullptr;
    ContentAndHelpBar* helpBar = nullptr;
    InfoWindow* helpView = nullptr;
    boost::signals2::scoped_connection contentSizeConnection;
    std::unique_ptr<ComponentTreeDumper> treeDumper;
    std::unique_ptr<FoundDevicesList> foundDevices;
    boost::signals2::scoped_connection foundDevicesPageConnection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
