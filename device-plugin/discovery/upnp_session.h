#pragma once

// The flat discovery interface: plain functions over an opaque session handle. Every function
// catches every exception and turns it into its failure result.

#include <cstdint>

extern "C"
{
    /** One icon of a device, valid during the callback only. */
    struct upnp_icon
    {
        const char* mimetype;
        std::int32_t width;
        std::int32_t height;
        const void* data;
        std::int32_t size;
    };

    /** One device, valid during the callback only. */
    struct upnp_ovrinio_device
    {
        const char* manufacturer;
        const char* friendly_name;
        const char* model;
        const char* host;
        const char* usn;
        std::uint16_t port;
        std::uint32_t version;
        const upnp_icon* icons;
        std::uint64_t icon_count;
    };

    typedef void (*upnp_device_callback)(const upnp_ovrinio_device* device, void* user);
    typedef struct upnp_session_handle* upnp_session;

    /** A listening session that calls `callback` with `user` for every device found, on its
        worker thread; null when the session cannot be made (for example port 1900 cannot be
        opened). */
    upnp_session upnp_create_session(upnp_device_callback callback, void* user);

    /** Sends one search for the target (NUL-terminated); does nothing for an unknown handle. */
    void upnp_search(upnp_session session, const char* searchTarget);

    /** Stops and destroys the session, ending its fetches in flight; no callback comes afterwards. */
    void upnp_destroy_session(upnp_session session);
}
