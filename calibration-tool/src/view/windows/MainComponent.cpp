#include "view/windows/MainComponent.h"

#include "utils/assets/ResourceManager.h"
#include "utils/tasks/TaskManager.h"
#include "view/windows/WorkflowManager.h"

namespace
{
constexpr int headerHeight = 64;
const juce::Colour headerColour{0xff23272e};
const juce::Colour pageColour{0xfff4f5f7};
} // namespace

MainComponent::MainComponent(MainWindow* window)
    : mainWindow(window), logo(ResourceManager::getInstance()->getImage("assets/img/emblem-velumo.png"))
{
    setSize(100, 100); // the window resizes its content afterwards

    TaskManager::getInstance()->executeFunction([] { WorkflowManager::getInstance()->goToPage(0, false); },
                                                0);
}

MainComponent::~MainComponent() = default;

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(pageColour);

    auto header = getLocalBounds().removeFromTop(headerHeight);
    g.setColour(headerColour);
    g.fillRect(header);
    header.reduce(16, 8);
    if (logo.isValid())
    {
        const auto logoArea = header.removeFromLeft(header.getHeight() * logo.getWidth() / logo.getHeight());
        g.drawImageWithin(logo, logoArea.getX(), logoArea.getY(), logoArea.getWidth(), logoArea.getHeight(),
                          juce::RectanglePlacement::centred);
        header.removeFromLeft(12);
    }
    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(22.0f, juce::Font::bold));
        g.drawText(app->getApplicationName(), header, juce::Justification::centredLeft);
        g.setColour(juce::Colours::white.withAlpha(0.6f));
        g.setFont(juce::Font(14.0f));
        g.drawText(app->getApplicationVersion(), header, juce::Justification::centredRight);
    }
}
