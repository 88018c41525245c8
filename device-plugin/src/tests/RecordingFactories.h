#pragma once

// Device factory and search stand-ins that record how the plug-in object calls them.

#include "DeviceFactories.h"
#include "DeviceSearch.h"
#include "PluginSettings.h"

#include <velumo_io/testing/FakeDevice.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrinio::testing
{

struct FactoryRecord
{
    /** "v1 host:port name", "v2 host:port", "search target timeout", "destroy host:port" in call order. */
    std::vector<std::string> calls;
    /** Hosts whose factory throws. */
    std::vector<std::string> throwingHosts;
    /** Hosts whose factory makes no device. */
    std::vector<std::string> unreachableHosts;
    SearchResults searchResults;
};

/** A session owning a fake device; its destruction is recorded and reads the settings, so a
    session that outlives the settings shows up under the address sanitizer. */
class RecordingSession final : public DeviceSession
{
public:
    RecordingSession(std::shared_ptr<FactoryRecord> record_, std::string address_,
                     const PluginSettings& settings_)
        : record(std::move(record_)), address(std::move(address_)), settings(settings_),
          fakeDevice(std::make_unique<velumo_io::testing::FakeDevice>(
              deviceScript(address), std::make_shared<velumo_io::testing::CallLog>()))
    {
    }
    ~RecordingSession() override
    {
        (void)settings.containsKey("Device"); // the settings must still exist
        record->calls.push_back("destroy " + address);
    }
    velumo_io::Device2* device() const override { return fakeDevice.get(); }

private:
    static velumo_io::testing::FakeDeviceScript deviceScript(const std::string& address)
    {
        auto script = velumo_io::testing::typicalDeviceScript();
        script.name = "Halvex|HX-400|" + address;
        return script;
    }

    std::shared_ptr<FactoryRecord> record;
    std::string address;
    const PluginSettings& settings;
    std::unique_ptr<velumo_io::testing::FakeDevice> fakeDevice;
};

inline std::unique_ptr<DeviceSession> makeRecorded(const std::shared_ptr<FactoryRecord>& record,
                                                   const std::string& host, unsigned int port,
                                                   const PluginSettings& settings)
{
    for (const auto& h : record->throwingHosts)
        if (h == host)
            throw std::runtime_error("Connect Failed (14)");
    for (const auto& h : record->unreachableHosts)
        if (h == host)
            return nullptr;
    return std::make_unique<RecordingSession>(record, host + ":" + std::to_string(port), settings);
}

inline DeviceFactories recordingFactories(const std::shared_ptr<FactoryRecord>& record)
{
    DeviceFactories factories;
    factories.firstGeneration = [record](const std::string& host, unsigned int port, const std::string& name,
                                         const PluginSettings& settings)
    {
        record->calls.push_back("v1 " + host + ":" + std::to_string(port) + " " + name);
        return makeRecorded(record, host, port, settings);
    };
    factories.secondGeneration =
        [record](const std::string& host, unsigned int port, const PluginSettings& settings)
    {
        record->calls.push_back("v2 " + host + ":" + std::to_string(port));
        return makeRecorded(record, host, port, settings);
    };
    return factories;
}

inline DeviceSearch recordingSearch(const std::shared_ptr<FactoryRecord>& record)
{
    return [record](const std::string& target, std::chrono::milliseconds timeout)
    {
        record->calls.push_back("search " + target + " " + std::to_string(timeout.count()));
        return record->searchResults;
    };
}

} // namespace ovrinio::testing
