#pragma once

#include "view/components/filterdesign/ChannelRemoveButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <boost/signals2/signal.hpp>

#include <memory>
#include <vector>

class Channel;

/**
    The header of a channel in the side panel of the channel strips container. The header of a group's
    leader is a stack of rows: its own on top and, below it, the headers of the channels linked to it,
    which become its children and pass the pointer on to it, so that a group header behaves as one
    button. A click selects the group, a drag carries the group onto another header or the shown strip,
    and each row of the selected group shows a detach button.

    The header holds its strip and the strip holds its header, both shared: release cuts that cycle and
    must run before the strip goes (the strip's destructor and the container's clearAll call it).
    Message thread only.
*/
class ChannelButton : public juce::Component,
                      public juce::DragAndDropTarget,
                      public juce::DragAndDropContainer,
                      public juce::Timer
{
public:
    ChannelButton(const juce::String& channelName, bool noCorrection);
    ~ChannelButton() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void timerCallback() override;
    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    /** Takes the header of another, unselected group's leader: shows this header's group first when
        needed, then reports the drop through the strip, which merges the groups. */
    void itemDropped(const SourceDetails& details) override;

    /** The header's group became (or stopped being) the selected one: rows of a group of two or more
        show their detach buttons while selected. */
    void setSelected(bool isSelected);
    bool isSelected() const { return selected; }

    /** Adds or removes a row (the header of a linked channel). */
    void addLinkedButton(const std::shared_ptr<ChannelButton>& row);
    void removeLinkedButton(const std::shared_ptr<ChannelButton>& row);

    /** Kept by the strip: the strips linked to it. */
    void addLinkedStrip(const std::shared_ptr<Channel>& linkedStrip);
    void removeLinkedStrip(const Channel& linkedStrip);

    /** Cuts the click and press connections, releases every row, drops the rows, the linked strips and
        the strip. */
    void release();

    /** A row is a header in a group whose strip leads nothing. */
    bool isRow() const;

    const juce::String& getChannelName() const { return name; }
    const std::vector<std::shared_ptr<ChannelButton>>& getLinkedButtons() const { return linkedButtons; }
    const std::vector<std::shared_ptr<Channel>>& getLinkedStrips() const { return linkedStrips; }
    ChannelRemoveButton& getRemoveButton() { return removeButton; }

    boost::signals2::signal<void(ChannelButton&)> clicked;
    boost::signals2::signal<void(ChannelButton&)> pressed;
    boost::signals2::signal<void()> detachRequested;

    /** Its strip; set by the container when it creates the strip. */
    std::shared_ptr<Channel> strip;
    bool hover = false;
    bool isPressed = false;
    /** The channel is in a group of two or more. */
    bool grouped = false;
    /** The header of a strip linked to another: its click is not reported. */
    bool linked = false;
    /** Its y in the side panel; picks the slice of the selected background. */
    int top = 0;

    static constexpr int inset = 2;
    static constexpr int rowHeight = 26;
    static constexpr int textXLimit = 30;

private:
    void placeRemoveButton(ChannelRemoveButton& button, int width);
    void removeRows();
    void addRows();
    /** The header receiving the pointer events of a row: its parent header. */
    ChannelButton* parentHeader() const;

    const juce::String name;
    const bool noEq;
    bool selected = false;
    std::vector<std::shared_ptr<Channel>> linkedStrips;
    std::vector<std::shared_ptr<ChannelButton>> linkedButtons;
    ChannelRemoveButton removeButton;
    boost::signals2::scoped_connection detachConnection;

    JUCE_DECLARE_NON_COPYABLE(ChannelButton)
};
