#pragma once

#include <juce_core/juce_core.h>

/** The technical data the feedback form carries. */
struct FeedbackData
{
    juce::String softwareVersion;
    juce::String selectedOutputDevice; ///< "N/A" when there is none
    juce::StringArray presentOutputDevices;
    juce::String selectedInputDevice;
    juce::String operatingSystem;
    int cpuSpeedMHz = 0;
    juce::String cpuVendor;
    int memoryMB = 0;
    juce::SystemStats::OperatingSystemType osType = juce::SystemStats::UnknownOS;
};

/** The data of this machine and of the audio devices. Message thread. */
FeedbackData gatherFeedbackData();

/** The "Details" text of the form. */
juce::String feedbackDetails(const FeedbackData& data);

/** The help desk's feedback request form (XHTML, UTF-8), filled with data; every value is escaped.
    helpDeskBase and makerSite are https addresses ending in "/". */
juce::String buildFeedbackPage(const FeedbackData& data, const juce::String& helpDeskBase,
                               const juce::String& makerSite);

/** Escapes text for an HTML element or a quoted attribute. */
juce::String escapeHtml(const juce::String& text);

/** The help desk and the maker's web site (https only). */
inline constexpr const char* helpDeskAddress = "https://helpdesk.ovrin.example/";
inline constexpr const char* makerSiteAddress = "https://www.ovrin.example/";
