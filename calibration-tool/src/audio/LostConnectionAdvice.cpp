#include "audio/LostConnectionAdvice.h"

#include "utils/features/FeatureHolder.h"

namespace
{
// The text a first-generation device leaves when its connection has gone.
const char* const lostConnectionText = "Connection lost";

/** The rescan button of the sound-system page: the single-device panel names it otherwise. */
juce::String rescanButtonName()
{
    return (bool)FeatureHolder::get(featurekey::soundCardPageFlag, false) ? "Rescan devices..." : "Rescan";
}
} // namespace

bool lostconnection::tellsOfLostConnection(const juce::String& failure)
{
    return failure.contains(lostConnectionText);
}

juce::String lostconnection::wayOutText(const juce::String& listName)
{
    return "Playback device '" + listName +
           "' lost its connection, please check your connection then press '" + rescanButtonName() +
           "' button on the first page";
}

juce::String lostconnection::recordingWayOutText(const juce::String& inputName)
{
    return "Recording device '" + inputName + "' delivers no audio, please check it then press 'Start' to " +
           "measure again, or press '" + rescanButtonName() + "' button on the first page";
}

juce::String lostconnection::withWayOut(const juce::String& failure, const juce::String& listName)
{
    if (!tellsOfLostConnection(failure))
        return failure;
    return failure + "\n" + wayOutText(listName);
}
