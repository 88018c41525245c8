/*
 * Routes modal boxes through one replaceable service. An atomic pointer, shared by the whole
 * process, starts at the JUCE implementation; dialogService reads it and ScopedDialogService swaps
 * it. Without a display, boxes become error reports.
 */
#include "utils/alerts/DialogService.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <iostream>

namespace utility
{
namespace
{
JuceDialogService& defaultService()
{
    static JuceDialogService service;
    return service;
}

std::atomic<DialogService*>& currentService()
{
    // Function-local statics are built on first use, so the pointer is valid however early a
    // caller asks.
    static std::atomic<DialogService*> current{&defaultService()};
    return current;
}

void reportBoxWithoutDisplay(const juce::String& title, const juce::String& text)
{
    std::cerr << "[no display] " << title << ": " << text << std::endl;
    LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(),
                    "No display for message box '" << title.toStdString() << "': " << text.toStdString());
}
} // namespace

bool isDisplayAvailable()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void JuceDialogService::showMessageBox(juce::MessageBoxIconType icon, const juce::String& title,
                                       const juce::String& text)
{
    if (!isDisplayAvailable())
        return reportBoxWithoutDisplay(title, text);

    juce::AlertWindow::showMessageBox(icon, title, text, "OK", nullptr);
}

bool JuceDialogService::showOkCancelBox(juce::MessageBoxIconType icon, const juce::String& title,
                                        const juce::String& text)
{
    if (!isDisplayAvailable())
    {
        reportBoxWithoutDisplay(title, text);
        // Nobody can answer without a display, so the caller is told "Cancel".
        return false;
    }
    return juce::AlertWindow::showOkCancelBox(icon, title, text, "OK", "Cancel", nullptr, nullptr);
}

DialogService& dialogService()
{
    return *currentService().load();
}

// Keeps only the address: the replacement must outlive this object.
ScopedDialogService::ScopedDialogService(DialogService& replacement)
    : previous(currentService().exchange(&replacement))
{
}

ScopedDialogService::~ScopedDialogService()
{
    // Nested replacements must end in reverse order, or an older pointer would be reinstated.
    currentService().store(previous);
}
} // namespace utility
