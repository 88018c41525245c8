/*
 * Draws one channel's header and turns pointer events into the pressed and clicked signals or into
 * a drag. A row hands its events to its parent header, translated to the parent's coordinates, so
 * hover and press state sit on the top header. A drop goes through itemDropped, which checks it
 * against the container, gets this group selected and passes it to the strip. setSelected,
 * addLinkedButton and removeLinkedButton together keep the detach buttons in step with the
 * selection and the list of rows. Listeners may destroy the header, so the mouse methods check for
 * that before touching it again.
 */
#include "view/components/filterdesign/ChannelButton.h"

#include "view/components/filterdesign/Channel.h"
#include "view/components/filterdesign/ChannelsContainer.h"

namespace
{
const juce::Colour textColour(0xFFFFFFFF), outlineColour(0xFF5F5F5F), normalTop(0xFF499ED7),
    normalBottom(0xFF0D7FCC), hoverTop(0xFF419BD6), hoverBottom(0xFF2A7094), pressedTop(0xFFFFCF4D),
    pressedBottom(0xFFE48300), selectedMarker(0xFFD4710A);
constexpr float outlineThickness = 1.0f, cornerRadius = 5.0f;

// Scales red, green and blue and cuts off the fraction, leaving alpha alone: 255 becomes 182, and
// an opaque colour stays opaque.
juce::Colour dimmed(juce::Colour c)
{
    const auto scale = [](juce::uint8 v)
    {
        return (juce::uint8)(int)((float)v * 0.71428573f);
    };
    return juce::Colour(scale(c.getRed()), scale(c.getGreen()), scale(c.getBlue()), c.getAlpha());
}
} // namespace

ChannelButton::ChannelButton(const juce::String& channelName, bool noCorrection)
    : name(channelName), noEq(noCorrection)
{
    setName("ChannelButton " + channelName);
    detachConnection = removeButton.clicked.connect([this] { detachRequested(); });
    addAndMakeVisible(removeButton);
}

ChannelButton::~ChannelButton()
{
    stopTimer();
}

// Decides whether pointer events are handled here or passed to the parent. A grouped header
// without a strip counts as a row too.
bool ChannelButton::isRow() const
{
    return grouped && (strip == nullptr || strip->getLinkedChannels().empty());
}

// Null while the header sits directly in the container or has no parent, so callers test the
// result.
ChannelButton* ChannelButton::parentHeader() const
{
    return dynamic_cast<ChannelButton*>(getParentComponent());
}

void ChannelButton::timerCallback()
{
    stopTimer();
    if (isMouseOver())
        repaint();
}

void ChannelButton::mouseEnter(const juce::MouseEvent& e)
{
    if (selected)
        return;
    if (isRow())
    {
        if (auto* parent = parentHeader())
            parent->mouseEnter(e.getEventRelativeTo(parent));
        auto* container = strip != nullptr ? strip->container : nullptr;
        // The row sets its own cursor because the pointer is over the row, not over its parent.
        // Within the selected group a click changes nothing, so no hand is shown.
        if (container != nullptr && (int)strip->groupId != container->getSelectedGroupId())
            setMouseCursor(juce::MouseCursor::PointingHandCursor);
        return;
    }
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    hover = true;
    repaint();
}

void ChannelButton::mouseExit(const juce::MouseEvent& e)
{
    // There is no early return for a selected header here: one that was clicked while hovered
    // still has hover set and must drop it.
    hover = false;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
    if (isRow())
        if (auto* parent = parentHeader())
            parent->mouseExit(e.getEventRelativeTo(parent));
}

void ChannelButton::mouseDown(const juce::MouseEvent& e)
{
    if (isRow())
    {
        if (auto* parent = parentHeader())
            parent->mouseDown(e.getEventRelativeTo(parent));
        return;
    }
    isPressed = true;
    // A listener of pressed may destroy this header, so it is repainted only if it survived the
    // call.
    juce::Component::SafePointer<ChannelButton> alive(this);
    pressed(*this);
    if (alive != nullptr)
        repaint();
}

void ChannelButton::mouseDrag(const juce::MouseEvent& e)
{
    if (selected)
        return;
    if (isRow())
    {
        if (auto* parent = parentHeader())
            parent->mouseDrag(e.getEventRelativeTo(parent));
        return;
    }
    // Moving an unselected header cancels the click, so the release that ends a drag does not also
    // select the group.
    isPressed = false;
    // The container starts the drag of an unselected group's header on the press already.
    auto* container = strip != nullptr ? strip->container : nullptr;
    if (!isDragAndDropActive() && (container == nullptr || !container->isDragAndDropActive()))
        startDragging(name, this, juce::ScaledImage(), false, nullptr, &e.source);
}

void ChannelButton::mouseUp(const juce::MouseEvent& e)
{
    juce::Component::SafePointer<ChannelButton> alive(this);
    if (isPressed)
    {
        // Cleared before the signal goes out, because the header may no longer exist when clicked
        // returns.
        isPressed = false;
        if (!linked)
            clicked(*this);
    }
    if (alive == nullptr)
        return;
    if (isRow())
        if (auto* parent = parentHeader())
            parent->mouseUp(e.getEventRelativeTo(parent));
    if (alive != nullptr)
        repaint();
}

void ChannelButton::itemDropped(const SourceDetails& details)
{
    auto* container = strip != nullptr ? strip->container : nullptr;
    auto* source = details.sourceComponent.get();
    if (container == nullptr || source == nullptr || !container->isGroupHeader(source))
        return;
    const auto leader = container->findGroupLeader(source);
    // Nothing is merged when the header is dropped on itself, when both headers share a group, or
    // when the source is the selected group, which is the one that receives.
    if (leader == nullptr || leader == strip || leader == container->getSelectedStrip() ||
        leader->groupId == strip->groupId)
        return;
    // The strip may lose its last owner during the merge; keep it until the report is done.
    const auto self = strip;
    // The container merges into whichever group is selected, so this header's group has to be
    // shown before the drop is reported.
    if (!selected)
    {
        const auto& members = container->getGroupChannels(self->groupId);
        if (!members.empty())
            container->showGroup(members.front());
    }
    self->itemDropped(SourceDetails(details));
}

void ChannelButton::placeRemoveButton(ChannelRemoveButton& button, int width)
{
    // Hiding is done with an empty rectangle, not with the visible flag. In a header 200 wide the
    // shown button gets x = 200 - 27 - 8 = 165 and y = 13 - 13 = 0.
    if (button.shown)
        button.setBounds(width - ChannelRemoveButton::size - 4 * inset, 13 - ChannelRemoveButton::size / 2,
                         ChannelRemoveButton::size, ChannelRemoveButton::size);
    else
        button.setBounds(width - 4 * inset, 13, 0, 0);
}

void ChannelButton::resized()
{
    // The header's own row takes the first 26 pixels. Linked rows follow at y = 26, 52 and so on,
    // each 22 high.
    for (size_t i = 0; i < linkedButtons.size(); ++i)
        linkedButtons[i]->setBounds(0, rowHeight * (int)(i + 1), getWidth(), rowHeight - 2 * inset);
    placeRemoveButton(removeButton, getWidth());
}

void ChannelButton::setSelected(bool isSelected)
{
    // Stored even without rows, because addLinkedButton reads it later to decide whether a new row
    // starts with its detach button showing.
    selected = isSelected;
    if (linkedButtons.empty())
        return;
    for (auto& row : linkedButtons)
    {
        row->removeButton.shown = isSelected;
        row->placeRemoveButton(row->removeButton, row->getWidth());
    }
    removeButton.shown = isSelected;
    placeRemoveButton(removeButton, getWidth());
    repaint();
}

void ChannelButton::removeRows()
{
    // The rows leave the component tree but stay owned by linkedButtons. Pairing this with addRows
    // around a change of the list keeps the child order equal to the list order.
    for (auto& row : linkedButtons)
        removeChildComponent(row.get());
}

void ChannelButton::addRows()
{
    for (auto& row : linkedButtons)
    {
        row->setVisible(true);
        addChildComponent(row.get());
    }
    // Called directly, because a new row count need not change this header's size, and JUCE calls
    // resized from setBounds only when the size changes.
    resized();
}

void ChannelButton::addLinkedButton(const std::shared_ptr<ChannelButton>& row)
{
    if (row == nullptr || row.get() == this)
        return;
    removeRows();
    linkedButtons.push_back(row);
    row->grouped = true;
    // setSelected may have run while this header had no rows, so the new row and the header itself
    // both get their detach buttons here.
    if (selected)
    {
        row->removeButton.shown = true;
        row->placeRemoveButton(row->removeButton, row->getWidth());
        removeButton.shown = true;
        placeRemoveButton(removeButton, getWidth());
    }
    addRows();
}

void ChannelButton::removeLinkedButton(const std::shared_ptr<ChannelButton>& row)
{
    if (row == nullptr)
        return;
    const auto kept = row; // the caller's reference may point into the list
    // From here on isRow is false for the removed header, so it paints a background and handles
    // pointer events itself.
    kept->grouped = false;
    kept->removeButton.shown = false;
    kept->placeRemoveButton(kept->removeButton, kept->getWidth());
    removeRows();
    const auto found = std::find(linkedButtons.begin(), linkedButtons.end(), kept);
    if (found != linkedButtons.end())
        linkedButtons.erase(found);
    // With its last row gone the header stands for a single channel, which has no group to leave.
    if (linkedButtons.empty())
    {
        removeButton.shown = false;
        placeRemoveButton(removeButton, getWidth());
    }
    addRows();
}

void ChannelButton::addLinkedStrip(const std::shared_ptr<Channel>& linkedStrip)
{
    linkedStrips.push_back(linkedStrip);
    repaint();
}

void ChannelButton::removeLinkedStrip(const Channel& linkedStrip)
{
    const auto found = std::find_if(linkedStrips.begin(), linkedStrips.end(),
                                    [&](const auto& s) { return s.get() == &linkedStrip; });
    if (found != linkedStrips.end())
        linkedStrips.erase(found);
    repaint();
}

void ChannelButton::release()
{
    // Cut first, so that no click or press is reported during the teardown. A repeated call finds
    // empty lists and a null strip, which clearAll relies on when it releases some headers twice.
    clicked.disconnect_all_slots();
    pressed.disconnect_all_slots();
    // Moved out first: releasing a row may drop the last owner of another row.
    auto rows = std::move(linkedButtons);
    linkedButtons.clear();
    for (auto& row : rows)
    {
        row->release();
        removeChildComponent(row.get());
    }
    linkedStrips.clear();
    // Comes last because it may destroy the strip and with it the strip's hold on this header.
    strip = nullptr;
}

void ChannelButton::paint(juce::Graphics& g)
{
    const int m = inset;
    const int width = getWidth();
    const int height = getHeight();
    auto* container = strip != nullptr ? strip->container : nullptr;
    const bool leadsGroup = strip != nullptr && !strip->getLinkedChannels().empty();

    const auto fillBackground = [&](int h)
    {
        const auto top = isPressed ? pressedTop : (hover ? hoverTop : normalTop);
        const auto bottom = isPressed ? pressedBottom : (hover ? hoverBottom : normalBottom);
        const juce::Rectangle<float> area((float)(2 * m), (float)m, (float)(width - 2 * m), (float)h);
        const float cx = (float)(width - 4 * m) / 2.0f;
        g.setGradientFill(juce::ColourGradient(top, cx, 0.0f, bottom, cx, (float)h, false));
        g.fillRoundedRectangle(area, cornerRadius);
        g.setColour(outlineColour);
        g.drawRoundedRectangle(area, cornerRadius, outlineThickness);
    };

    // The gradient is painted at the container's full height and only the slice starting at top is
    // copied, so the header continues the shading of the strip area beside it. A header with top
    // 28 and height 26 shows rows 28 to 53 of that image.
    if (selected && container != nullptr)
    {
        const int ch = juce::jmax(1, container->getHeight());
        juce::Image background(juce::Image::ARGB, juce::jmax(1, width), ch, true);
        {
            juce::Graphics bg(background);
            const auto top = ChannelsContainer::gradientTopColour;
            const auto bottom = ChannelsContainer::gradientBottomColour;
            bg.setColour(top);
            bg.fillRoundedRectangle(0.0f, 0.0f, (float)width, (float)ch, cornerRadius);
            bg.setGradientFill(juce::ColourGradient(top, (float)width / 2.0f, (float)ch / 2.0f, bottom,
                                                    (float)width / 2.0f, (float)ch, false));
            bg.fillRoundedRectangle(0.0f, 0.0f, (float)width, (float)ch, cornerRadius);
            bg.setColour(selectedMarker);
            bg.fillRect(width - 4, 0, 4, ch);
        }
        g.drawImage(background, 0, 0, width, height, 0, top, width, height);
    }
    else if (grouped && leadsGroup)
        fillBackground(height - 2 * m);
    else if (grouped)
    {
        // A row paints a separator and no background, so the leader's background shows through;
        // that one spans all rows, 74 pixels for a header 78 high.
        g.setColour(juce::Colours::white);
        g.drawLine(15.0f, 1.0f, (float)(width - 15), 1.0f, 0.5f);
    }
    else
        fillBackground(rowHeight - 2 * m);

    juce::Font font(15.0f, noEq ? juce::Font::italic : juce::Font::plain);
    g.setFont(font);
    const int w = font.getStringWidth(name);
    const int h = (int)font.getHeight();
    // The name is centred only if it then starts left of textXLimit. At width 150 a 100 pixel name
    // starts at 25; a 60 pixel name would start at 45 and a 200 pixel one at -25, so both start at
    // 30.
    int x = (int)((float)(width / 2) - (float)w / 2.0f);
    if (x < 0 || x >= textXLimit)
        x = textXLimit;
    const int y = (int)(13.0f - (float)h / 2.0f);
    g.setColour(noEq ? dimmed(textColour) : textColour);
    g.drawText(name, x, y, width - x, height, juce::Justification::topLeft, true);
}
