#pragma once

// What the export page's tests share: a project with designed filters, filter-slot devices made
// from scripts and listed in the device registry, and the job pool's clean-up.

#include "audio/AudioManager.h"
#include "dsp/jobs/DspJobManager.h"
#include "model/OvrinFileManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "view/components/export/ExportResultRelay.h"

#include <velumo_io/testing/FakeDevice.h>

#include <memory>
#include <string>
#include <vector>

namespace exporttest
{
using velumo_io::testing::CallLog;
using velumo_io::testing::FakeDevice;
using velumo_io::testing::FakeDeviceScript;
using velumo_io::testing::FakeFilterSetScript;

/** A set named name with one filter ("f<channel>") per channel index. */
inline FakeFilterSetScript setOnChannels(std::string name, std::vector<unsigned int> channels)
{
    FakeFilterSetScript set{std::move(name), "FIIR", {}};
    for (const auto channel : channels)
        set.filters.push_back(
            {juce::String("f" + juce::String(channel)).toStdString(), "Correction", channel});
    return set;
}

/** A filter-slot device with a volume control, outputs named "Out 1".. and slots empty slots. */
inline FakeDeviceScript slotDevice(unsigned int outputs, unsigned int slots)
{
    FakeDeviceScript script;
    script.capabilities = velumo_io::Capability_kFilterSlots | velumo_io::Capability_kMasterVolume;
    script.outputChannelNames.clear();
    for (unsigned int i = 0; i < outputs; ++i)
        script.outputChannelNames.push_back(("Out " + juce::String(i + 1)).toStdString());
    script.numberOfSlots = slots;
    script.filterSets.assign(slots, {});
    script.loadedFilterSet = setOnChannels("Living room", {0, 1});
    return script;
}

/** Makes a project of channels channels, each with a short designed filter at 48 kHz (up to date),
    current. */
inline void installProject(const juce::String& title, std::uint32_t channels,
                           const std::vector<float>& taps = {0.25f, 1.0f, -0.5f})
{
    ovrin::OvrinDocument::Ptr document(new ovrin::OvrinDocument());
    document->title = title;
    document->channels = (int)channels;
    document->filterSampleRates = std::vector<uint32_t>{48000};
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        document->setChannelMapping(c, c, "Ch " + juce::String(c));
        auto* fiir = fiirCreate();
        fiirSetFIR(fiir, taps.data(), static_cast<unsigned int>(taps.size()));
        document->getChannelFilters(c).setMixedPhaseFIIR(48000, fiir);
        document->getChannelFilters(c).valid = true;
    }
    ovrin::OvrinFileManager::getInstance()->setDocument(document);
}

/** Fake devices listed in the registry, the first one current. */
class Devices
{
public:
    /** Adds a device made from script, listed under name (type "Fake"); returns its fake. */
    FakeDevice& add(const FakeDeviceScript& script, const juce::String& name, const juce::String& detail = {})
    {
        fakes.push_back(std::make_unique<FakeDevice>(script, log));
        AudioManager::SDeviceEntry entry;
        entry.type = "Fake";
        entry.name = name;
        entry.detail = detail;
        entry.device = fakes.back().get();
        entry.device2 = fakes.back().get();
        entries.push_back(entry);
        AudioManager::getInstance()->setDevices(entries);
        AudioManager::getInstance()->setCurrentDevice(0);
        return *fakes.back();
    }

    /** The registry's entry of device i. */
    AudioManager::SDeviceEntry entry(unsigned int i) const
    {
        return AudioManager::getInstance()->getDevice(i);
    }

    /** As a rescan that found none of them: the registry lists nothing; the fakes stay alive. */
    void dropFromRegistry()
    {
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setDevices({});
    }

    ~Devices()
    {
        // Results of jobs still in flight arrive before the devices go.
        testsupport::runMessageLoopUntil(
            [] {
                return DspJobManager::getInstance()->getBusyCount() == 0 &&
                       ExportResultRelay::getNumWaiting() == 0;
            });
        dropFromRegistry();
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::vector<std::unique_ptr<FakeDevice>> fakes;
    std::vector<AudioManager::SDeviceEntry> entries;
};

/** Number of sets the fake holds in slot. */
inline unsigned int setsInSlot(const FakeDevice& device, unsigned int slot)
{
    unsigned int count = 0;
    velumo_io::FilterSet* set = nullptr;
    while (device.enumFilterSets(slot, count, &set))
        ++count;
    return count;
}
} // namespace exporttest
