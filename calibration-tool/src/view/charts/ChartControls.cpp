/*
 * Draws a chart's legend and lays it out as a grid of clickable switches. A click on a switch
 * changes the state of its source, and the switch paints itself from that state, keeping no copy.
 * The holder stores controls and their categories in two parallel vectors, which must change
 * together. Adding, removing or resizing leads to updateLayout, which takes its order from
 * computeRows, places the controls and signals the total height when it changes, so that the
 * owning chart can move its plot.
 */
#include "view/charts/ChartControls.h"

#include "utils/assets/ResourceManager.h"
#include "view/charts/ChartSeries.h"

#include <algorithm>

// The source is not owned. The mouse, width and paint methods use it without a null test, so it
// must outlive the control.
ChartControl::ChartControl(ChartControlSource* controlSource) : font(chartFont(13.0f)), source(controlSource)
{
    auto* resources = ResourceManager::getInstance();
    unchecked = resources->getImage("assets/img/checkbox-false.png");
    checked = resources->getImage("assets/img/checkbox-true.png");
    checkedDisabled = resources->getImage("assets/img/checkbox-true-disabled.png");
    uncheckedDisabled = resources->getImage("assets/img/checkbox-false-disabled.png");
}

const juce::Image& ChartControl::imageForState() const
{
    // A null source counts as off and shows the unchecked image.
    switch (source != nullptr ? source->getState() : chart::State_kOff)
    {
    case chart::State_kOnDisabled:
        return checkedDisabled;
    case chart::State_kOn:
        return checked;
    case chart::State_kOffDisabled:
        return uncheckedDisabled;
    default:
        return unchecked;
    }
}

void ChartControl::mouseEnter(const juce::MouseEvent&)
{
    const auto state = source->getState();
    // Skipping disabled states leaves hover unset, and mouseDown acts only while hover is set.
    if (state == chart::State_kOnDisabled || state == chart::State_kOffDisabled)
        return;
    hover = true;
    repaint();
}

void ChartControl::mouseExit(const juce::MouseEvent&)
{
    const auto state = source->getState();
    if (state == chart::State_kOnDisabled || state == chart::State_kOffDisabled)
        return;
    hover = false;
    repaint();
}

void ChartControl::mouseDown(const juce::MouseEvent&)
{
    if (!hover)
        return;
    const auto state = source->getState();
    // Only the two enabled states toggle; a source disabled while the pointer was already over it
    // stays unchanged.
    if (state == chart::State_kOff)
        source->setState(chart::State_kOn, true);
    else if (state == chart::State_kOn)
        source->setState(chart::State_kOff, true);
    repaint();
}

int ChartControl::getTextWidth() const
{
    return static_cast<int>(glyphWidth(font, source->name));
}

int ChartControl::getPreferredWidth()
{
    // The off-disabled state is measured with the unchecked image, although paint draws the
    // disabled one.
    const auto& image = source->getState() == chart::State_kOffDisabled ? unchecked : imageForState();
    // With the default spacing, an image 20 wide and text 60 wide need 20 + 60 + 6 + 24 + 17 = 127
    // pixels.
    return image.getWidth() + getTextWidth() + 6 + 3 * spacing + lineLength;
}

void ChartControl::paint(juce::Graphics& g)
{
    // A suppressed source paints nothing but keeps its cell, since the layout does not ask about
    // suppression.
    if (source->isSuppressed())
        return;
    const auto& image = imageForState();
    g.drawImageAt(image, imageX, imageY);
    // This must agree with getPreferredWidth: for the same 20 and 60, text starts at 29 and the
    // line runs from 97 to 114, inside the 127.
    const int textX = spacing - 5 + image.getWidth() + 6;
    g.setColour(juce::Colours::white);
    g.setFont(font);
    g.drawText(source->name, textX, 0, getWidth(), getHeight(), juce::Justification::centredLeft, false);
    const auto lineX = static_cast<float>(textX + getTextWidth() + spacing);
    const auto lineY = static_cast<float>(getHeight() / 2);
    g.setColour(source->getColour());
    g.drawLine(lineX, lineY, lineX + static_cast<float>(lineLength), lineY,
               static_cast<float>(lineThickness));
    if (hover)
    {
        g.setColour(hoverColour);
        g.drawRect(getLocalBounds().toFloat(), hoverThickness);
    }
}

ChartControlsHolder::ChartControlsHolder() : tooltip(std::make_unique<ToolTip>())
{
    // The panel itself lets clicks through to what lies beneath, while its child controls still
    // receive theirs.
    setInterceptsMouseClicks(false, true);
}

ChartControlsHolder::~ChartControlsHolder()
{
    removeZoomControls();
    // Shared controls must leave the child list before deleteAllChildren, which would otherwise
    // delete objects their pointers still own.
    for (auto& control : controls)
        removeChildComponent(control.get());
    controls.clear();
    deleteAllChildren();
    tooltip.reset();
    heightChanged.disconnect_all_slots();
}

int ChartControlsHolder::addControl(const boost::shared_ptr<ChartControl>& control, const unsigned& category)
{
    controls.push_back(control);
    categories.push_back(category);
    addAndMakeVisible(*control);
    // Called directly and not through resized, so the needed height is worked out even while the
    // panel has no width.
    updateLayout();
    return static_cast<int>(controls.size()) - 1;
}

boost::shared_ptr<ChartControl> ChartControlsHolder::findControl(ChartControlSource* controlSource) const
{
    for (auto it = controls.rbegin(); it != controls.rend(); ++it)
        if ((*it)->getSource() == controlSource)
            return *it;
    return {};
}

void ChartControlsHolder::removeControl(const boost::shared_ptr<ChartControl>& control)
{
    const auto found = std::find(controls.begin(), controls.end(), control);
    if (found == controls.end())
        return;
    removeChildComponent(control.get());
    // The index is taken before the erase invalidates the iterator; it keeps categories aligned
    // with controls.
    const auto index = static_cast<size_t>(found - controls.begin());
    controls.erase(found);
    categories.erase(categories.begin() + static_cast<std::ptrdiff_t>(index));
    resized();
}

void ChartControlsHolder::setZoomControls(const boost::shared_ptr<ZoomControls>& zoom)
{
    // A replacement takes over the old group's bounds; a first one starts with empty bounds until
    // the next layout. An empty pointer just removes the group.
    juce::Rectangle<int> bounds;
    if (zoomControls)
    {
        bounds = zoomControls->getBounds();
        removeZoomControls();
    }
    zoomControls = zoom;
    if (zoomControls)
    {
        addAndMakeVisible(*zoomControls);
        zoomControls->setBounds(bounds);
    }
    repaint();
}

void ChartControlsHolder::removeZoomControls()
{
    if (!zoomControls)
        return;
    zoomControls->connection.disconnect();
    removeChildComponent(zoomControls.get());
    zoomControls.reset();
}

void ChartControlsHolder::setZoomText(const juce::String& text)
{
    if (!zoomControls)
        return;
    zoomControls->label = text.toLowerCase().contains("max") ? text : text + "x";
    zoomControls->repaint();
}

void ChartControlsHolder::resized()
{
    if (getWidth() >= 1)
        updateLayout();
}

std::vector<std::vector<size_t>> ChartControlsHolder::computeRows() const
{
    // Categories keep their order of first appearance: 2, 0, 2 gives the rows {0, 2} and {1},
    // holding control indices.
    std::vector<unsigned> order;
    for (const auto category : categories)
        if (std::find(order.begin(), order.end(), category) == order.end())
            order.push_back(category);
    std::vector<std::vector<size_t>> rows;
    const auto idOf = [this](size_t index)
    {
        auto* source = controls[index]->getSource();
        return static_cast<unsigned>(source != nullptr ? source->getControlId() : 0);
    };
    for (const auto category : order)
    {
        std::vector<size_t> row;
        for (size_t i = 0; i < categories.size(); ++i)
            if (categories[i] == category)
                row.push_back(i);
        // The panel's own exchange order: ids given rising come out falling.
        for (size_t i = 0; i < row.size(); ++i)
        {
            // k stays fixed while row[i] changes under the swaps. Ids 1, 2, 3 go through 2, 1, 3
            // and 3, 1, 2 to 3, 2, 1. A control without a source counts as id 0.
            const auto k = idOf(row[i]);
            for (size_t j = 0; j < row.size(); ++j)
                if (j != i && idOf(row[j]) < k)
                    std::swap(row[i], row[j]);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void ChartControlsHolder::updateLayout()
{
    const auto rows = computeRows();
    columnWidths.clear();
    for (const auto& row : rows)
    {
        // Each row is split over two lines, the odd control going to the lower one: 5 controls
        // give 2 above and 3 below. Widths are shared by column across all rows, so the columns
        // line up.
        const auto half = row.size() / 2;
        for (size_t p = 0; p < row.size(); ++p)
        {
            const auto column = static_cast<unsigned>(p < half ? p : p - half);
            auto& width = columnWidths[column];
            width =
                std::max(width, static_cast<unsigned>(juce::jmax(0, controls[row[p]]->getPreferredWidth())));
        }
    }
    int y = 0, right = 0;
    for (const auto& row : rows)
    {
        const auto half = row.size() / 2;
        int x = 0;
        for (size_t p = 0; p < row.size(); ++p)
        {
            // A single control has half equal to 0, so it lands on the lower line. Every row thus
            // takes two lines, and three categories need 150 pixels at the default row height.
            if (p == half)
            {
                y += rowHeight;
                x = 0;
            }
            const auto width = static_cast<int>(columnWidths[static_cast<unsigned>(p < half ? p : p - half)]);
            controls[row[p]]->setBounds(x, y, width, rowHeight);
            x += width;
            right = std::max(right, x);
        }
        y += rowHeight;
    }
    if (zoomControls)
    {
        const auto zw = zoomControls->getPreferredWidth();
        // At least 5 pixels must stay free: in a panel 400 wide with zoom buttons of 90, controls
        // ending at 305 leave them visible and 306 hides them.
        if (getWidth() - zw < right + 5)
            zoomControls->setVisible(false);
        else
        {
            zoomControls->setVisible(true);
            zoomControls->setBounds(getWidth() - zw, 10, zw, rowHeight);
        }
    }
    // The new height is stored before the signal, so a listener that triggers another layout with
    // the same result causes no second report. An empty new panel reports nothing.
    if (y != requiredHeight)
    {
        requiredHeight = y;
        heightChanged(static_cast<unsigned>(y));
    }
}
