/*
 * Owns the plug-in objects in a vector: add() appends, release() removes one, and destroyAll() and
 * the destructor empty it from the back. A flag outside the object, set by get() and cleared by
 * the destructor, tells destroyAll() whether the list may be touched.
 */
#include "InstanceHandler.h"

#include <algorithm>

namespace ovrinio
{
namespace
{
// Plain flag, valid during the whole unload: the module destructor may run after the list's own
// destructor.
bool listAlive = false;
} // namespace

InstanceHandler& InstanceHandler::get()
{
    static InstanceHandler instances;
    listAlive = true;
    return instances;
}

InstanceHandler::~InstanceHandler()
{
    while (!plugins.empty())
        plugins.pop_back();
    listAlive = false;
}

velumo_io::Plugin* InstanceHandler::add(std::unique_ptr<velumo_io::Plugin> plugin)
{
    plugins.push_back(std::move(plugin));
    return plugins.back().get();
}

bool InstanceHandler::release(velumo_io::Plugin* plugin)
{
    const auto found = std::find_if(plugins.begin(), plugins.end(),
                                    [plugin](const auto& owned) { return owned.get() == plugin; });
    if (found == plugins.end())
        return false;
    // Ownership leaves the vector and the slot is erased before the object is destroyed, so its
    // destructor runs while the list is already consistent.
    auto owned = std::move(*found);
    plugins.erase(found);
    owned.reset();
    return true;
}

void InstanceHandler::destroyAll()
{
    // Without this test, get() would create a list just to empty it, or return one already
    // destroyed.
    if (!listAlive)
        return;
    auto& list = get().plugins;
    while (!list.empty())
        list.pop_back();
}

} // namespace ovrinio
