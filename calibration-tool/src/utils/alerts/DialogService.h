#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace utility
{
/**
    Every modal box of the application goes through this seam. The application uses JUCE's alert
    windows; tests install scripted answers with ScopedDialogService.

    Implementations are called on the message thread only and return when the box is dismissed.
*/
class DialogService
{
public:
    virtual ~DialogService() = default;

    /** A box with a single "OK" button. */
    virtual void showMessageBox(juce::MessageBoxIconType icon, const juce::String& title,
                                const juce::String& text) = 0;

    /** A box with "OK" and "Cancel": true for "OK", false for "Cancel" or closing the box. */
    virtual bool showOkCancelBox(juce::MessageBoxIconType icon, const juce::String& title,
                                 const juce::String& text) = 0;
};

/** JUCE alert windows. Without a display it cannot show anything: it writes the box to standard error
    and the log, and answers as if the box had been closed. */
class JuceDialogService : public DialogService
{
public:
    void showMessageBox(juce::MessageBoxIconType icon, const juce::String& title,
                        const juce::String& text) override;
    bool showOkCancelBox(juce::MessageBoxIconType icon, const juce::String& title,
                         const juce::String& text) override;
};

/** The dialog service in use. Any thread; call its functions on the message thread. */
DialogService& dialogService();

/** True when a display is available for windows and boxes. Message thread. */
bool isDisplayAvailable();

/** Installs another dialog service for the lifetime of this object, then restores the previous one. */
class ScopedDialogService
{
public:
    explicit ScopedDialogService(DialogService& replacement);
    ~ScopedDialogService();

private:
    DialogService* previous;

    JUCE_DECLARE_NON_COPYABLE(ScopedDialogService)
};
} // namespace utility
