#pragma once

namespace velumo_io
{

class Device;

/** The interface version this build serves and asks for first. */
inline constexpr unsigned long kCurrentInterfaceVersion = 5;

/** A device plug-in: finds devices and hands them out. Library plug-ins are created and destroyed by
    their library's entry points; built-in plug-ins are created and deleted by the host. The order
    of the virtual operations is part of the binary interface. */
class Plugin
{
public:
    /** Deletes built-in plug-ins; library plug-ins go through ReleaseVersionedPluginObject. */
    virtual ~Plugin() = default;

    /** Short name of the plug-in kind; the plug-in type of devices with a plain name. The texts of
        type, manufacturer, version and date stay valid while the plug-in exists. */
    virtual const char* type() const = 0;
    virtual const char* manufacturer() const = 0;
    virtual const char* version() const = 0;
    virtual const char* date() const = 0;

    /** Finds the devices the plug-in serves; destroys those of a previous scan first. May block for
        seconds. Runs on the host's rescan worker thread. */
    virtual bool scanForDevices() = 0;

    /** Stores the index-th device found and returns true; false beyond the last one, `device`
        untouched. A version 5 plug-in hands out Device2 objects. */
    virtual bool enumDevices(unsigned int index, Device** device) const = 0;
};

} // namespace velumo_io
