/*
 * Routes events to handlers by transport and by the 32-bit id that opens each event record.
 * Constructing a handler base enters it in its transport's slot and destroying it takes it out,
 * while dispatchEvent looks up the id and calls the handlers synchronously on the caller's thread.
 * Each slot has its own lock, held for the whole dispatch, so handlers of one transport never run
 * on two threads at once, while different transports don't block each other here. A separate table
 * maps ids back to type names.
 */
#include "audio/events/EventBus.h"

#include <pthread.h>

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ovrin
{
namespace
{
/** A recursive mutex with the priority-inheritance protocol, so that a real-time thread waiting for
    a transport lifts the thread that holds it. */
class PriorityInheritingMutex
{
public:
    // Recursive, because a handler runs with its slot locked and may itself dispatch, register or
    // unregister on the same transport; a plain mutex would deadlock there.
    PriorityInheritingMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~PriorityInheritingMutex() { pthread_mutex_destroy(&mutex); }

    void lock() { pthread_mutex_lock(&mutex); }
    void unlock() { pthread_mutex_unlock(&mutex); }

    PriorityInheritingMutex(const PriorityInheritingMutex&) = delete;
    PriorityInheritingMutex& operator=(const PriorityInheritingMutex&) = delete;

private:
    pthread_mutex_t mutex;
};

struct TransportSlot
{
    PriorityInheritingMutex mutex;
    std::map<std::uint32_t, std::vector<CEventHandlerBase*>> handlers;
};

/** The registry: one slot per transport. Created on first use; handlers created after it (the
    static ones of the capture manager) are destroyed before it at exit. */
std::array<TransportSlot, transport::kNumTransports>& transportRegistry()
{
    static std::array<TransportSlot, transport::kNumTransports> registry;
    return registry;
}

struct TypeNames
{
    std::mutex mutex;
    std::map<std::uint32_t, std::string> names;
};

// Built on first call, so ids can be registered from static initialisers in other translation
// units whatever their order.
TypeNames& typeNames()
{
    static TypeNames instance;
    return instance;
}

// Guards each index into the registry. A handler made with kUnregistered therefore exists without
// being in a slot.
bool isRegisteredTransport(transport::ETransport t)
{
    return t >= 0 && t < transport::kNumTransports && t != transport::kUnregistered;
}
} // namespace

std::uint32_t registerEventType(const char* typeName)
{
    // Multiplies, then xors, modulo 2^32. For "AB", h becomes 0x41, then 0x41 * 0x811C9DC5 wraps
    // to 0xC8440F05, and xor 0x42 gives 0xC8440F47. The signed char cast extends bytes from 0x80
    // up (0xE9 becomes 0xFFFFFFE9), so ids don't depend on whether plain char is signed.
    std::uint32_t h = 0;
    for (const char* p = typeName; *p != '\0'; ++p)
        h = (h * 0x811C9DC5u) ^
            static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));

    auto& registry = typeNames();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    // emplace keeps the first name if the id is already present.
    registry.names.emplace(h, typeName);
    return h;
}

const char* registeredEventTypeName(std::uint32_t eventId)
{
    auto& registry = typeNames();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.names.find(eventId);
    // The pointer stays valid after the lock is released, because entries are neither erased nor
    // changed and map nodes don't move.
    return found == registry.names.end() ? nullptr : found->second.c_str();
}

CEventHandlerBase::CEventHandlerBase(std::uint32_t id, transport::ETransport t) : eventId(id), transport(t)
{
    if (!isRegisteredTransport(t))
        return;
    auto& slot = transportRegistry()[static_cast<std::size_t>(t)];
    const std::lock_guard<PriorityInheritingMutex> lock(slot.mutex);
    slot.handlers[eventId].push_back(this);
}

CEventHandlerBase::~CEventHandlerBase()
{
    if (isRegisteredTransport(transport))
        unregisterEventHandler(transport, this);
}

// Unregistering twice is harmless: the second call finds nothing, so a handler removed early can
// still run its destructor. The handler must be alive, since its eventId is read here.
void unregisterEventHandler(transport::ETransport t, CEventHandlerBase* handler)
{
    if (!isRegisteredTransport(t) || handler == nullptr)
        return;
    auto& slot = transportRegistry()[static_cast<std::size_t>(t)];
    const std::lock_guard<PriorityInheritingMutex> lock(slot.mutex);
    const auto entry = slot.handlers.find(handler->eventId);
    if (entry == slot.handlers.end())
        return;
    auto& list = entry->second;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == handler)
        {
            list.erase(it);
            break;
        }
    // Dropping empty lists keeps an id in the map only while it has handlers.
    if (list.empty())
        slot.handlers.erase(entry);
}

void dispatchEvent(const void* event, transport::ETransport t)
{
    if (event == nullptr || !isRegisteredTransport(t))
        return;
    // Every event record must begin with its 32-bit id.
    const std::uint32_t id = *static_cast<const std::uint32_t*>(event);
    auto& slot = transportRegistry()[static_cast<std::size_t>(t)];
    const std::lock_guard<PriorityInheritingMutex> lock(slot.mutex);
    const auto entry = slot.handlers.find(id);
    if (entry == slot.handlers.end())
        return;

    // Handlers may register or unregister during the calls: iterate over a copy. A few handlers
    // per type is the rule, and they fit on the stack, so a real-time dispatch allocates nothing.
    const auto& list = entry->second;
    constexpr std::size_t inlineCapacity = 8;
    if (list.size() <= inlineCapacity)
    {
        std::array<CEventHandlerBase*, inlineCapacity> copy{};
        // Taken before the calls, since a handler that unregisters can shrink or free the list.
        // One that registers during the loop first sees the next event.
        const std::size_t count = list.size();
        std::copy(list.begin(), list.end(), copy.begin());
        for (std::size_t i = 0; i < count; ++i)
            copy[i]->handleEvent(event);
        return;
    }
    // From nine handlers on, the copy allocates on the heap.
    const std::vector<CEventHandlerBase*> copy(list);
    for (auto* handler : copy)
        handler->handleEvent(event);
}

int numRegisteredHandlers(std::uint32_t eventId, transport::ETransport t)
{
    if (!isRegisteredTransport(t))
        return 0;
    auto& slot = transportRegistry()[static_cast<std::size_t>(t)];
    const std::lock_guard<PriorityInheritingMutex> lock(slot.mutex);
    const auto entry = slot.handlers.find(eventId);
    return entry == slot.handlers.end() ? 0 : static_cast<int>(entry->second.size());
}

} // namespace ovrin
