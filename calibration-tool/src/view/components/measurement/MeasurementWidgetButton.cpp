/*
 * Paints one room's button and turns a press into the clicked signal. Each mouse handler first
 * tests whether the button is selected or locked, so a press on such a button never reaches the
 * container. A press that passes the test signals on mouse down, without waiting for the release,
 * and then repaints if the button still exists.
 */
#include "view/components/measurement/MeasurementWidgetButton.h"

#include "view/components/measurement/MeasurementWidget.h"

MeasurementWidgetButton::MeasurementWidgetButton(MeasurementWidget* owner) : widget(owner)
{
    setViewModeSilently(BasicRoom::initialViewMode(*this));
}

void MeasurementWidgetButton::mouseEnter(const juce::MouseEvent&)
{
    if (ignoresMouse())
        return;
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    repaint();
}

void MeasurementWidgetButton::mouseExit(const juce::MouseEvent&)
{
    if (ignoresMouse())
        return;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void MeasurementWidgetButton::mouseDown(const juce::MouseEvent&)
{
    if (ignoresMouse())
        return;
    // The selection may replace this button's state: keep it alive through the signal.
    const juce::Component::SafePointer<MeasurementWidgetButton> self(this);
    clicked(widget);
    if (self != nullptr)
        repaint();
}

void MeasurementWidgetButton::mouseUp(const juce::MouseEvent&)
{
    if (ignoresMouse())
        return;
    repaint();
}

void MeasurementWidgetButton::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(juce::Colours::white);
    g.fillRect(2, 2, w - 4, h - 4);
    if (widget != nullptr && widget->room != nullptr)
    {
        const auto& icon = widget->room->icon;
        // The icon is centred and then moved down by 10 pixels. In a 135 pixel wide button a 49
        // pixel wide icon starts at x = 67 - 24 = 43.
        if (icon.isValid())
            g.drawImageAt(icon, w / 2 - icon.getWidth() / 2, h / 2 - icon.getHeight() / 2 + 10);
        g.setColour(juce::Colours::black);
        g.setFont(juce::Font(14.0f));
        g.drawText(widget->room->name, juce::Rectangle<int>(10, 10, w, h), juce::Justification::topLeft,
                   false);
    }
}

juce::String MeasurementWidgetButton::getTooltip()
{
    const auto name = widget != nullptr && widget->room != nullptr ? widget->room->name : juce::String();
    // The container locks every button, the selected one included, so the selected room needs its
    // own test to keep its plain name.
    return locked && !selected ? name + " (BLOCKED)" : name;
}
