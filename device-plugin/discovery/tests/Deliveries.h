#pragma once

// The devices a discovery session delivers to a test, with waits for them.

#include "DeviceDescription.h"

#include <velumo_test/TimeLimit.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/** Devices delivered by a session, in order of delivery. Any thread. */
class Deliveries
{
public:
    void add(const upnp::Device& device)
    {
        {
            const std::lock_guard lock(mutex);
            devices.push_back(device);
        }
        changed.notify_all();
    }
    /** Waits until `count` devices came; false after `timeout` (scaled to the build and machine). */
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, velumo_test::scaledLimit(timeout),
                                [&] { return devices.size() >= count; });
    }
    /** Waits until the device with `usn` came; false after `timeout` (scaled as above). */
    bool waitFor(const std::string& usn, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, velumo_test::scaledLimit(timeout),
                                [&] { return find(usn) != nullptr; });
    }
    std::vector<upnp::Device> all()
    {
        const std::lock_guard lock(mutex);
        return devices;
    }
    std::optional<upnp::Device> get(const std::string& usn)
    {
        const std::lock_guard lock(mutex);
        const auto* device = find(usn);
        return device != nullptr ? std::optional<upnp::Device>(*device) : std::nullopt;
    }

private:
    const upnp::Device* find(const std::string& usn) const
    {
        for (const auto& device : devices)
            if (device.usn == usn)
                return &device;
        return nullptr;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<upnp::Device> devices;
};
