/*
 * Gives the design actions two shared helpers, one forwarding channel naming to the document, the
 * other sending warnings to the application's dialog service.
 */
#include "view/components/designactions/DesignActionContext.h"

#include "utils/alerts/DialogService.h"

namespace designactions
{
juce::String channelLabel(ovrin::OvrinDocument& document, uint32_t channel)
{
    return document.getChannelLabel(channel);
}

void showWarning(const juce::String& title, const juce::String& text)
{
    utility::dialogService().showMessageBox(juce::MessageBoxIconType::WarningIcon, title, text);
}
} // namespace designactions
