#pragma once

#include <velumo_io/Plugin.h>

#include <memory>
#include <vector>

namespace ovrinio
{

/** The plug-in objects the library has handed out and not yet taken back. Process-wide, made on
    first use; whatever is still in it when the library unloads is destroyed then. The host calls
    the entry points from one thread at a time, so the list takes no lock. */
class InstanceHandler
{
public:
    static InstanceHandler& get();
    ~InstanceHandler();

    /** Takes ownership; returns the object. */
    velumo_io::Plugin* add(std::unique_ptr<velumo_io::Plugin> plugin);
    /** Destroys the object when it is in the list; false when it is not. */
    bool release(velumo_io::Plugin* plugin);
    /** Destroys every object, from the last to the first. Safe after the list itself is gone. */
    static void destroyAll();

private:
    InstanceHandler() = default;
    std::vector<std::unique_ptr<velumo_io::Plugin>> plugins;
};

} // namespace ovrinio
