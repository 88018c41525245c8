/*
 * Gives the frame one ExportPageComponent, and on activation stops playback before that panel is
 * pointed at the device that is current by then.
 */
#include "view/pages/ExportPage.h"

#include "audio/AudioManager.h"
#include "view/pages/ExportPageComponent.h"

void ExportPage::createContent()
{
    panel = new ExportPageComponent();
    getContent()->setPageComponent(panel);
    panel->setVisible(true);
    getContent()->resized();
}

void ExportPage::activate()
{
    AudioManager::getInstance()->stopCurrentDevice();
    if (panel != nullptr)
        panel->setDevice(AudioManager::getInstance()->getCurrentDevice());
}
