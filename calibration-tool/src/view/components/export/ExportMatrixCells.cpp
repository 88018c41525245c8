/*
 * Draws the cells of the export matrix: a device's output names, the slot columns, and the filter
 * sets with their filter boxes. A slot list owns its sets and a set owns its filters, and position
 * flows down the same way: the list places a set by its first and last row, and the set places
 * each filter relative to its first row. Rows come from a channel-to-row map that each set keeps
 * for itself. The number of device rows is asked anew at each paint, so a device that has gone
 * leaves the background empty.
 */
#include "view/components/export/ExportMatrixCells.h"

#include "utils/plugins/PluginCall.h"

#include <limits>

namespace
{
const juce::Colour lightBlue(0xffadd8e6);
const juce::Colour lightGrey(0xffd3d3d3);
const juce::Colour darkBlue(0xff00008b);
const juce::Colour blue(0xff0000ff);
const juce::Colour whiteSmoke(0xfff5f5f5);
} // namespace

// Returns 0 when the handle no longer resolves, which callers take as nothing to draw. The local
// entry keeps the plug-in loaded while the call into it runs.
unsigned int exportOutputCountOf(const DeviceHandle& handle)
{
    const auto entry = handle.resolve();
    if (!entry)
        return 0;
    return guardedPluginCall("maxNoOfOutputChannels", entry->name, 0u,
                             [&] { return entry->device->maxNoOfOutputChannels(); });
}

juce::Colour exportHoverColour(juce::Colour c)
{
    const auto lighten = [](juce::uint8 v)
    {
        // Keeps five sixths of the distance to white and drops the fraction: 173 becomes 255 - 82
        // * 0.8333333 = 186.67, so 186, while 255 stays 255. Alpha is left alone.
        return (juce::uint8)(int)(255.0 - (255.0 - v) * 0.8333333);
    };
    return juce::Colour(lighten(c.getRed()), lighten(c.getGreen()), lighten(c.getBlue()), c.getAlpha());
}

int exportRowOf(ExportChannelRows& rows, unsigned int channelIndex)
{
    // emplace leaves an existing row untouched and otherwise stores row 0, so looking up an
    // unknown channel also adds it to the map. That is why the map is not const.
    return rows.emplace(channelIndex, 0).first->second;
}

//==================================================================================================
ExportChannelListComponent::ExportChannelListComponent(DeviceHandle device) : deviceEntry(std::move(device))
{
}

void ExportChannelListComponent::paint(juce::Graphics& g)
{
    // Held until the end of the paint, because the channel names below are read through it.
    const auto entry = deviceEntry.resolve();
    const unsigned int n = exportOutputCountOf(deviceEntry);
    // Also guards the division below against a count of zero.
    if (!entry || n == 0)
        return;
    // Whole pixels only: a height of 100 with 3 outputs gives bands of 33 and leaves one pixel
    // over. The bands line up with the slot lists when the height is the output count times
    // exportChannelRowHeight.
    const int band = getHeight() / (int)n;
    g.setFont(juce::Font(15.0f));
    for (unsigned int i = 0; i < n; ++i)
    {
        const juce::Rectangle<int> area(0, (int)i * band, getWidth(), band);
        // The cast picks the byte overload of withAlpha, where 0x33 is 51 of 255; the other
        // overload takes a float from 0 to 1.
        g.setColour(lightBlue.withAlpha((juce::uint8)(i % 2 == 1 ? 0x33 : 0x0c)));
        g.fillRect(area);
        g.setColour(darkBlue);
        g.drawText(AudioManager::getChannelName(*entry, false, i, 0).name, area, juce::Justification::centred,
                   false);
    }
    g.setColour(lightGrey);
    g.fillRect(getWidth() - 1, 0, 1, getHeight());
}

//==================================================================================================
ExportFilterComponent::ExportFilterComponent(juce::String filterName, unsigned int channelIndex)
    : name(std::move(filterName)), channel(channelIndex)
{
}

void ExportFilterComponent::mouseEnter(const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void ExportFilterComponent::mouseExit(const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void ExportFilterComponent::paint(juce::Graphics& g)
{
    const auto frame =
        juce::Rectangle<float>(1.0f, 1.0f, (float)getWidth() - 2.0f, (float)getHeight() - 2.0f);
    g.setColour(whiteSmoke);
    g.fillRoundedRectangle(frame, 6.0f);
    g.setColour(blue);
    g.setFont(juce::Font(14.0f));
    g.drawText(name, juce::Rectangle<int>(3, 3, getWidth() - 6, getHeight() - 4),
               juce::Justification::centred, true);
    if (hover)
        g.drawRoundedRectangle(frame, 6.0f, 1.2f);
}

//==================================================================================================
ExportFilterSetComponent::ExportFilterSetComponent(velumo_io::FilterSet* set, juce::String setName,
                                                   int inSlot, ExportChannelRows rows)
    : filterSet(set), name(std::move(setName)), slot(inSlot),
      firstRow(std::numeric_limits<unsigned int>::max()), channelRows(std::move(rows))
{
    getProperties().set("setName", name); // only drawn: published for the component-tree dump
}

ExportFilterComponent& ExportFilterSetComponent::addFilter(const juce::String& filterName,
                                                           unsigned int channelIndex,
                                                           const juce::String& tooltip)
{
    const auto row = (unsigned int)exportRowOf(channelRows, channelIndex);
    // firstRow starts at the largest unsigned value, so the first filter always replaces it; rows
    // 3 and then 1 take it to 3 and then 1.
    firstRow = juce::jmin(firstRow, row);
    lastRow = juce::jmax(lastRow, row);
    // Held by pointer, so the returned reference stays valid when the vector grows.
    filters.push_back(std::make_unique<ExportFilterComponent>(filterName, channelIndex));
    auto& filter = *filters.back();
    filter.setTooltip(tooltip);
    // The filter gets no bounds here; they come from the next resized(), so filters belong in the
    // set before it is laid out.
    addAndMakeVisible(filter);
    return filter;
}

void ExportFilterSetComponent::mouseEnter(const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void ExportFilterSetComponent::mouseExit(const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void ExportFilterSetComponent::mouseDrag(const juce::MouseEvent&)
{
    if (isDragAndDropActive())
        return;
    const auto image = createComponentSnapshot(getLocalBounds());
    startDragging("FilterOut", this, juce::ScaledImage(image), true);
}

void ExportFilterSetComponent::resized()
{
    for (auto& filter : filters)
    {
        const auto row = exportRowOf(channelRows, filter->getChannelIndex());
        // The set itself sits at firstRow in its list, so only the difference counts: with
        // firstRow 2, a filter in row 3 starts one row height plus 8 pixels down. The 18 pixels on
        // the left are for the upright name, and 8 stay free on the right.
        filter->setBounds(18, exportChannelRowHeight * (row - (int)firstRow) + 8, getWidth() - 26, 34);
    }
}

void ExportFilterSetComponent::paint(juce::Graphics& g)
{
    const auto frame =
        juce::Rectangle<float>(2.0f, 2.0f, (float)getWidth() - 4.0f, (float)getHeight() - 4.0f);
    g.setColour(hover ? exportHoverColour(lightBlue) : lightBlue);
    g.fillRoundedRectangle(frame, 6.0f);

    // The name reads upwards, centred vertically, in the strip left of the filter boxes.
    const juce::Font font(14.0f, juce::Font::bold);
    juce::GlyphArrangement line;
    // The text will run along the height, so the height limits its length; a longer name ends in
    // an ellipsis.
    line.addCurtailedLineOfText(font, name, 0.0f, 0.0f, (float)getHeight() - 5.0f, true);
    const auto box = line.getBoundingBox(0, -1, true);
    g.setColour(juce::Colours::white);
    // Maps (x, y) to (y + box height, (height + text width) / 2 - x). With a height of 100 and a
    // text 40 wide, the name starts at y 70 and ends at y 30, which centres it.
    line.draw(g, juce::AffineTransform(0.0f, 1.0f, box.getHeight(), -1.0f, 0.0f,
                                       ((float)getHeight() + box.getWidth()) / 2.0f));
    if (hover)
    {
        g.setColour(blue);
        g.drawRoundedRectangle(frame, 6.0f, 1.5f);
    }
}

//==================================================================================================
ExportSlotListComponent::ExportSlotListComponent(DeviceHandle device, int inSlot, ExportChannelRows rows)
    : deviceEntry(std::move(device)), slot(inSlot), channelRows(std::move(rows))
{
}

// Takes ownership and lays out at once. The set should already have its filters, since its rows
// decide its place and its height.
ExportFilterSetComponent& ExportSlotListComponent::addFilterSet(std::unique_ptr<ExportFilterSetComponent> set)
{
    sets.push_back(std::move(set));
    addAndMakeVisible(*sets.back());
    resized();
    return *sets.back();
}

void ExportSlotListComponent::resized()
{
    // Both end rows count: a set from row 1 to row 3 is three rows high, including rows in between
    // that hold no filter.
    for (auto& set : sets)
        set->setBounds(0, exportChannelRowHeight * (int)set->getFirstRow(), getWidth(),
                       exportChannelRowHeight * (int)(set->getLastRow() - set->getFirstRow()) +
                           exportChannelRowHeight);
}

void ExportSlotListComponent::paint(juce::Graphics& g)
{
    const auto n = exportOutputCountOf(deviceEntry);
    for (unsigned int i = 0; i < n; ++i)
    {
        g.setColour(lightBlue.withAlpha((juce::uint8)(i % 2 == 1 ? 0x19 : 0x05)));
        g.fillRect(0, exportChannelRowHeight * (int)i, getWidth(), exportChannelRowHeight);
        g.setColour(lightGrey);
        // Drawn row by row, so the line ends with the last output even where the component is
        // taller.
        g.fillRect(getWidth() - 1, exportChannelRowHeight * (int)i, 1, exportChannelRowHeight);
    }
}
