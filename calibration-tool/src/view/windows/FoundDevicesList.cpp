/*
 * Shows the progress and result of a device scan as painted text. showScanning() and showDevices()
 * fill heading and lines, which paint(), publishText() and getPreferredHeight() read. Visibility
 * depends on allowedOnPage and on the heading, which is empty until the first scan and never
 * afterwards.
 */
#include "view/windows/FoundDevicesList.h"

#include "audio/DeviceListName.h"
#include "utils/logging/PeerText.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace
{
constexpr int lineHeight = 20;
constexpr int padding = 8;
} // namespace

FoundDevicesList::FoundDevicesList()
{
    setName("FoundDevicesList");
    // Lets clicks through to whatever lies beneath the list.
    setInterceptsMouseClicks(false, false);
}

void FoundDevicesList::showScanning()
{
    heading = TRANS("Scanning for devices...");
    lines.clear();
    publishText();
    setVisible(allowedOnPage);
    repaint();
}

void FoundDevicesList::showDevices(const std::vector<AudioManager::SDeviceEntry>& devices)
{
    lines.clear();
    for (const auto& device : devices)
        lines.add(describe(device));
    heading = lines.isEmpty() ? juce::String("No devices found") : juce::String("Devices found:");
    publishText();

    const auto logger = log4cplus::Logger::getRoot();
    LOG4CPLUS_INFO(logger, "Device scan found " << lines.size() << " devices");
    // The lines contain names reported by devices, so they pass through quotePeerText() before
    // reaching the log.
    for (const auto& line : lines)
        LOG4CPLUS_INFO(logger, "Device found: " << quotePeerText(line).toStdString());

    setVisible(allowedOnPage);
    // The list does not change its own size; the parent gets a chance to lay it out again for the
    // new number of lines.
    if (auto* parent = getParentComponent())
        parent->resized();
    repaint();
}

void FoundDevicesList::setAllowedOnPage(bool allowed)
{
    allowedOnPage = allowed;
    // Shown again only once a scan has put something in it.
    setVisible(allowed && heading.isNotEmpty());
}

void FoundDevicesList::publishText()
{
    getProperties().set("heading", heading);
    getProperties().set("lines", lines.joinIntoString("\n"));
}

juce::String FoundDevicesList::describe(const AudioManager::SDeviceEntry& device)
{
    auto text = deviceListName(device);
    if (!device.connected)
        text << " " << TRANS("SS_NotConnected");
    return text;
}

int FoundDevicesList::getPreferredHeight() const
{
    // Has to match the layout in paint(): three devices need 2 * 8 + 20 * (1 + 3) = 96 pixels.
    return 2 * padding + lineHeight * (1 + lines.size());
}

void FoundDevicesList::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::white.withAlpha(0.9f));
    g.fillRect(getLocalBounds());
    g.setColour(juce::Colours::grey);
    g.drawRect(getLocalBounds());

    // Each removeFromTop() below cuts one line off this area, so the drawing order sets the
    // positions.
    auto area = getLocalBounds().reduced(padding);
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(15.0f, juce::Font::bold));
    g.drawText(heading, area.removeFromTop(lineHeight), juce::Justification::centredLeft, true);
    g.setFont(juce::Font(14.0f));
    for (const auto& line : lines)
        g.drawText(line, area.removeFromTop(lineHeight).withTrimmedLeft(12), juce::Justification::centredLeft,
                   true);
}
