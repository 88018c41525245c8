/*
 * Supplies ready-made scripts for a plug-in with two devices. typicalDeviceScript() fills in a
 * complete device; typicalPluginScript() uses it twice and strips the second one of input
 * channels, filter slots and serial number, so that both rich and sparse answers occur.
 */
#include <velumo_io/testing/FakeScripts.h>

namespace velumo_io::testing
{

FakeDeviceScript typicalDeviceScript()
{
    FakeDeviceScript script;
    script.name = "Fake processor";
    script.capabilities = Capability_kCapture | Capability_kMasterVolume | Capability_kFilterSlots;
    script.inputChannelNames = {"Mic in"};
    script.outputChannelNames = {"Front left#IDX0a", "Front right#IDX0B", "Centre#GRP1",
                                 "Tiefton\xc3\xa4nderung#SUB", "H\xc3\xb6he \xe2\x9c\x93#NOEQ"};
    script.sampleRates = {44100, 48000, 96000};
    script.defaultSamplerate = 48000;
    // Silence takes the value of the rate and the noise Length twice that: at 48000 the texts hold
    // Silence=48000 and Length=96000.
    for (const unsigned int rate : script.sampleRates)
    {
        script.stimulusTexts[Device::kSineLogSweep][rate] =
            "StartFreq=20;EndFreq=20000;Length=262144;Silence=" + std::to_string(rate) +
            ";Periods=1;FadeOutTailHz=1000";
        script.stimulusTexts[Device::kNoise][rate] = "Length=" + std::to_string(rate * 2);
    }
    script.playableStimuli = {Device::kSineLogSweep, Device::kNoise};
    script.stimulusLatencyMs = 12.5;
    // There is no entry for 44100, so one enumerated rate has no topology text.
    script.topologies["FIIR"][48000] = "NbrOfFIRTaps=1000;NbrOfIIRSections=30";
    script.topologies["FIIR"][96000] = "NbrOfFIRTaps=2000;NbrOfIIRSections=30";
    script.numberOfSlots = 2;
    script.filterSets = {
        {{"Living room", "FIIR", {{"Front left", "FIIR 1000", 0}, {"Front right", "FIIR 1000", 1}}}}};
    script.serialNumber = "SN-0042";
    return script;
}

FakePluginScript typicalPluginScript()
{
    FakePluginScript script;
    FakeDeviceScript first = typicalDeviceScript();
    FakeDeviceScript second = typicalDeviceScript();
    // Two bars make three name parts, as many as the DeviceNamesAndCapabilities test lets through.
    second.name = "Halvex|Unit|Room 1";
    second.capabilities = Capability_kHostStimulus | Capability_kMasterVolume;
    second.inputChannelNames.clear();
    second.hasOutputChannelNames = false;
    second.numberOfSlots = 0;
    second.filterSets.clear();
    second.serialNumber.reset();
    second.lastError = "Unit restarted";
    script.devices = {first, second};
    return script;
}

} // namespace velumo_io::testing
