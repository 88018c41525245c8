#pragma once

#include "model/records/ViewConfig.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/signals2/connection.hpp>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class Channel;
class ChannelButton;

/**
    What the channel strips container hears from the DataProxy: one channel's curves were rebuilt, or
    the set of channels may have changed. Connects at construction, disconnects at destruction.
*/
class DataProxyListener
{
public:
    DataProxyListener();
    virtual ~DataProxyListener();

    virtual void channelDataChanged(unsigned channel) = 0;
    virtual void channelsChanged() = 0;

private:
    boost::signals2::scoped_connection dataConnection, setConnection;
};

/**
    Checks channel groups read from a project before they are used: every group id and channel is
    below channelCount and every channel of 0 .. channelCount - 1 is in exactly one group. Returns the
    groups keyed by their leaders (ovrin::keyedByLeader), or nothing when they fail the check.
*/
std::optional<std::map<std::uint32_t, std::vector<std::uint32_t>>>
checkedChannelGroups(const std::map<std::uint32_t, std::vector<std::uint32_t>>& groups,
                     std::uint32_t channelCount);

/**
    The central area of the filter-design page: one channel strip per channel of the DataProxy, arranged
    in channel groups. The strip area on the left shows the leader of the selected group; the side panel
    on the right lists every group as a stack of header rows. Groups are merged by dragging a group's
    header onto the shown strip or onto another header, and a channel leaves its group through the
    detach button of its row. The channels of a group share one target.

    Every group change is written to the DataProxy's groups and to the project's channel-view
    configuration (which does not mark the project modified). Message thread only.
*/
class ChannelsContainer : public juce::Component,
                          public juce::DragAndDropContainer,
                          public juce::DragAndDropTarget,
                          public DataProxyListener
{
public:
    using StripList = std::vector<std::shared_ptr<Channel>>;

    ChannelsContainer();
    ~ChannelsContainer() override;

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    /** Lays out the side panel and the shown strip; the first call builds the strips. */
    void resized() override;

    void channelDataChanged(unsigned channel) override;
    void channelsChanged() override;

    bool isInterestedInDragSource(const SourceDetails&) override { return false; }
    void itemDropped(const SourceDetails&) override {}

    /** Catches up with DataProxy changes that were not announced (its dirty flag). */
    void refreshFromDataProxy();
    /** Applies the stored chart configurations to every strip (a default one is skipped). */
    void applyChartConfigs(chart::ChartControlsConfig filterConfig, chart::ChartControlsConfig impulseConfig);
    /** Releases every strip and header and enters the cleared state. */
    void clearAll();

    /** The strips of a group (created empty when missing). */
    StripList& getGroupChannels(unsigned groupId);
    int getNumGroups() const { return (int)groups.size(); }
    /** The group id of the selected strip; -1 when nothing is selected. */
    int getSelectedGroupId() const;
    std::shared_ptr<Channel> getSelectedStrip() const { return hasSelection ? selectedStrip : nullptr; }
    /** True for the header of the leader of a non-empty group. */
    bool isGroupHeader(const juce::Component* component) const;
    /** The leader of the first group whose leader's header is component; none when there is none. */
    std::shared_ptr<Channel> findGroupLeader(const juce::Component* component) const;
    /** The strip of a channel; none when there is none. */
    std::shared_ptr<Channel> findStrip(unsigned channel) const;
    int getNumStrips() const;
    /** Shows and selects the strip. */
    void showGroup(const std::shared_ptr<Channel>& strip);
    void selectGroup(unsigned groupId);
    /** Takes the channel out of its group (the selected one), then the caller rebuilds the headers. */
    void detachChannel(unsigned channel);
    void rebuildHeaderButtons();

    const std::vector<std::shared_ptr<ChannelButton>>& getHeaderButtons() const { return headerButtons; }
    juce::Component* getContentArea() const { return contentArea.get(); }
    int getPanelX() const { return panelX; }
    int getPanelWidth() const { return panelWidth; }
    bool isBuilt() const { return built; }
    bool isCleared() const { return cleared; }

    /** Set by the page while DSP jobs run: the container then takes no mouse input. */
    bool busy = false;

    static const juce::Colour outlineColour, gradientTopColour, gradientBottomColour;
    static constexpr int headerRowHeight = 26, minPanelWidth = 150, maxPanelWidth = 200;
    static constexpr float panelWidthFraction = 0.15f;

private:
    void build();
    void rebuildGroups();
    void layoutHeaderButtons();
    std::shared_ptr<Channel> createStrip(const juce::String& name, unsigned channel, bool noCorrection);
    void selectStrip(const std::shared_ptr<Channel>& strip);
    void removeFromGroup(unsigned groupId, const std::shared_ptr<Channel>& strip);
    void addToGroup(unsigned groupId, const std::shared_ptr<Channel>& strip);
    void linkToSelectedGroup(const std::shared_ptr<Channel>& strip);
    void unlinkStrip(const std::shared_ptr<Channel>& strip);
    void storeGroupsInProject();

    void onHeaderClicked(ChannelButton& button);
    void onHeaderPressed(ChannelButton& button);
    void onStripDrop(const SourceDetails& details);
    void onViewSwitched(unsigned channel, bool spectrumShown);
    void onChartControlsChanged(const chart::ChartControlsConfig& config, bool filterChart);

    std::map<unsigned, StripList> groups;
    std::vector<std::shared_ptr<ChannelButton>> headerButtons;
    std::shared_ptr<Channel> selectedStrip;
    bool hasSelection = false;
    int selectedGroupId = -1;
    std::unique_ptr<juce::Component> contentArea;
    juce::Rectangle<int> stripArea;
    int panelX = 0, panelWidth = 0;
    bool built = false, cleared = false, syncing = false;
    /** Guards the rebuild of channelDataChanged against running inside itself. */
    bool rebuildingForData = false;
    juce::Image cachedImage;

    JUCE_DECLARE_NON_COPYABLE(ChannelsContainer)
};
