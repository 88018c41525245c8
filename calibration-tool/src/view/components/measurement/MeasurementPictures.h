#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    The pictures of the measurement page in the asset archive: each by its place among the archive's
    entries sorted by name and by its entry name. Pictures are loaded by name, so that an archive with
    more entries still finds them; the places document the archive's layout. Message thread.
*/
namespace measurementpictures
{
struct Picture
{
    int place;
    const char* entry;
};

inline constexpr Picture deleteDown{63, "assets/img/measurements/controls/delete-down.png"};
inline constexpr Picture deleteNormal{64, "assets/img/measurements/controls/delete-normal.png"};
inline constexpr Picture deleteOver{65, "assets/img/measurements/controls/delete-over.png"};
inline constexpr Picture pointer{66, "assets/img/measurements/controls/pointer.png"};
inline constexpr Picture hotMicActive{67, "assets/img/measurements/microphone/hot-mic-active.png"};
inline constexpr Picture hotMic{68, "assets/img/measurements/microphone/hot-mic.png"};
inline constexpr Picture microFailed{69, "assets/img/measurements/microphone/micro-failed.png"};
inline constexpr Picture microInvisible{70, "assets/img/measurements/microphone/micro-invisible.png"};
inline constexpr Picture microMeasuring{71, "assets/img/measurements/microphone/micro-measuring.png"};
inline constexpr Picture microPassed{72, "assets/img/measurements/microphone/micro-passed.png"};
inline constexpr Picture microProcessing{73, "assets/img/measurements/microphone/micro-processing.png"};
inline constexpr Picture microReady{74, "assets/img/measurements/microphone/micro-ready.png"};
inline constexpr Picture start{99, "assets/img/start.png"};
inline constexpr Picture stop{100, "assets/img/stop.png"};

/** The image of the picture; the null image when the archive lacks it. */
juce::Image load(const Picture& picture);
} // namespace measurementpictures
