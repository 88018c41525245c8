#pragma once

#include "utils/features/FeatureKeys.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** The process-wide table of built-in configuration values of this build (logo, titles, page
    names, rates, interface flags). Built on first use and never changed afterwards, so reads are
    safe from any thread. Deleted at shutdown with the other DeletedAtShutdown objects. */
class FeatureHolder : public juce::DeletedAtShutdown
{
public:
    ~FeatureHolder() override;

    /** The value stored under key, or defaultValue when the table has no such key.
        Readers pass the keys of featurekey and an empty default. */
    static juce::var get(const juce::Identifier& key, const juce::var& defaultValue = {});

private:
    FeatureHolder();
    static FeatureHolder& getInstance();

    juce::ValueTree table;
};
