/*
 * Fills one property table with fixed settings and hands the values out by key through a static
 * lookup. The first lookup builds the object under a lock and publishes its pointer atomically;
 * later ones take the pointer without locking. After construction the table is only read, so
 * lookups need no lock of their own. Destruction withdraws the pointer.
 */
#include "utils/features/FeatureHolder.h"

#include <atomic>
#include <mutex>

namespace
{
std::atomic<FeatureHolder*> instance{nullptr};
std::mutex creationMutex;
} // namespace

FeatureHolder::FeatureHolder() : table(juce::Identifier("7f5c2519021a43c8acb2385babb56a21"))
{
    using namespace featurekey;
    const auto set = [this](const char* key, const juce::var& value)
    {
        // An empty text is stored like any other value, so its key counts as present and get
        // returns the empty text, not the caller's default.
        table.setProperty(juce::Identifier(key), value, nullptr);
    };

    // The product logos sort into positions 53 and 54 of the asset archive; the task bar shows this one.
    set(taskBarLogo, "emblem-velumo-small.png");
    set(mainWindowLogoData, juce::String());
    set(headerLogoNearLeftEdge, true);
    set(logoImagesFlag, true);
    set(useFullStandardRateList, false);
    set(productInfoFlag, false);
    set(soundSetupFlagA, true);
    set(autoTargetParameter, -1);
    set(highestStandardRate, 96000);
    set(lowestPluginInterfaceVersion, 4);
    set(newProjectTitle, "OvrinProject_1");
    set(soundCardPageFlag, false);
    set(firstWorkflowPageName, "System Config");
    set(workflowEndsWithExport, true);
    set(filterSetRootElement, "Ovrin");
    set(soundSetupFlagB, false);
    set(soundSetupAndLoadChecksFlag, true);
    set(preferredInputPattern, juce::String());
    set(micDevicePattern, juce::String());
    set(autoMicCalibrationFile, juce::String());
    set(soundSetupFlagC, false);
    set(mainWindowOptionalElementA, false);
    set(levelsPageIntegerA, 1000);
    set(levelsPageIntegerB, -1);
    set(levelsVolumeInteger, -1);
    set(channelMapFlag, false);
    set(seatingLayouts, "Chair;Sofa;Auditorium");
    set(initialRoomView, "Top View");
    set(filterDesignFlagA, false);
    set(filterDesignChartsFlag, false);
    set(filterDesignFlagB, false);
    set(targetBreakpointChartFlag, false);
    set(filterDesignIsLastStep, false);
    set(targetFilesFolder, "Projects");
    set(showExportSpectrumButton, false);
    set(mainWindowOptionalElementB, false);
    set(mainWindowOptionalElementC, false);
    set(mainWindowOptionalElementText, juce::String());
    set(exportSlotListFlag, false);
    set(mainWindowOptionalElementD, false);
}

FeatureHolder::~FeatureHolder()
{
    // A failed exchange overwrites its first argument, so a local copy of this is needed. The
    // shared pointer is cleared only if it still names this object.
    FeatureHolder* self = this;
    instance.compare_exchange_strong(self, nullptr);
}

FeatureHolder& FeatureHolder::getInstance()
{
    if (auto* existing = instance.load(std::memory_order_acquire))
        return *existing;

    // Normally first called on the message thread during start-up; the lock only makes two
    // first calls on different threads harmless.
    std::lock_guard<std::mutex> lock(creationMutex);
    // Another thread may have created the object while this one waited for the lock; without this
    // second look there could be two tables.
    if (auto* existing = instance.load(std::memory_order_acquire))
        return *existing;
    auto* created = new FeatureHolder(); // owned by DeletedAtShutdown
    // Release pairs with the acquire loads above, so a thread that sees the pointer also sees the
    // filled table.
    instance.store(created, std::memory_order_release);
    return *created;
}

juce::var FeatureHolder::get(const juce::Identifier& key, const juce::var& defaultValue)
{
    return getInstance().table.getProperty(key, defaultValue);
}
