/*
 * Connects the measurement content to the page frame and to the current project. createContent
 * must run first: until then the component pointer is null and the other methods do nothing.
 * Showing the page and loading a project both lead to openDevicesForProject, which hands the
 * project's channel and the current input to the rate negotiation.
 */
#include "view/pages/MeasurementsPage.h"

#include "audio/SampleRateNegotiation.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinFileManager.h"
#include "utils/settings/SettingsManager.h"
#include "view/pages/MeasurementAdvancedParamsComponent.h"
#include "view/pages/MeasurementPageComponent.h"

void MeasurementsPage::createContent()
{
    component = new MeasurementPageComponent();
    auto* frame = getContent();
    // The frame takes over the component here; the page keeps a plain pointer that must not be
    // deleted.
    frame->setPageComponent(component);
    component->setVisible(true);
    frame->resized();

    if (SettingsManager::userSettings().getBoolValue("ShowAdvancedSettings", false))
    {
        auto* panel = new MeasurementAdvancedParamsComponent();
        frame->setAdvancedPanel(panel);
    }
}

void MeasurementsPage::layoutContent()
{
    if (component == nullptr)
        return;
    const auto* frame = getContent();
    // Proceed decides the reserved height when both buttons are visible. With neither visible the
    // height is 0, yet both gaps are still subtracted.
    const int buttonHeight = frame->proceedButton.isVisible()
                                 ? PageContent::proceedHeight
                                 : (frame->backButton.isVisible() ? PageContent::backHeight : 0);
    component->setBounds(PageContent::marginLeft, PageContent::marginTop,
                         frame->getWidth() - PageContent::marginLeft - PageContent::marginRight,
                         frame->getHeight() - PageContent::marginTop - PageContent::marginBottom -
                             2 * PageContent::gap - buttonHeight);
}

void MeasurementsPage::activate()
{
    if (component == nullptr)
        return;
    // The devices are opened before the rooms are rebuilt. The waveform is cleared only when
    // createRoomWidgets reports a rebuild, so returning to an unchanged page keeps the displayed
    // recording.
    openDevicesForProject();
    if (component->getRooms().createRoomWidgets(false))
        component->clearWaveform();
}

void MeasurementsPage::refreshFromDocument()
{
    // The rooms and the waveform follow the load by themselves.
    if (component != nullptr)
        openDevicesForProject();
}

void MeasurementsPage::openDevicesForProject()
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    auto* capture = CaptureManager::getInstance();
    // The project keeps naming its own microphone while another input records for it: only the
    // user's choice on the microphone page renames it.
    selectSampleRates(document.get(), capture->currentInput.load(), document->recChannel.get(),
                      ProjectInput::keepSaved);
}

// A state that arrives before the content exists is dropped, not stored for later.
void MeasurementsPage::setBusy(bool busy)
{
    if (component != nullptr)
        component->getRooms().busy = busy;
}
