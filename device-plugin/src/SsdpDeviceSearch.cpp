#include "DeviceSearch.h"

#include "log/PluginLog.h"
#include "upnp_session.h"

#include <log4cplus/loggingmacros.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace ovrinio
{
namespace
{
constexpr auto kSearchInterval = std::chrono::seconds(3);

/** Lets the flat session interface deliver devices to a function object. */
class session_callback
{
public:
    using Function =
        std::function<void(const std::string& usn, std::uint32_t version, const std::string& name,
                           const std::string& host, std::uint16_t port)>;

    explicit session_callback(Function f) : function(std::move(f)) {}

    /** The plain callback; `user` is the adapter. Runs on the session's worker thread. */
    static void deliver(const upnp_ovrinio_device* device, void* user)
    {
        auto& self = *static_cast<session_callback*>(user);
        self.function(device->usn, device->version, device->friendly_name, device->host, device->port);
    }

private:
    Function function;
};
} // namespace

SearchResults searchBySsdp(const std::string& target, std::chrono::milliseconds timeout)
{
    SearchResults results;
    if (timeout.count() <= 0)
        return results;
    session_callback adapter(
        [&results](const std::string& usn, std::uint32_t version, const std::string& name,
                   const std::string& host, std::uint16_t port) {
            results.emplace(usn, UPnPDevice{version, host, port, name});
        });

    upnp_session session = upnp_create_session(&session_callback::deliver, &adapter);
    if (session == nullptr)
    {
        LOG4CPLUS_WARN(pluginLogger(), "upnp init error");
        return results;
    }
    {
        // The session delivers into `results` until it is destroyed at the end of this block,
        // whatever ends the search; only then is the map read.
        const std::unique_ptr<upnp_session_handle, void (*)(upnp_session)> owned(session,
                                                                                 &upnp_destroy_session);
        try
        {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            while (std::chrono::steady_clock::now() < deadline)
            {
                upnp_search(session, target.c_str());
                std::this_thread::sleep_until(
                    std::min(deadline, std::chrono::steady_clock::now() + kSearchInterval));
            }
        }
        catch (const std::exception& e)
        {
            LOG4CPLUS_WARN(pluginLogger(), "UPnP search abandoned: " << e.what());
        }
    }
    return results;
}

} // namespace ovrinio
