#pragma once

#include <velumo_io/Device.h>

namespace ovrinio
{

/** Owner of one device made by a device factory. Destroying the session destroys the device; the
    plug-in object destroys its sessions from the last to the first. */
class DeviceSession
{
public:
    virtual ~DeviceSession() = default;

    /** The device, valid as long as the session lives. */
    virtual velumo_io::Device2* device() const = 0;
};

} // namespace ovrinio
