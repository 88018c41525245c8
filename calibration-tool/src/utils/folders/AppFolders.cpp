/*
 * Turns a folder number into a path and creates that folder when it is asked for. The root and its
 * named subfolders hang off the user's application data folder, while projects go under the
 * documents folder. Path building is kept apart from creation, so the root can be queried without
 * creating anything.
 */
#include "utils/folders/AppFolders.h"

#include "utils/app/AppConstants.h"

namespace
{
juce::String folderNameOfKind(unsigned kind)
{
    switch (kind)
    {
    case AppFolder::filters:
        return "Filters";
    case AppFolder::plugins:
        return "Plugins";
    case AppFolder::micCalFiles:
        return "MicCalFiles";
    case AppFolder::logs:
        return "Logs";
    case AppFolder::wav:
        return "Wav";
    case AppFolder::targets:
        return "Targets";
    case AppFolder::html:
        return "HTML";
    default:
        return {};
    }
}

juce::File folderOfKind(unsigned kind)
{
    if (kind == AppFolder::root)
        return getAppDataRoot();

    if (kind == AppFolder::projects)
    {
        const juce::String maker(appconstants::makerName);
        // With an empty maker name the fallback folder name steps in here, whereas
        // getAppDataSubPath leaves out its OEM part.
        return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
            .getChildFile(maker.isNotEmpty() ? maker : juce::String(appconstants::makerFolderName))
            .getChildFile("Projects");
    }

    const auto name = folderNameOfKind(kind);
    // An unknown number such as 9 has no name and yields the empty file, which getAppFolder
    // returns without creating anything.
    return name.isEmpty() ? juce::File() : getAppDataRoot().getChildFile(name);
}
} // namespace

juce::String getAppDataSubPath()
{
    juce::String path(appconstants::appSupportSubPath);
    const juce::String maker(appconstants::makerName);
    if (maker.isNotEmpty())
        path << "/OEM/" << maker;
    return path;
}

juce::File getAppDataRoot()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile(getAppDataSubPath());
}

juce::File getAppFolder(unsigned kind)
{
    const auto folder = folderOfKind(kind);

    if (folder != juce::File() && !folder.exists())
        folder.createDirectory(); // a failure is the caller's to meet when it writes

    return folder;
}
