/*
 * Keeps the channel strips in a table of groups, where a group's first strip is its leader, and
 * shows the selected leader's strip beside a panel of group headers. build creates the strips from
 * the data proxy's entries and groups, and clearAll takes them down; a changed channel set goes
 * through both in turn. Membership changes run through removeFromGroup and addToGroup, which
 * update the table, then the proxy, then the project document. Linking and unlinking act on the
 * selected group, so longer operations move the selection with selectStrip between their steps.
 */
#include "view/components/filterdesign/ChannelsContainer.h"

#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "view/charts/ImpulseChart.h"
#include "view/components/filterdesign/Channel.h"
#include "view/components/filterdesign/ChannelButton.h"
#include "view/components/filterdesign/FilterEditor.h"

#include <algorithm>
#include <set>

const juce::Colour ChannelsContainer::outlineColour{0xff6d8da3};
const juce::Colour ChannelsContainer::gradientTopColour{0xff1283b9};
const juce::Colour ChannelsContainer::gradientBottomColour{0xff003a62};

namespace
{
ovrin::DataProxy& proxy()
{
    return *ovrin::DataProxy::getInstance();
}

ovrin::OvrinDocument::Ptr currentDocument()
{
    return ovrin::OvrinFileManager::getInstance()->getDocument();
}

/** Changes the project's channel-view configuration (which does not mark the project modified). */
template <typename Change> void updateProjectConfig(Change&& change)
{
    auto document = currentDocument();
    // Held across the read, the change and the write, so that another thread using this mutex
    // cannot have its own change overwritten by a stale copy.
    const juce::ScopedLock sl(document->mutex);
    auto config = document->getChannelConfig();
    change(config);
    document->setChannelConfig(config);
}

bool isDefaultConfig(const chart::ChartControlsConfig& config)
{
    return config == chart::ChartControlsConfig{};
}
} // namespace

DataProxyListener::DataProxyListener()
{
    auto& p = proxy();
    dataConnection = p.channelDataUpdated.connect(
        [this](int32_t channel)
        {
            // Negative numbers are dropped before the cast, which would turn -1 into a huge
            // channel number.
            if (channel >= 0)
                channelDataChanged((unsigned)channel);
        });
    setConnection = p.channelsReloaded.connect([this] { channelsChanged(); });
}

DataProxyListener::~DataProxyListener() = default;

// Accepts the groups only if ids and members are below channelCount and every channel occurs
// exactly once. For three channels {0: [0, 2], 1: [1]} passes, while {0: [0, 1], 1: [1]} repeats
// channel 1 and {0: [0, 1]} lacks channel 2.
std::optional<std::map<std::uint32_t, std::vector<std::uint32_t>>>
checkedChannelGroups(const std::map<std::uint32_t, std::vector<std::uint32_t>>& groups,
                     std::uint32_t channelCount)
{
    std::vector<int> seen(channelCount, 0);
    for (const auto& [id, members] : groups)
    {
        if (id >= channelCount)
            return std::nullopt;
        for (const auto c : members)
        {
            // The range test has to come first, since it guards the index into seen. The increment
            // yields the old count, so a second occurrence is caught.
            if (c >= channelCount || seen[c]++ != 0)
                return std::nullopt;
        }
    }
    if (std::find(seen.begin(), seen.end(), 0) != seen.end())
        return std::nullopt;
    // A group under another channel's id (a leader that left, a merge into a higher channel) would
    // take a detached channel back into itself.
    return ovrin::keyedByLeader(groups);
}

ChannelsContainer::ChannelsContainer()
{
    setName("ChannelsContainer");
}

ChannelsContainer::~ChannelsContainer()
{
    // Strips and their headers hold each other, so destroying the table alone would leave them
    // alive.
    if (!cleared)
        clearAll();
}

bool ChannelsContainer::hitTest(int x, int y)
{
    return !busy && juce::Component::hitTest(x, y);
}

int ChannelsContainer::getNumStrips() const
{
    int n = 0;
    for (const auto& [id, members] : groups)
        n += (int)members.size();
    return n;
}

std::shared_ptr<Channel> ChannelsContainer::findStrip(unsigned channel) const
{
    for (const auto& [id, members] : groups)
        for (const auto& strip : members)
            if (strip != nullptr && strip->channel == channel)
                return strip;
    return nullptr;
}

ChannelsContainer::StripList& ChannelsContainer::getGroupChannels(unsigned groupId)
{
    // An unknown id gets an empty group, so callers test for emptiness. The reference stays valid
    // while other groups are added, because map nodes do not move.
    return groups[groupId];
}

int ChannelsContainer::getSelectedGroupId() const
{
    // Read from the strip itself, whereas selectedGroupId is a copy taken when the strip was
    // selected.
    return hasSelection && selectedStrip != nullptr ? (int)selectedStrip->groupId : -1;
}

bool ChannelsContainer::isGroupHeader(const juce::Component* component) const
{
    return component != nullptr && findGroupLeader(component) != nullptr;
}

std::shared_ptr<Channel> ChannelsContainer::findGroupLeader(const juce::Component* component) const
{
    // Only a group's first strip is compared, so the header of a linked channel yields null.
    for (const auto& [id, members] : groups)
        if (!members.empty() && members.front()->getHeaderButton().get() == component)
            return members.front();
    return nullptr;
}

void ChannelsContainer::resized()
{
    // The geometry is computed before build, which hands stripArea to the content area and to each
    // new strip. Building waits for the first resize for that reason.
    panelWidth = juce::jlimit(minPanelWidth, maxPanelWidth, (int)((float)getWidth() * panelWidthFraction));
    panelX = getWidth() - panelWidth;
    stripArea = {0, 0, panelX, getHeight()};
    if (!built)
        build();
    if (hasSelection && selectedStrip != nullptr)
    {
        contentArea->setBounds(stripArea);
        const unsigned n = (unsigned)proxy().entries.size();
        for (unsigned c = 0; c < n; ++c)
            if (auto strip = findStrip(c); strip != nullptr && !strip->linked)
                strip->setBounds(stripArea);
        layoutHeaderButtons();
    }
}

void ChannelsContainer::build()
{
    // Building loads every channel's curves; a channel that still finds no strip meanwhile does not
    // start another build.
    const bool outermost = !rebuildingForData;
    rebuildingForData = true;
    // Must be false before refreshFromDataProxy runs, which would otherwise start another build.
    cleared = false;
    built = true;
    // Created before the groups, because adding the first strip selects its group and showGroup
    // does nothing without a content area.
    contentArea = std::make_unique<juce::Component>();
    contentArea->setName("ChannelsContentArea");
    addAndMakeVisible(*contentArea);
    contentArea->setBounds(stripArea);
    rebuildGroups();
    proxy().channelsChanged = true; // new strips take every channel's curves
    refreshFromDataProxy();
    // Group 0 is empty when channel 0 follows another leader, as in {1: [1, 0]}. The call then
    // changes nothing and the group selected while the table was filled stays.
    selectGroup(0);
    if (outermost)
        rebuildingForData = false;
}

std::shared_ptr<Channel> ChannelsContainer::createStrip(const juce::String& name, unsigned channel,
                                                        bool noCorrection)
{
    auto strip = std::make_shared<Channel>(name, channel, noCorrection);
    strip->setBounds(stripArea);
    auto* raw = strip.get();
    // The connections live as long as the strip's signals.
    raw->headerClicked.connect([this](ChannelButton& b) { onHeaderClicked(b); });
    raw->headerPressed.connect([this](ChannelButton& b) { onHeaderPressed(b); });
    raw->dropped.connect([this](const SourceDetails& d) { onStripDrop(d); });
    raw->viewSwitched.connect([this](unsigned c, bool s) { onViewSwitched(c, s); });
    raw->chartControlsChanged.connect([this](const chart::ChartControlsConfig& config, bool filterChart)
                                      { onChartControlsChanged(config, filterChart); });
    // From here strip and header keep each other alive, so the strip has to enter a group, where
    // clearAll will find and release it.
    strip->getHeaderButton()->strip = strip;
    strip->container = this;
    return strip;
}

void ChannelsContainer::rebuildGroups()
{
    groups.clear();
    const auto& entries = proxy().entries;
    const unsigned n = (unsigned)entries.size();
    if (n == 0)
        return;
    // Each channel gets a group under its own number, empty at first, which is where it goes when
    // it is detached.
    for (unsigned g = 0; g < n; ++g)
        groups[g];

    // Groups the strips cannot show (a channel out of range, or in two groups) are replaced by one
    // group per channel, so that every channel gets exactly one strip; the others are taken keyed by
    // their leaders.
    auto dataGroups = checkedChannelGroups(proxy().getGroups(), n).value_or(ovrin::ChannelGroups{});
    if (dataGroups.empty())
        for (unsigned c = 0; c < n; ++c)
            dataGroups[c] = {c};
    const auto entryOf = [&](unsigned c) -> const ovrin::ChannelCurveEntry&
    {
        return entries[c];
    };
    // dataGroups is a separate copy, which matters because addToGroup moves channels in the
    // proxy's groups during this loop.
    for (const auto& [id, members] : dataGroups)
    {
        if (members.empty())
            continue;
        const unsigned a = members.front();
        const auto& first = entryOf(a);
        auto leader = createStrip(first.name, a, first.noEq);
        leader->targetChannel = a;
        // The leader goes in first, since the front of a group is taken as its leader everywhere
        // else.
        addToGroup(id, leader);
        for (size_t k = 1; k < members.size(); ++k)
        {
            const unsigned c = members[k];
            const auto& entry = entryOf(c);
            auto s = createStrip(entry.name, c, entry.noEq);
            addToGroup(id, s);
            s->targetChannel = leader->targetChannel;
            s->linked = true;
            s->getHeaderButton()->linked = true;
            leader->addChannel(s);
            leader->getHeaderButton()->addLinkedButton(s->getHeaderButton());
        }
    }
}

void ChannelsContainer::channelDataChanged(unsigned k)
{
    auto& p = proxy();
    const unsigned n = (unsigned)p.entries.size();
    auto strip = findStrip(k);
    const ovrin::ChannelCurveEntry* entry = nullptr;
    // The entry is found by name, because after a change of the channel set position k may belong
    // to another channel.
    if (strip != nullptr)
        for (const auto& e : p.entries)
            if (e.name == strip->name)
            {
                entry = &e;
                break;
            }
    if (strip != nullptr && entry != nullptr)
    {
        const auto take = [](OptionalProvider& slot, const std::shared_ptr<ovrin::CurveProvider>& provider)
        {
            slot.provider = provider;
            // Set once a curve with points has arrived and not reset here when a later one is null
            // or empty.
            if (provider != nullptr && provider->size() > 0)
                slot.marked = true;
        };
        take(strip->avgSpectrum, entry->avgSpectrum);
        take(strip->avgImpulse, entry->avgImpResp);
        take(strip->filterResponse, entry->filterResponse);
        take(strip->correctedSpectrum, entry->avgQVSpectrum);
        take(strip->correctedImpulse, entry->avgQVImpResp);
        strip->positionSpectra.clear();
        strip->positionCorrectedSpectra.clear();
        strip->positionImpulses.clear();
        strip->positionCorrectedImpulses.clear();
        for (const auto& [id, curves] : p.positions)
        {
            strip->positionSpectra[id] = p.getPositionSpectrum(strip->name, id);
            strip->positionCorrectedSpectra[id] = p.getPositionValidatedSpectrum(strip->name, id);
            strip->positionImpulses[id] = p.getPositionImpulse(strip->name, id);
            strip->positionCorrectedImpulses[id] = p.getPositionValidatedImpulse(strip->name, id);
        }
    }
    else if (!rebuildingForData)
    {
        // An unknown channel: the channel set changed. Rebuilt from scratch once; a channel that still
        // has no strip afterwards is left alone.
        clearAll();
        build();
        return;
    }
    // A full refresh calls this for channels 0 to n - 1 in order, so the charts are rebound once,
    // after the last one: with four channels, when k is 3. The test for n > 0 keeps the unsigned n
    // - 1 from wrapping.
    if (n > 0 && k == n - 1)
    {
        std::vector<std::shared_ptr<Channel>> strips;
        for (unsigned c = 0; c < n; ++c)
            if (auto s = findStrip(c))
                strips.push_back(s);
        // Rebound without dropping the old curves first (the strips still share them): dropping would put
        // every series back into its initial state and undo what the user switched off.
        for (auto& s : strips)
            s->providersChanged(0);
    }
}

void ChannelsContainer::channelsChanged()
{
    const auto& entries = proxy().entries;
    const unsigned n = (unsigned)entries.size();
    // Same count and same name at each number means the strips still fit, so selection and groups
    // are kept. A renamed or reordered channel forces a rebuild.
    bool same = getNumStrips() == (int)n;
    for (unsigned c = 0; same && c < n; ++c)
    {
        const auto strip = findStrip(c);
        same = strip != nullptr && strip->name == entries[c].name;
    }
    if (same)
        return;
    clearAll();
    build();
}

void ChannelsContainer::refreshFromDataProxy()
{
    auto& p = proxy();
    if (!p.channelsChanged)
        return;
    p.channelsChanged = false; // cleared first: the rebuild below comes back here
    if (!p.getGroups().empty())
    {
        // build raises channelsChanged again and calls back into this method with cleared now
        // false, so the curves are loaded by that inner call.
        if (cleared)
        {
            build();
            return;
        }
        const unsigned n = (unsigned)p.entries.size();
        for (unsigned c = 0; c < n; ++c)
            channelDataChanged(c);
    }
    else if (!cleared)
        clearAll();
}

void ChannelsContainer::layoutHeaderButtons()
{
    if (headerButtons.empty())
        return;
    const int i = ChannelButton::inset;
    int y = 30;
    for (auto& button : headerButtons)
    {
        const auto leader = button->strip;
        const int n = leader != nullptr ? (int)leader->getLinkedChannels().size() : 0;
        bool selected = false;
        if (leader != nullptr && hasSelection)
        {
            // Looked up under the leader's own channel number, which works because groups are
            // keyed by their leaders.
            const auto found = groups.find(leader->channel);
            selected =
                found != groups.end() && !found->second.empty() && found->second.front() == selectedStrip;
        }
        const int by = y - ChannelButton::inset;
        // Kept for the header's paint, which needs its offset in the container to cut out the
        // matching background slice.
        button->top = by;
        // One row for the leader plus one for each linked channel. With panelX 600 and panelWidth
        // 200 a header spans 598 to 798, or 598 to 802 when selected.
        button->setBounds(panelX - i, by, panelWidth + (selected ? 2 * i : 0), headerRowHeight * (n + 1));
        y += headerRowHeight * (n + 1);
    }
}

void ChannelsContainer::rebuildHeaderButtons()
{
    for (auto& button : headerButtons)
        removeChildComponent(button.get());
    headerButtons.clear();
    // One header per group that has strips, in ascending order of group id. Linked headers are
    // left out, as they are children of their leader's header.
    for (auto& [id, members] : groups)
        if (!members.empty())
            headerButtons.push_back(members.front()->getHeaderButton());
    for (auto& button : headerButtons)
    {
        button->setVisible(true);
        addChildComponent(button.get());
        button->toFront(false);
    }
    layoutHeaderButtons();
    repaint();
}

void ChannelsContainer::paint(juce::Graphics& g)
{
    // Without a selection this block is skipped and the last picture drawn, if there is one, is
    // shown again.
    if (hasSelection && !cleared && getWidth() > 0 && getHeight() > 0)
    {
        if (cachedImage.getWidth() != getWidth() || cachedImage.getHeight() != getHeight())
            cachedImage = juce::Image(juce::Image::ARGB, getWidth(), getHeight(), true);
        cachedImage.clear(cachedImage.getBounds());
        juce::Graphics ig(cachedImage);
        const float h = (float)getHeight();
        const juce::Rectangle<float> area(0.0f, 0.0f, (float)panelX, h);
        ig.setColour(gradientTopColour);
        ig.fillRoundedRectangle(area, 5.0f);
        ig.setGradientFill(juce::ColourGradient(gradientTopColour, (float)panelX / 2.0f, h / 2.0f,
                                                gradientBottomColour, (float)panelX / 2.0f, h, false));
        ig.fillRoundedRectangle(area, 5.0f);
        ig.setColour(outlineColour);
        ig.drawRoundedRectangle(area, 5.0f, 1.0f);

        ig.setColour(juce::Colour(0xff009ebc));
        ig.fillRoundedRectangle((float)(panelX + 2), 0.0f, (float)(panelWidth - 4), 26.0f, 5.0f);
        // Covers the lower part of the rounded bar so that only its top corners stay round.
        ig.fillRect(panelX + 2, 5, panelWidth - 4, 21);
        if (panelX + panelWidth - 2 > panelX + 2)
        {
            ig.setColour(juce::Colour(0xff808080));
            ig.fillRect(panelX + 2, 26, panelWidth - 4, 1);
        }
        ig.setColour(juce::Colours::white);
        ig.setFont(juce::Font(15.0f, juce::Font::bold));
        ig.drawText("Channels", panelX + 32, 6, panelWidth - 32, 20, juce::Justification::topLeft, true);
    }
    if (cachedImage.isValid())
        g.drawImage(cachedImage, getLocalBounds().toFloat());
}

// Moves the selection without changing which strip is on display; showGroup does that. unlinkStrip
// and onStripDrop use this to aim the link steps at one group after another without the display
// flickering through them.
void ChannelsContainer::selectStrip(const std::shared_ptr<Channel>& strip)
{
    if (strip == nullptr)
        return;
    if (hasSelection && selectedStrip != nullptr)
        selectedStrip->getHeaderButton()->setSelected(false);
    strip->completePendingLayout();
    strip->getHeaderButton()->setSelected(true);
    selectedStrip = strip;
    hasSelection = true;
    selectedGroupId = (int)strip->groupId;
    updateProjectConfig([this](ovrin::ChannelsContainerConfig& c)
                        { c.activeGroupId = (std::uint32_t)selectedGroupId; });
}

void ChannelsContainer::showGroup(const std::shared_ptr<Channel>& strip)
{
    if (strip == nullptr || (hasSelection && strip == selectedStrip) || contentArea == nullptr)
        return;
    // Only takes the old strip off the display; the group table still owns it.
    contentArea->removeAllChildren();
    strip->setVisible(true);
    contentArea->addAndMakeVisible(*strip);
    strip->setBounds(contentArea->getLocalBounds());
    selectStrip(strip);
    layoutHeaderButtons();
    repaint();
}

void ChannelsContainer::selectGroup(unsigned groupId)
{
    // Uses find so that an unknown id adds no group. An unknown or empty group leaves the
    // selection as it is.
    const auto found = groups.find(groupId);
    if (found != groups.end() && !found->second.empty())
        showGroup(found->second.front());
}

void ChannelsContainer::onHeaderClicked(ChannelButton& button)
{
    if (auto leader = findGroupLeader(&button))
        showGroup(leader);
}

void ChannelsContainer::storeGroupsInProject()
{
    // Copied before the document is locked, so the proxy is not called under that lock. The proxy
    // has to be up to date by now, as its groups are what gets stored.
    const auto copy = proxy().getGroups();
    updateProjectConfig([&copy](ovrin::ChannelsContainerConfig& c) { c.groups = copy; });
}

void ChannelsContainer::removeFromGroup(unsigned groupId, const std::shared_ptr<Channel>& strip)
{
    auto& members = groups[groupId];
    const auto found = std::find(members.begin(), members.end(), strip);
    if (found == members.end())
        return;
    // The reference passed in may point into members, where the erase would invalidate it. The
    // strip's groupId, its links and its header are left for the caller to update.
    const auto kept = strip;
    members.erase(found);
    proxy().removeChannel(kept->channel);
    storeGroupsInProject();
}

void ChannelsContainer::addToGroup(unsigned groupId, const std::shared_ptr<Channel>& strip)
{
    groups[groupId].push_back(strip);
    // Set before selectGroup, because selectStrip copies the group id from the strip.
    strip->groupId = groupId;
    if (!hasSelection)
        selectGroup(groupId);
    rebuildHeaderButtons();
    proxy().moveChannelToGroup(groupId, strip->channel);
    storeGroupsInProject();
}

// Moves a strip that leads no others to the end of the selected group. With group 0 selected as
// [0], linking strip 3 gives {0: [0, 3], 3: []}, and strip 3 takes over the leader's
// targetChannel. Callers with a larger group must unlink its other members first.
void ChannelsContainer::linkToSelectedGroup(const std::shared_ptr<Channel>& strip)
{
    if (!hasSelection || strip == nullptr)
        return;
    const auto kept = strip;
    const unsigned t = (unsigned)selectedGroupId;
    removeFromGroup(kept->groupId, kept);
    addToGroup(t, kept);
    const auto leader = groups[t].front();
    kept->targetChannel = leader->targetChannel;
    leader->addChannel(kept);
    kept->linked = true;
    kept->getHeaderButton()->linked = true;
    leader->getHeaderButton()->addLinkedButton(kept->getHeaderButton());
}

// The selected strip must lead the group that strip belongs to, since it is used as the leader and
// selectedGroupId as the group to leave.
void ChannelsContainer::unlinkStrip(const std::shared_ptr<Channel>& strip)
{
    if (!hasSelection || strip == nullptr || selectedStrip == nullptr)
        return;
    const auto kept = strip;
    if (kept->channel != selectedStrip->channel)
    {
        const auto leader = selectedStrip;
        removeFromGroup((unsigned)selectedGroupId, kept);
        addToGroup(kept->channel, kept);
        leader->removeChannel(kept);
        kept->linked = false;
        kept->getHeaderButton()->linked = false;
        // The group's target is copied to the channel before targetChannel switches to its own
        // number, so the detached channel keeps the target it had in the group.
        if (const auto* groupTarget = leader->targetParams())
            proxy().setChannelTarget(kept->channel, ovrintoolbox::targetParamS(*groupTarget));
        kept->targetChannel = kept->channel;
        kept->resized();
        // addToGroup has already made this header a child of the container, so here only the row
        // entry and its flags remain to be undone.
        leader->getHeaderButton()->removeLinkedButton(kept->getHeaderButton());
        return;
    }
    // The leader leaves: its former members form one group led by the former last member.
    const auto self = kept;
    auto& members = groups[self->groupId];
    const auto last = members.back();
    // Frees the members from the back and gathers them under last. From [0, 1, 2, 3] the first
    // pass frees 3, the second moves 2 to it and the third moves 1, which ends as {0: [0], 3: [3,
    // 2, 1]}. Each pass selects the old leader to unlink and the new one to link. A leader that is
    // alone skips the loop.
    for (int pass = 0; members.size() > 1; ++pass)
    {
        selectStrip(self);
        const auto m = members.back();
        unlinkStrip(m);
        if (pass >= 1)
        {
            selectStrip(last);
            linkToSelectedGroup(m);
        }
    }
    selectStrip(self);
}

void ChannelsContainer::detachChannel(unsigned channel)
{
    if (auto strip = findStrip(channel))
        unlinkStrip(strip);
}

void ChannelsContainer::onHeaderPressed(ChannelButton& button)
{
    const auto leader = findGroupLeader(&button);
    // The selected group is the target of a merge, so its header starts no drag.
    if (leader == selectedStrip || leader == nullptr)
        return;
    startDragging(button.getChannelName(), &button, juce::ScaledImage(), false);
}

void ChannelsContainer::onStripDrop(const SourceDetails& details)
{
    auto* source = details.sourceComponent.get();
    if (source == nullptr || !hasSelection || selectedStrip == nullptr)
        return;
    for (const auto& linkedStrip : selectedStrip->getLinkedChannels())
        if (linkedStrip->getHeaderButton().get() == source)
            return;
    const auto leader = findGroupLeader(source);
    if (leader == nullptr || leader == selectedStrip)
        return;
    auto& s = groups[leader->groupId];
    const auto t = selectedStrip;
    if (s.size() == 1)
    {
        linkToSelectedGroup(leader);
        // addToGroup laid out the headers before the leader listed its new strip, so they are laid
        // out again with the extra row.
        rebuildHeaderButtons();
        return;
    }
    // Unlinking needs the source leader selected and linking needs the target selected, so the
    // selection alternates. Dropping [2, 5, 6] on [0] gives [0, 6], then [0, 6, 5], and the source
    // leader follows last: [0, 6, 5, 2].
    while (s.size() > 1)
    {
        selectStrip(leader);
        const auto m = s.back();
        unlinkStrip(m);
        selectStrip(t);
        linkToSelectedGroup(m);
    }
    linkToSelectedGroup(leader);
    rebuildHeaderButtons();
    selectStrip(t);
    rebuildHeaderButtons();
}

void ChannelsContainer::onViewSwitched(unsigned channel, bool spectrumShown)
{
    if (syncing)
        return;
    // Toggling the other editors can report a view switch back to this method; the flag stops
    // those reports from starting another round.
    syncing = true;
    const int groupCount = getNumGroups();
    for (int g = 0; g < groupCount; ++g)
    {
        // A copy, so the loop does not depend on the table staying unchanged while editors toggle.
        const auto members = getGroupChannels((unsigned)g);
        for (const auto& strip : members)
        {
            if (strip == nullptr || strip->channel == channel || strip->getFilterEditor() == nullptr)
                continue;
            const bool impulseShown = !strip->isSpectrumViewShown();
            // Equal values mean the views differ: if the sender shows its spectrum and this strip
            // its impulse, both are true and the strip toggles.
            if (spectrumShown == impulseShown)
                strip->getFilterEditor()->toggle();
        }
    }
    syncing = false;
}

void ChannelsContainer::onChartControlsChanged(const chart::ChartControlsConfig& config, bool filterChart)
{
    updateProjectConfig([&](ovrin::ChannelsContainerConfig& c)
                        { (filterChart ? c.filterConfig : c.impulseConfig) = config; });
}

void ChannelsContainer::applyChartConfigs(chart::ChartControlsConfig filterConfig,
                                          chart::ChartControlsConfig impulseConfig)
{
    const auto apply = [this](chart::ChartControlsConfig config, bool spectrum)
    {
        // A configuration equal to a default-constructed one leaves the charts in their present
        // state.
        if (isDefaultConfig(config))
            return;
        if (hasSelection && selectedStrip != nullptr)
        {
            // The selected strip's data decides for all strips. Without an average spectrum the
            // two BEFORE controls are disabled; with it but no corrected spectrum, AVG_BEFORE is
            // switched on and the AFTER and FILTER controls are disabled. With both, the
            // configuration is applied unchanged.
            if (!selectedStrip->avgSpectrum.marked || !selectedStrip->avgSpectrum.hasData())
                config.AVG_BEFORE = config.ALL_BEFORE = chart::State_kOffDisabled;
            else if (!selectedStrip->correctedSpectrum.marked || !selectedStrip->correctedSpectrum.hasData())
            {
                config.AVG_BEFORE = chart::State_kOn;
                config.AVG_AFTER = config.ALL_AFTER = config.FILTER = chart::State_kOffDisabled;
            }
        }
        const int total = getNumStrips();
        for (int c = 0; c < total; ++c)
            if (auto strip = findStrip((unsigned)c))
                strip->applyChartConfig(config, spectrum);
    };
    apply(filterConfig, true);
    apply(impulseConfig, false);
}

void ChannelsContainer::clearAll()
{
    // Lets the next resize build again, while the cleared selection lets the first strip added
    // then select its group. The groups in the proxy and the project are not touched, so a rebuild
    // can restore them.
    built = false;
    hasSelection = false;
    for (auto& button : headerButtons)
        button->release();
    selectedStrip = nullptr;
    selectedGroupId = -1;
    for (auto& button : headerButtons)
        removeChildComponent(button.get());
    headerButtons.clear();
    // Headers of linked strips (rows) hold their strips too: release every strip's header.
    for (auto& [id, members] : groups)
        for (auto& strip : members)
            if (strip != nullptr)
                strip->getHeaderButton()->release();
    groups.clear();
    if (contentArea != nullptr)
    {
        contentArea->removeAllChildren();
        removeChildComponent(contentArea.get());
        contentArea.reset();
    }
    removeAllChildren();
    // Tells refreshFromDataProxy to build before loading curves, and the destructor that nothing
    // is left to release.
    cleared = true;
}
