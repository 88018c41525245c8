#include "view/windows/MainComponent.h"

#include "utils/tasks/TaskManager.h"
#include "view/windows/WorkflowManager.h"

MainComponent::MainComponent(MainWindow* window) : mainWindow(window)
{
    setSize(100, 100); // the window resizes its content afterwards

    TaskManager::getInstance()->executeFunction([] { WorkflowManager::getInstance()->goToPage(0, false); },
                                                0);
}

MainComponent::~MainComponent() = default;

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
}
