/*
 * Keeps each room's pictures and marker offsets in constant tables and turns them into room
 * objects. buildRoom() picks the table and class for a type, and fill() copies the table into the
 * room's maps, which are keyed by view mode. currentPicture() and currentPositions() later look up
 * the room's current mode in those maps and give an empty result for a mode without an entry.
 * roomTypesOf() matches a semicolon-separated list against roomName(), so those names double as
 * the list's tokens.
 */
#include "view/components/measurement/BasicRoom.h"

#include "utils/assets/ResourceManager.h"
#include "utils/features/FeatureHolder.h"
#include "utils/features/FeatureKeys.h"

namespace
{
/** One view of a room: its picture and the marker offsets of positions 0 to 8. */
struct RoomView
{
    int mode;
    const char* picture;
    // The index is the position number, so every view of a room must list its positions in the
    // same order. An entry left out would become a marker at (0, 0).
    juce::Point<int> offsets[9];
};

/** A room: its icon and its views in the order they are added. */
struct RoomTable
{
    const char* icon;
    RoomView views[3];
};

// clang-format off
const RoomTable chairTable{
    "assets/img/measurements/stereo/chair/chair-icon.png",
    {{1, "assets/img/measurements/stereo/chair/chair-top.png",
      {{-12, -43}, {-41, -54}, {-42, -15}, {16, -16}, {15, -53}, {15, -64}, {-41, -64}, {-42, -28}, {16, -29}}},
     {3, "assets/img/measurements/stereo/chair/chair.png",
      {{-11, -94}, {-38, -74}, {-21, -66}, {20, -80}, {3, -90}, {2, -114}, {-39, -99}, {-21, -89}, {21, -104}}},
     {2, "assets/img/measurements/stereo/chair/chair-front.png",
      {{-6, -106}, {-43, -92}, {-33, -85}, {22, -87}, {32, -94}, {31, -122}, {-42, -122}, {-32, -115}, {21, -115}}}}};

const RoomTable sofaTable{
    "assets/img/measurements/stereo/sofa/sofa-icon.png",
    {{1, "assets/img/measurements/stereo/sofa/sofa-top.png",
      {{-6, -24}, {-37, -47}, {-82, -47}, {-82, -4}, {-37, -4}, {26, -4}, {70, -4}, {70, -47}, {26, -47}}},
     {2, "assets/img/measurements/stereo/sofa/sofa-front.png",
      {{-6, -94}, {-39, -107}, {-85, -87}, {-84, -107}, {-40, -87}, {28, -107}, {69, -87}, {70, -107}, {28, -87}}},
     {3, "assets/img/measurements/stereo/sofa/sofa.png",
      {{-24, -102}, {-66, -105}, {-103, -77}, {-77, -69}, {-35, -79}, {11, -106}, {51, -117}, {23, -143}, {-11, -117}}}}};

const RoomTable auditoriumTable{
    "assets/img/measurements/stereo/auditorium/auditorium-icon.png",
    {{1, "assets/img/measurements/stereo/auditorium/auditorium-top.png",
      {{-6, -51}, {21, -46}, {78, -46}, {-33, -47}, {-90, -47}, {-34, -120}, {22, -120}, {-33, 25}, {20, 26}}},
     {3, "assets/img/measurements/stereo/auditorium/auditorium.png",
      {{-19, -90}, {-1, -97}, {38, -112}, {-45, -78}, {-90, -60}, {-82, -121}, {-43, -134}, {5, -31}, {50, -51}}},
     {2, "assets/img/measurements/stereo/auditorium/auditorium-front.png",
      {{-12, -70}, {18, -70}, {77, -70}, {-41, -69}, {-100, -70}, {-39, -126}, {16, -126}, {-43, -2}, {19, -1}}}}};
// clang-format on

template <typename Room> std::shared_ptr<BasicRoom> fill(const juce::String& name, const RoomTable& table)
{
    auto room = std::make_shared<Room>(name);
    auto* resources = ResourceManager::getInstance();
    for (const auto& view : table.views)
    {
        room->setViewMode(view.mode); // the room itself ignores the change
        // The offsets are filed under the mode read back from the room, the picture under the
        // table's mode, so setViewMode() has to come first for both to share a key.
        for (const auto& offset : view.offsets)
            room->addPosition(offset, room->getViewMode());
        room->viewImages[view.mode] = resources->getImage(view.picture);
    }
    room->icon = resources->getImage(table.icon);
    // The loop leaves the room in its table's last view, mode 2 for the chair but 3 for the sofa,
    // so the starting view is set once all are loaded.
    room->setViewMode(BasicRoom::initialViewMode(*room));
    return room;
}
} // namespace

BasicRoom::BasicRoom(const juce::String& roomName) : name(roomName)
{
    setViewModeSilently(topView);
}

void BasicRoom::addPosition(juce::Point<int> point, int mode)
{
    positions[mode].push_back(point);
}

int BasicRoom::initialViewMode(const DView&)
{
    // The view passed in plays no part; the feature value alone decides.
    return initialViewModeFrom(FeatureHolder::get(featurekey::initialRoomView));
}

juce::Image BasicRoom::currentPicture() const
{
    const auto found = viewImages.find(getViewMode());
    return found != viewImages.end() ? found->second : juce::Image();
}

const std::vector<juce::Point<int>>& BasicRoom::currentPositions() const
{
    // Static, because the function returns a reference that must outlive the call.
    static const std::vector<juce::Point<int>> none;
    const auto found = positions.find(getViewMode());
    return found != positions.end() ? found->second : none;
}

juce::String roomName(int type)
{
    switch (type)
    {
    case roomChair:
        return "Chair";
    case roomSofa:
        return "Sofa";
    case roomAuditorium:
        return "Auditorium";
    default:
        return {};
    }
}

std::vector<ERoomType> roomTypesOf(const juce::String& roomList)
{
    const auto tokens = juce::StringArray::fromTokens(roomList, ";", "");
    std::vector<ERoomType> types;
    // Walking the types rather than the tokens fixes the order and drops duplicates:
    // "Sofa;Chair;Sofa" gives chair, then sofa. Matching is case-sensitive and tokens are not
    // trimmed, so "Chair; sofa" gives only the chair.
    for (const auto type : {roomChair, roomSofa, roomAuditorium})
        if (tokens.contains(roomName(type), false))
            types.push_back(type);
    return types;
}

std::shared_ptr<BasicRoom> buildRoom(ERoomType type)
{
    switch (type)
    {
    case roomChair:
        return fill<RoomChair>(roomName(type), chairTable);
    case roomSofa:
        return fill<RoomSofa>(roomName(type), sofaTable);
    case roomAuditorium:
    // Any other value also gets the auditorium, with the empty name roomName() returns for it.
    default:
        return fill<RoomAuditorium>(roomName(type), auditoriumTable);
    }
}
