#pragma once

#include "view/components/measurement/DView.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <memory>
#include <vector>

/** The room type of a listening area, as the project document stores the selected one. */
enum ERoomType : int
{
    roomChair = 0,
    roomSofa = 1,
    roomAuditorium = 2
};

/**
    A listening area: its name, its icon, one picture per view mode and the marker offsets of its
    listening positions per view mode (position i is element i; offsets from the point at which the
    room view draws its markers). Shared by the rooms container and the room view. Message thread.
*/
class BasicRoom : public DView
{
public:
    explicit BasicRoom(const juce::String& roomName);
    virtual ~BasicRoom() = default;

    /** Appends point to the offsets of view mode. */
    void addPosition(juce::Point<int> point, int mode);
    /** The rooms read their mode when they draw: nothing to do here. */
    void viewModeChanged(int) override {}

    /** The initial view mode of view: the runtime feature of the initial room view (see
        initialViewModeFrom). */
    static int initialViewMode(const DView& view);

    /** The picture of the current view mode; null when there is none. */
    juce::Image currentPicture() const;
    /** The offsets of the current view mode (empty when there are none). */
    const std::vector<juce::Point<int>>& currentPositions() const;

    juce::String name;
    juce::Image icon;
    std::map<int, juce::Image> viewImages;
    std::map<int, std::vector<juce::Point<int>>> positions;
};

class RoomChair : public BasicRoom
{
public:
    using BasicRoom::BasicRoom;
};

class RoomSofa : public BasicRoom
{
public:
    using BasicRoom::BasicRoom;
};

class RoomAuditorium : public BasicRoom
{
public:
    using BasicRoom::BasicRoom;
};

/** The name of a room type: "Chair", "Sofa" or "Auditorium"; empty for any other value. */
juce::String roomName(int type);

/** The room types a room list names ("Chair;Sofa;Auditorium": split at ";" without trimming, names
    matched exactly), in type order without repetitions; other tokens are ignored. */
std::vector<ERoomType> roomTypesOf(const juce::String& roomList);

/** A room of type with its pictures and the offsets of its nine positions in the three views, set to
    the initial view mode. */
std::shared_ptr<BasicRoom> buildRoom(ERoomType type);
