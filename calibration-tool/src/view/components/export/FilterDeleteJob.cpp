/*
 * Discards one filter set from a device slot on a worker thread and reports how it went. The set's
 * pointer comes from an earlier listing, so run() lists the slot again and goes on only if the
 * pointer is still there. Success, refusal, a vanished set and an exception end in the same kind
 * of message, told apart by its flag and two texts.
 */
#include "view/components/export/FilterDeleteJob.h"

#include "dsp/jobs/DspJobManager.h"
#include "utils/logging/PeerText.h"
#include "utils/plugins/DeviceLastError.h"
#include "utils/tasks/ScopedTask.h"
#include "utils/tasks/TaskManager.h"

#include <velumo_io/FilterSet.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace
{
// A slot listing is read up to this many sets, whatever the device reports.
constexpr unsigned int mostSetsPerSlot = 4096;
} // namespace

FilterDeleteJob::FilterDeleteJob(juce::MessageListener* resultReceiver, velumo_io::FilterSet* set,
                                 juce::String name, const AudioManager::SDeviceEntry& deviceEntry,
                                 int fromSlot)
    : DspJobBase(noDspJobGroup, "FilterDeleteJob"), receiver(resultReceiver), filterSet(set),
      setName(std::move(name)), device(deviceEntry), slot(fromSlot)
{
}

bool FilterDeleteJob::isStillListed(const velumo_io::Device& target) const
{
    // Addresses are compared without being dereferenced, so a stale pointer does no harm here. The
    // first index the device rejects ends the listing.
    for (unsigned int index = 0; index < mostSetsPerSlot; ++index)
    {
        velumo_io::FilterSet* listed = nullptr;
        if (!target.enumFilterSets(static_cast<unsigned int>(slot), index, &listed))
            return false;
        if (listed == filterSet)
            return true;
    }
    return false;
}

ovrintoolbox::ERR_CODE FilterDeleteJob::run()
{
    bool removed = false;
    juce::String exceptionText, deviceError;
    try
    {
        const ScopedTask task(TaskManager::getInstance()->addTask(
            "Deleting filter set '" + setName + "' from device...", true));
        auto* target = device.device;
        if (target != nullptr && filterSet != nullptr && slot >= 0 && isStillListed(*target))
        {
            removed = target->discardFilterSet(filterSet);
            // Read at once, before another call can replace the device's last error.
            if (!removed)
                deviceError = quotePeerText(readDeviceLastError(*target).trim());
        }
        else
            LOG4CPLUS_WARN(log4cplus::Logger::getRoot(),
                           "The filter set to discard is no longer listed in slot " << slot);
    }
    catch (const std::exception& e)
    {
        removed = false;
        exceptionText = quotePeerText(e.what());
        // A non-empty text is what marks an exception for the receiver, so an empty what() must be
        // replaced.
        if (exceptionText.isEmpty())
            exceptionText = "unknown error";
    }
    catch (...)
    {
        removed = false;
        exceptionText = "unknown error";
    }
    if (receiver != nullptr)
        receiver->postMessage(new FilterDeleteMessage(removed, exceptionText, slot, deviceError));
    return ovrintoolbox::OK;
}
