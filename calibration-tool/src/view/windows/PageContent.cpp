/*
 * Lays out one workflow page and routes its three buttons. The buttons are members registered with
 * the button listener in the constructor; the page component, advanced panel and corner control
 * arrive later as raw pointers that this class deletes. Each setter drops the old child, stores
 * the new one and calls resized(), which divides the height between page and panel. Proceed and
 * Back are passed on to the WorkflowManager, while Advanced is handled here by showing or hiding
 * the panel.
 */
#include "view/windows/PageContent.h"

#include "utils/assets/ResourceManager.h"
#include "view/windows/WorkflowManager.h"

namespace
{
void giveImage(StandardButton& button, const juce::String& asset)
{
    const auto image = ResourceManager::getInstance()->getImage(asset);
    button.setImages(image, image, image);
    button.imageX = 10;
}
} // namespace

PageContent::PageContent()
{
    setName("PageContent");
    giveImage(proceedButton, "assets/img/forward.png");
    giveImage(backButton, "assets/img/back.png");
    addAndMakeVisible(proceedButton);
    addAndMakeVisible(backButton);
    // Added without being shown: setAdvancedPanel() makes this button visible once there is a
    // panel to open.
    addChildComponent(advancedButton);

    add(&proceedButton, [this] { onProceed(); });
    add(&backButton, [this] { onBack(); });
    add(&advancedButton, [this] { onAdvanced(); });
    // Proceed starts disabled, and Back disabled and hidden; nothing in this class turns them on,
    // so its users must.
    proceedButton.setEnabled(false);
    backButton.setEnabled(false);
    backButton.setVisible(false);
}

PageContent::~PageContent()
{
    remove(&proceedButton);
    remove(&backButton);
    remove(&advancedButton);
    // The advanced panel first, then every other owned child from the last to the first.
    if (advancedPanel != nullptr)
    {
        removeChildComponent(advancedPanel);
        delete advancedPanel;
    }
    // Deletes the page component and corner control too, as both are children. Counting down keeps
    // the index valid while children are removed.
    for (int i = getNumChildComponents(); --i >= 0;)
    {
        auto* child = getChildComponent(i);
        // The buttons are members, so deleting them here would destroy them twice.
        if (child == &proceedButton || child == &backButton || child == &advancedButton)
            continue;
        removeChildComponent(child);
        delete child;
    }
}

// The held component is deleted before the new pointer is stored, so never pass the one already
// set. The same holds for the other two setters.
void PageContent::setPageComponent(juce::Component* component)
{
    if (pageComponent != nullptr)
    {
        removeChildComponent(pageComponent);
        delete pageComponent;
    }
    pageComponent = component;
    if (component != nullptr)
        addAndMakeVisible(component);
    resized();
}

void PageContent::setAdvancedPanel(juce::Component* panel)
{
    if (advancedPanel != nullptr)
    {
        removeChildComponent(advancedPanel);
        delete advancedPanel;
    }
    advancedPanel = panel;
    if (panel != nullptr)
        addChildComponent(panel);
    // Without a panel the button has nothing to toggle, so it is hidden.
    advancedButton.setVisible(panel != nullptr);
    resized();
}

void PageContent::setCornerControl(juce::Component* control)
{
    if (cornerControl != nullptr)
    {
        removeChildComponent(cornerControl);
        delete cornerControl;
    }
    cornerControl = control;
    if (control != nullptr)
        addAndMakeVisible(control);
    resized();
}

void PageContent::setIcon(const juce::Image& image)
{
    // An invalid image still counts as set, with both sizes 0.
    icon = image;
    iconSet = true;
    iconHeight = image.isValid() ? image.getHeight() : 0;
    iconWidth = image.isValid() ? image.getWidth() : 0;
    repaint();
}

void PageContent::onProceed()
{
    WorkflowManager::getInstance()->proceed();
}

void PageContent::onBack()
{
    WorkflowManager::getInstance()->back();
}

void PageContent::onAdvanced()
{
    if (advancedPanel != nullptr)
        advancedPanel->setVisible(!advancedPanel->isVisible());
    // An open panel takes its height from the page component, so the layout must be redone after
    // each toggle.
    resized();
    repaint();
}

void PageContent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (cornerControl != nullptr)
        cornerControl->setBounds(w - marginRight - cornerWidth, titleLineY + gap - cornerHeight / 2,
                                 cornerWidth, cornerHeight);
    proceedButton.setBounds(w - marginRight - proceedWidth, h - marginBottom - proceedHeight, proceedWidth,
                            proceedHeight);
    backButton.setBounds(marginLeft, h - marginBottom - backHeight, backWidth, backHeight);
    advancedButton.setBounds((w - advancedWidth) / 2, h - marginBottom - advancedHeight, advancedWidth,
                             advancedHeight);

    // Height kept free at the bottom: 20 + 2 * 5 + 26 = 56. With h = 600 and no open panel, the
    // page gets 600 - 20 - 56 = 524 and ends at 544, 10 above the Proceed button at 554.
    const int band = marginBottom + 2 * gap + proceedHeight;
    int remaining = h;
    if (advancedPanel != nullptr && advancedPanel->isVisible())
    {
        // The panel is sized from its children, whose bounds are relative to it and must already
        // be set. After the first child, those with no area are skipped.
        juce::Rectangle<int> area;
        bool first = true;
        for (auto* child : advancedPanel->getChildren())
        {
            const auto b = child->getBounds();
            if (first)
                area = b;
            else if (b.getWidth() > 0 && b.getHeight() > 0)
                area = area.isEmpty() ? b : area.getUnion(b);
            first = false;
        }
        // If the children reach down to 76, the panel is 100 high. With h = 600 it starts at 444,
        // and the page, now 424 high, ends exactly there.
        const int panelHeight = area.getBottom() + 24;
        advancedPanel->setBounds(marginLeft, h - panelHeight - band, w - marginLeft - marginRight,
                                 panelHeight);
        remaining -= panelHeight;
    }
    if (pageComponent != nullptr)
        pageComponent->setBounds(marginLeft, marginTop, w - marginLeft - marginRight,
                                 remaining - marginTop - band);
}
