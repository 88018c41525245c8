#pragma once

#include "DeviceFactories.h"
#include "DeviceSearch.h"
#include "DeviceSession.h"
#include "PluginSettings.h"

#include <velumo_io/Plugin.h>

#include <memory>
#include <vector>

namespace ovrinio
{

/** The plug-in object of the library: finds network sound processors, given by address in the
    settings ("Device") or by an SSDP search, and owns one session per device made. No operation
    lets an exception escape. Called from one host thread at a time. */
class PluginImpl final : public velumo_io::Plugin
{
public:
    /** The library's product texts. */
    static constexpr const char* kManufacturer = "Ovrin";
    static constexpr const char* kVersion = "2.0.0";
    static constexpr const char* kDate = "2017-02-20";

    PluginImpl(std::unique_ptr<PluginSettings> settings,
               DeviceFactories factories = DeviceFactories::standard(), DeviceSearch search = &searchBySsdp);
    /** Destroys the devices from the last to the first, then the settings. */
    ~PluginImpl() override;

    const char* type() const override;
    const char* manufacturer() const override;
    const char* version() const override;
    const char* date() const override;

    /** Forgets the devices of the last scan, then makes the configured device or the devices an
        SSDP search finds. True when at least one device was made. Blocks for the search time. */
    bool scanForDevices() override;
    bool enumDevices(unsigned int index, velumo_io::Device** device) const override;

    const PluginSettings& settings() const { return *settings_; }

private:
    void destroyDevices();
    std::vector<UPnPDevice> findDevices() const;
    void makeDevice(const UPnPDevice& record);

    std::unique_ptr<PluginSettings> settings_;
    DeviceFactories factories_;
    DeviceSearch search_;
    std::vector<std::unique_ptr<DeviceSession>> devices_;
};

} // namespace ovrinio
