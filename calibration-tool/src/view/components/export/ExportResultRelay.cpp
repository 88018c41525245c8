#include "view/components/export/ExportResultRelay.h"

#include "view/components/export/ExportMatrixListBox.h"

#include <atomic>

namespace
{
std::atomic<int> waiting{0};
}

ExportResultRelay* ExportResultRelay::create(Target target)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return new ExportResultRelay(std::move(target));
}

int ExportResultRelay::getNumWaiting()
{
    return waiting.load();
}

ExportResultRelay::ExportResultRelay(Target matrixTarget) : target(std::move(matrixTarget))
{
    // The weak reference a posted message takes is set up here, on the message thread, so the job's
    // post on its worker only shares it.
    const juce::WeakReference<juce::MessageListener> self(this);
    juce::ignoreUnused(self);
    ++waiting;
}

ExportResultRelay::~ExportResultRelay()
{
    --waiting;
}

void ExportResultRelay::handleMessage(const juce::Message& message)
{
    // One message per job: the relay's work ends with it. The target is asked first, and the result
    // handled after the relay has gone (a handler may run a modal loop).
    auto* matrix = target ? target() : nullptr;
    juce::Component::SafePointer<ExportMatrixListBox> safeMatrix(matrix);
    delete this;
    if (safeMatrix == nullptr)
        return;
    if (auto* exported = dynamic_cast<const FilterExportMessage*>(&message))
        safeMatrix->onFilterExport(*exported);
    else if (auto* deleted = dynamic_cast<const FilterDeleteMessage*>(&message))
        safeMatrix->onFilterDelete(*deleted);
}
