#include "audio/events/CaptureEvents.h"
#include "audio/events/EventBus.h"
#include "audio/events/StimulusEvents.h"

#include <typeinfo>

namespace
{
/** The id of an event class from its mangled type name ("18CStartCaptureEvent"). */
template <typename T> std::uint32_t idOf()
{
    static const std::uint32_t id = ovrin::registerEventType(typeid(T).name());
    return id;
}
} // namespace

std::uint32_t CStartCaptureEvent::typeId()
{
    return idOf<CStartCaptureEvent>();
}

std::uint32_t CStopCaptureEvent::typeId()
{
    return idOf<CStopCaptureEvent>();
}

std::uint32_t CCaptureSettingsEvent::typeId()
{
    return idOf<CCaptureSettingsEvent>();
}

std::uint32_t CStimulusStartedEvent::typeId()
{
    return idOf<CStimulusStartedEvent>();
}

std::uint32_t CStimulusFinishedEvent::typeId()
{
    return idOf<CStimulusFinishedEvent>();
}

std::uint32_t CStimulusCompletedEvent::typeId()
{
    return idOf<CStimulusCompletedEvent>();
}

namespace
{
// Every id is computed during static initialisation, so a real-time thread that builds an event
// later only reads an initialised constant.
[[maybe_unused]] const bool eventIdsRegistered =
    (CStartCaptureEvent::typeId(), CStopCaptureEvent::typeId(), CCaptureSettingsEvent::typeId(),
     CStimulusStartedEvent::typeId(), CStimulusFinishedEvent::typeId(), CStimulusCompletedEvent::typeId(),
     true);
} // namespace
