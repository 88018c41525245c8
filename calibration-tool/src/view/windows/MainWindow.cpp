/*
 * Paints the window's blue-grey ground, a strip of tiles and a one-pixel frame around the content,
 * and passes a press of the close button on to the application.
 */
#include "view/windows/MainWindow.h"

#include "utils/assets/ResourceManager.h"

MainWindow::MainWindow()
    : juce::DocumentWindow({}, juce::Colour(0xffd3d3d3), juce::DocumentWindow::allButtons, false),
      tile(ResourceManager::getInstance()->getImage("assets/img/projections.png"))
{
}

MainWindow::~MainWindow()
{
    setMenuBar(nullptr);
    clearContentComponent();
}

void MainWindow::paint(juce::Graphics& g)
{
    juce::DocumentWindow::paint(g);
    g.setColour(juce::Colour(0xff89b5c9));
    g.fillRect(g.getClipBounds());
    if (tile.isValid() && tile.getWidth() > 0)
    {
        // Rounded up to cover the full width. Each tile is drawn unscaled from its row 30 on, so
        // the pattern sits 30 pixels higher than in the image.
        const int count = (getWidth() + tile.getWidth() - 1) / tile.getWidth();
        for (int i = 0; i < count; ++i)
            g.drawImage(tile, i * tile.getWidth(), 0, tile.getWidth(), tile.getHeight(), 0, 30,
                        tile.getWidth(), tile.getHeight());
    }
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    g.setColour(juce::Colour(0xff8a8a8a));
    g.drawLine(0, 0, w, 0);
    g.drawLine(0, 0, 0, h);
    g.drawLine(w, 0, w, h);
    g.drawLine(0, h, w, h);
}

juce::BorderSize<int> MainWindow::getBorderThickness()
{
    // No border, so the content may reach the window's edges.
    return {};
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
