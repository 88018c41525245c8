#include "view/windows/MainWindow.h"

MainWindow::MainWindow()
    : juce::DocumentWindow({}, juce::Colours::white, juce::DocumentWindow::allButtons, true)
{
}

MainWindow::~MainWindow() = default;

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
