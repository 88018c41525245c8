#pragma once

#include "view/components/export/DeviceHandle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace velumo_io
{
class FilterSet;
}

/** Height of one output channel's row in the slot matrix, in pixels. */
inline constexpr int exportChannelRowHeight = 50;

/** Output channel index (the device's "#IDX" value or the position) to row position. */
using ExportChannelRows = std::map<unsigned int, int>;

/** The row of channel index in rows; an index missing from the map is added with row 0. */
int exportRowOf(ExportChannelRows& rows, unsigned int channelIndex);

/** The device's output count, asked now; 0 when the device has gone or throws. Message thread. */
unsigned int exportOutputCountOf(const DeviceHandle& handle);

/** The slot matrix's first column: the device's output channel names in bands. Message thread. */
class ExportChannelListComponent : public juce::Component
{
public:
    explicit ExportChannelListComponent(DeviceHandle device);
    void paint(juce::Graphics& g) override;

private:
    DeviceHandle deviceEntry;
};

/** One filter of a filter-set box: its name, and the description as tooltip. */
class ExportFilterComponent : public juce::Component, public juce::SettableTooltipClient
{
public:
    ExportFilterComponent(juce::String filterName, unsigned int channelIndex);

    const juce::String& getFilterName() const noexcept { return name; }
    unsigned int getChannelIndex() const noexcept { return channel; }
    bool isHovered() const noexcept { return hover; }

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;

private:
    const juce::String name;
    const unsigned int channel;
    bool hover = false;
};

/** One filter set in a slot: a box over the rows of its channels with one box per filter. It is the
    drag source ("FilterOut") for discarding the set on the trash can. Message thread. */
class ExportFilterSetComponent : public juce::Component,
                                 public juce::DragAndDropContainer,
                                 public juce::SettableTooltipClient
{
public:
    /** set is the device's; it is compared, never called, after the listing that built the box. */
    ExportFilterSetComponent(velumo_io::FilterSet* set, juce::String setName, int slot,
                             ExportChannelRows rows);

    /** Adds a filter box (visible) and widens firstRow and lastRow to its row. */
    ExportFilterComponent& addFilter(const juce::String& filterName, unsigned int channelIndex,
                                     const juce::String& tooltip);

    velumo_io::FilterSet* getFilterSet() const noexcept { return filterSet; }
    const juce::String& getSetName() const noexcept { return name; }
    int getSlot() const noexcept { return slot; }
    unsigned int getFirstRow() const noexcept { return firstRow; }
    unsigned int getLastRow() const noexcept { return lastRow; }
    int getNumFilters() const noexcept { return (int)filters.size(); }
    ExportFilterComponent& getFilter(int index) const { return *filters[(size_t)index]; }

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    velumo_io::FilterSet* const filterSet;
    const juce::String name;
    const int slot;
    unsigned int firstRow;
    unsigned int lastRow = 0;
    ExportChannelRows channelRows;
    bool hover = false;
    std::vector<std::unique_ptr<ExportFilterComponent>> filters;
};

/** One slot's column of the matrix: striped channel bands with the slot's filter-set boxes.
    Message thread. */
class ExportSlotListComponent : public juce::Component
{
public:
    ExportSlotListComponent(DeviceHandle device, int slot, ExportChannelRows rows);

    /** Adds a set box (visible); the cell owns it. */
    ExportFilterSetComponent& addFilterSet(std::unique_ptr<ExportFilterSetComponent> set);

    int getSlot() const noexcept { return slot; }
    int getNumFilterSets() const noexcept { return (int)sets.size(); }
    ExportFilterSetComponent& getFilterSet(int index) const { return *sets[(size_t)index]; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    DeviceHandle deviceEntry;
    const int slot;
    ExportChannelRows channelRows;
    std::vector<std::unique_ptr<ExportFilterSetComponent>> sets;
};

/** The colour c lightened for hovering: each of red, green and blue becomes the whole part of
    255 - (255 - c) * 0.8333333. */
juce::Colour exportHoverColour(juce::Colour c);
