/*
 * Puts a plain C interface over the C++ device session. A process-wide map owns the sessions, and
 * a handle is the address of its map entry's object, used as a key for lookup. Devices found by a
 * session go through the registered lambda to deliver, which lends them to the C callback as plain
 * pointers. One mutex serialises creating, searching and destroying.
 */
#include "upnp_session.h"

#include "OvrinIOSession.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
/** What a flat handle points to: the device session and the registration of the plain callback. */
struct c_session
{
    std::unique_ptr<upnp::OvrinIOSession> session;
    // Declared after the session so that it is also destroyed before it when an entry goes away
    // without upnp_destroy_session.
    std::shared_ptr<upnp::OvrinIOSession::Token> token;
};

std::mutex m;
// Handles are looked up here before use and not dereferenced directly, so an unknown one is simply
// not found.
std::map<upnp_session, std::unique_ptr<c_session>> sessions;

void deliver(const upnp::Device& device, upnp_device_callback callback, void* user)
{
    // The records point into the device's own strings and icon bytes; nothing but the pointers is
    // copied. They therefore hold only until the callback returns.
    std::vector<upnp_icon> icons;
    icons.reserve(device.icons.size());
    for (const auto& icon : device.icons)
        icons.push_back({icon.mimetype.c_str(), icon.width, icon.height, icon.data.data(),
                         static_cast<std::int32_t>(icon.data.size())});
    const upnp_ovrinio_device record{device.manufacturer.c_str(),
                                     device.friendlyName.c_str(),
                                     device.model.c_str(),
                                     device.host.c_str(),
                                     device.usn.c_str(),
                                     device.port,
                                     device.version,
                                     icons.empty() ? nullptr : icons.data(),
                                     icons.size()};
    callback(&record, user);
}
} // namespace

extern "C" upnp_session upnp_create_session(upnp_device_callback callback, void* user)
{
    try
    {
        if (callback == nullptr)
            return nullptr;
        const std::lock_guard lock(m);
        auto owned = std::make_unique<c_session>();
        owned->session = upnp::create_ovrinio_session();
        owned->token = owned->session->register_callback([callback, user](const upnp::Device& device)
                                                         { deliver(device, callback, user); });
        // Taken before the move, which leaves owned empty. The object itself stays where it is, so
        // the address remains valid as the key.
        const auto handle = reinterpret_cast<upnp_session>(owned.get());
        sessions.emplace(handle, std::move(owned));
        return handle;
    }
    catch (...)
    {
        return nullptr;
    }
}

extern "C" void upnp_search(upnp_session session, const char* searchTarget)
{
    try
    {
        if (session == nullptr || searchTarget == nullptr)
            return;
        // Held during the search as well, so the session cannot be destroyed while it is in use.
        const std::lock_guard lock(m);
        const auto found = sessions.find(session);
        if (found != sessions.end())
            upnp::search(*found->second->session, searchTarget, {});
    }
    catch (...)
    {
    }
}

extern "C" void upnp_destroy_session(upnp_session session)
{
    try
    {
        const std::lock_guard lock(m);
        const auto found = sessions.find(session);
        if (found == sessions.end())
            return;
        // The registration ends before the session it belongs to is destroyed, and the entry is
        // erased last.
        found->second->token.reset();
        found->second->session.reset();
        sessions.erase(found);
    }
    catch (...)
    {
    }
}
