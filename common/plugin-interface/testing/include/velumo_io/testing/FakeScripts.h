#pragma once

#include <velumo_io/Device.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velumo_io::testing
{

/** A filter inside a scripted filter set. */
struct FakeFilterScript
{
    std::string name;
    std::string description;
    unsigned int channel = 0;
};

/** A filter set held in a slot of a fake device. */
struct FakeFilterSetScript
{
    std::string name;
    std::string description;
    std::vector<FakeFilterScript> filters;
};

/** Everything a FakeDevice answers. Plain value: copy a script, change it, hand it to the fake. */
struct FakeDeviceScript
{
    std::string name = "Fake device";
    unsigned int capabilities = Capability_kHostStimulus | Capability_kMasterVolume;

    std::vector<std::string> inputChannelNames;
    /** The output channels; their count is maxNoOfOutputChannels. Names may carry markers. */
    std::vector<std::string> outputChannelNames = {"Left", "Right"};
    /** False: getOutputChannelName answers Result_kNotImplemented for channels in range. */
    bool hasOutputChannelNames = true;

    /** Enumerated in this order; keep it ascending unless a test wants a faulty device. */
    std::vector<unsigned int> sampleRates = {44100, 48000, 96000};
    unsigned int defaultSamplerate = 48000;

    /** Stimulus parameter texts by kind and rate (queryStimulus). A kind that is missing answers
        Result_kNotImplemented; a known kind without the rate Result_kSamplerateNotSupported. */
    std::map<Device::EStimulus, std::map<unsigned int, std::string>> stimulusTexts;
    /** Kinds that playStimulus(kind, ...) accepts. */
    std::set<Device::EStimulus> playableStimuli;
    double stimulusLatencyMs = 0.0;

    /** Topology texts by exact topology name and rate (getTopologyInformation). */
    std::map<std::string, std::map<unsigned int, std::string>> topologies;

    unsigned int numberOfSlots = 0;
    unsigned int activeSlot = 0;
    /** The filter sets of each slot (index = slot); missing slots hold no set. */
    std::vector<std::vector<FakeFilterSetScript>> filterSets;
    /** Name and description a set loaded with loadFilterSetFromXML gets. */
    FakeFilterSetScript loadedFilterSet = {"Loaded filter set", "FIIR", {}};

    bool filteringEnabled = true;
    float masterVolume = 0.5f;
    std::string masterVolumeText = "-20.0 dB";
    float maxAttenuation = 40.0f;

    /** The last-error text; nothing: getLastErrorMessage answers Result_kNoErrors. */
    std::optional<std::string> lastError;
    /** False: getLastErrorMessage answers Result_kNotImplemented. */
    bool keepsErrorText = true;
    /** True: reading the last-error text hands it over, as the plug-in library's network devices do:
        it is cleared once a buffer took it whole. */
    bool clearErrorOnRead = false;

    /** Nothing: getSerialNumber answers Result_kFailed. */
    std::optional<std::string> serialNumber;
    bool connected = true;

    /** Scripted answers per operation name ("start", "queryStimulus", "stop", ...): an operation
        listed here does nothing but return this code (bool operations return code == Result_kOk). */
    std::map<std::string, EResult> scriptedResults;
    /** Operations that throw std::runtime_error, for host code that must survive a faulty plug-in. */
    std::set<std::string> throwingOperations;
    /** True: they throw an object that is not a std::exception (a plug-in may throw anything). */
    bool throwsNonStandardObjects = false;
    /** Non-empty: the text of what they throw, instead of "FakeDevice: scripted failure in <operation>". */
    std::string thrownText;
};

/** Everything a FakePlugin answers. */
struct FakePluginScript
{
    std::string type = "Fake";
    std::string manufacturer = "Velumo Test Devices";
    std::string version = "1.0.0";
    std::string date = "2026-12-16";
    /** The devices each scanForDevices makes, in enumeration order. */
    std::vector<FakeDeviceScript> devices;
    /** Operations of the plug-in that throw std::runtime_error. */
    std::set<std::string> throwingOperations;
};

/** A capturing filter-slot device with named channels (markers and non-ASCII letters included),
    three rates, sweep and noise parameters, a "FIIR" topology at 48000 and 96000 Hz only, two slots
    with one set, a serial number and no error. */
FakeDeviceScript typicalDeviceScript();

/** A plug-in with two typical devices: one plain name, one in three parts. */
FakePluginScript typicalPluginScript();

} // namespace velumo_io::testing
