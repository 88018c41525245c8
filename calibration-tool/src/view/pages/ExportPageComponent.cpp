/*
 * Shows the current playback device's filter slots, filtering switch and volume, and passes the
 * user's changes on to the device. The constructor, a project load and the page's activation all
 * lead to setDevice, which rebuilds the slot controls from a device entry. A running export or
 * discard is remembered in deviceOperationRunning; while it is set, a rebuild for the same device
 * reuses the displayed values instead of asking the device. The job's result comes back through
 * matrixForResult, even when the matrix that started it has been replaced. Device calls made here
 * go through guarded, so an exception becomes a fallback value.
 */
#include "view/pages/ExportPageComponent.h"

#include "audio/DeviceListName.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/features/FeatureHolder.h"
#include "utils/features/FeatureKeys.h"
#include "utils/logging/PeerText.h"
#include "view/components/export/DeviceHandle.h"

#include <velumo_io/DeviceCapabilities.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>

namespace
{
// filterSlotBit decides whether setDevice builds the slot controls, volumeBit whether
// applyControlsEnabled may switch the slider on. A capability word of 0x14 passes both tests.
constexpr unsigned int filterSlotBit = 0x10;
constexpr unsigned int volumeBit = 0x4;

/** Runs a device call; an exception from the device is logged and gives fallback. */
template <typename Call, typename Result> Result guarded(const char* what, Call call, Result fallback)
{
    // Result is deduced from fallback alone, so the call's value is converted to that type: -1.0f
    // makes it a float, 0u an unsigned int.
    try
    {
        return call();
    }
    catch (const std::exception& e)
    {
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(),
                        "Device::" << what << " exception: " << quotePeerText(e.what()));
    }
    return fallback;
}

/** The volume text a device writes into a 100-byte buffer; empty when it writes none. */
juce::String volumeTextOf(const velumo_io::Device& device)
{
    char buffer[100];
    // The empty text stands when the call throws or leaves the buffer alone. The returned number
    // is dropped, as only the text is wanted here.
    buffer[0] = '\0';
    guarded(
        "getMasterVolume", [&] { return device.getMasterVolume(buffer, sizeof buffer); }, -1.0f);
    // Ends the text inside the buffer even if the device filled all 100 bytes; fromUTF8 reads up
    // to the terminator.
    buffer[sizeof buffer - 1] = '\0';
    return juce::String::fromUTF8(buffer);
}
} // namespace

ExportPageComponent::ExportPageComponent()
{
    titleLabel.setFont(juce::Font(24.0f, juce::Font::bold));
    addAndMakeVisible(titleLabel);

    // The interval of 0 makes the slider continuous instead of snapping to steps.
    volumeSlider.setRange(0.0, 1.0, 0.0);
    volumeSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle(juce::Slider::NoTextBox, true, 80, 20);
    volumeSlider.addListener(this);
    addAndMakeVisible(volumeSlider);

    setSize(600, 400);
    // The signal reports only later loads, so the constructor also calls refreshDevice itself for
    // the present state.
    projectLoadedConnection =
        ovrin::DataProxy::getInstance()->channelsReloaded.connect([this] { refreshDevice(); });
    refreshDevice();
}

ExportPageComponent::~ExportPageComponent()
{
    // The order matters: without the connection no project load can start a rebuild during
    // teardown, and the poller, which holds a pointer to the slider, goes while the slider is
    // still there.
    projectLoadedConnection.disconnect();
    poller.reset();
    volumeSlider.removeListener(this);
    // The click action captures this page, so it is deregistered before the switch is destroyed
    // along with the other members.
    if (filteringSwitch != nullptr)
        remove(filteringSwitch.get());
}

void ExportPageComponent::refreshDevice()
{
    setDevice(AudioManager::getInstance()->getCurrentDevice());
}

void ExportPageComponent::setDevice(AudioManager::SDeviceEntry entry)
{
    // Without a device the page keeps what it last showed; only the layout and the repaint at the
    // end run.
    if (entry.device != nullptr)
    {
        auto* device = entry.device;
        // -1 means that the entry holds no capabilities yet. The answer is kept in this by-value
        // copy only; an exception gives 0, so no slot controls are built.
        if (entry.capabilities == -1)
            entry.capabilities = (std::int32_t)guarded(
                "getCapabilities", [&] { return device->getCapabilities(); }, 0u);
        const auto capabilities = (unsigned int)entry.capabilities;
        // A job of an earlier build may still be talking to this device: until its result the page
        // asks the device nothing (an exchange beside a transfer can take the transfer's answer) and
        // shows what the earlier build showed.
        const bool deviceBusy = deviceOperationRunning && matrix != nullptr &&
                                matrix->getDevice().refersToSameDevice(DeviceHandle(entry));
        // The tooltip doubles as a record of the last build: it is empty before a volume was ever
        // read and noVolumeTooltip after a read without one. It and the label text are taken now
        // because the code below replaces both.
        const bool volumeShown =
            volumeSlider.getTooltip().isNotEmpty() && volumeSlider.getTooltip() != noVolumeTooltip;
        const auto shownVolumeText = volumeLabel != nullptr ? volumeLabel->getText() : juce::String();

        // Slots need both the capability and an open project, since the square dragged onto them
        // stands for the project's filters.
        if ((capabilities & filterSlotBit) != 0 &&
            ovrin::OvrinFileManager::getInstance()->getCurrentDocument() != nullptr)
        {
            const auto title = entry.type + " - " + deviceListName(entry);
            titleLabel.setText(title, juce::dontSendNotification);

            // Taken from the old matrix and switch before they are replaced below, and used only
            // when deviceBusy is true.
            const int shownActiveSlot = matrix != nullptr ? matrix->activeSlot : -1;
            const bool shownFiltering = filteringSwitch != nullptr && filteringSwitch->getToggleState();

            // The trash can points to the matrix: it goes first.
            trashCan.reset();
            // A job of an earlier build still uses the device: the slots are listed once it is done.
            matrix = std::make_unique<ExportMatrixListBox>(entry, this, deviceOperationRunning);
            // The SafePointer becomes null when the page is deleted, so a late job result gets a
            // null matrix instead of calling a page that is gone.
            matrix->setResultRouter([self = juce::Component::SafePointer<ExportPageComponent>(this)](
                                        const DeviceHandle& jobDevice)
                                    { return self != nullptr ? self->matrixForResult(jobDevice) : nullptr; });
            addAndMakeVisible(*matrix);
            trashCan = std::make_unique<ExportTrashCanComponent>(matrix.get());
            addAndMakeVisible(*trashCan);
            projectSquare = std::make_unique<DocumentFilterWrapperComponent>(
                ovrin::OvrinFileManager::getInstance()->getCurrentDocument());
            addAndMakeVisible(*projectSquare);

            // The old switch is deregistered while it still exists; the assignment in the next
            // step deletes it.
            if (filteringSwitch != nullptr)
                remove(filteringSwitch.get());
            filteringSwitch = std::make_unique<OnOffButtonComponent>();
            add(filteringSwitch.get(), [this] { onFilteringToggled(); });
            addAndMakeVisible(*filteringSwitch);
            // For a busy device the old state is put back without a notification, so that no
            // listener reacts by calling the device in the middle of the transfer.
            filteringSwitch->setToggleState(
                deviceBusy ? shownFiltering
                           : guarded(
                                 "getFilteringEnabled", [&] { return device->getFilteringEnabled(); }, false),
                deviceBusy ? juce::dontSendNotification : juce::sendNotification);
            filteringSwitch->showToggleStateAtOnce();

            // The fallback ~0u becomes -1 as an int, the same value shownActiveSlot has when there
            // was no matrix.
            matrix->activeSlot = deviceBusy
                                     ? shownActiveSlot
                                     : (int)guarded(
                                           "getActiveSlot", [&] { return device->getActiveSlot(); }, ~0u);
            matrix->repaint();

            volumeLabel = std::make_unique<juce::Label>();
            volumeLabel->setFont(juce::Font(16.0f, juce::Font::bold));
            addAndMakeVisible(*volumeLabel);

            // A job of an earlier build of the page is still running: its result re-enables these.
            if (deviceOperationRunning)
                setControlsEnabled(false);
        }

        char text[512] = {};
        // A busy device's volume is taken from the slider: a displayed 0.4 gives v = 0.4 and
        // passes the test below like a fresh reading. If no volume was shown, v is -1 and the
        // slider is switched off, as after a failed call.
        const float v = deviceBusy ? (volumeShown ? (float)volumeSlider.getValue() : -1.0f)
                                   : guarded(
                                         "getMasterVolume",
                                         [&] { return device->getMasterVolume(text, sizeof text); }, -1.0f);
        if (v >= 0.0f) // false for a value that is not a number
        {
            // Without a notification, because sliderValueChanged would otherwise send the value
            // just read back to the device.
            volumeSlider.setValue(v, juce::dontSendNotification);
            volumeSlider.setEnabled(!deviceOperationRunning);
            volumeSlider.setTooltip(entry.name + " (" + entry.type + ")");
            if (volumeLabel != nullptr)
                volumeLabel->setText(deviceBusy ? shownVolumeText : volumeTextOf(*device),
                                     juce::dontSendNotification);
            // Only a positive setting starts a poller.
            const int interval = (int)FeatureHolder::get(featurekey::levelsVolumeInteger, {});
            if (interval > 0)
            {
                // The getter names the device by handle: a poller never keeps a plug-in loaded, and
                // never calls a device that a rescan has taken away.
                poller.reset();
                // The handle is resolved anew on each poll. A device that is gone gives -1, the
                // same as a read that throws. No text buffer is passed, because the poller uses
                // just the number.
                poller = std::make_unique<VolumePoller>(
                    [handle = DeviceHandle(entry)]
                    {
                        const auto current = handle.resolve();
                        return current
                                   ? guarded(
                                         "getMasterVolume",
                                         [&] { return current->device->getMasterVolume(nullptr, 0); }, -1.0f)
                                   : -1.0f;
                    },
                    &volumeSlider, interval);
            }
        }
        else
        {
            volumeSlider.setValue(0.0, juce::dontSendNotification);
            volumeSlider.setEnabled(false);
            volumeSlider.setTooltip(noVolumeTooltip);
        }
    }
    // Controls created above have no bounds until this call places them.
    resized();
    repaint();
}

ExportMatrixListBox* ExportPageComponent::matrixForResult(const DeviceHandle& jobDevice)
{
    // After a rebuild for the same device, the new matrix stands in for the one that started the
    // job and receives the result.
    if (matrix != nullptr && matrix->getDevice().refersToSameDevice(jobDevice))
        return matrix.get();
    // The page shows another device now: the job's result has no matrix, but the controls the job
    // switched off come back on.
    setControlsEnabled(true);
    if (matrix != nullptr)
    {
        // This matrix was built while the job ran, so its listing was paused. The null returned
        // below means that no result will reach it, so the pause is lifted here.
        matrix->setListingPaused(false);
        matrix->setEnabled(true);
    }
    return nullptr;
}

void ExportPageComponent::setControlsEnabled(bool enabled)
{
    // setDevice reads this flag, so a rebuild between the job's start and its result creates the
    // controls switched off.
    deviceOperationRunning = !enabled;
    applyControlsEnabled(enabled);
}

void ExportPageComponent::applyControlsEnabled(bool enabled)
{
    // Works on the device that is current now, which need not be the one the job was started for.
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    if (entry.device != nullptr)
    {
        auto capabilities = entry.capabilities;
        if (capabilities == -1)
            capabilities = (std::int32_t)guarded(
                "getCapabilities", [&] { return entry.device->getCapabilities(); }, 0u);
        // Both conditions must hold: with capabilities of 0x10 the slider stays off even when
        // enabled is true.
        volumeSlider.setEnabled(enabled && ((unsigned int)capabilities & volumeBit) != 0);
    }
    else
        volumeSlider.setEnabled(false);

    // These children are null until a device with filter slots has been shown together with a
    // project.
    for (juce::Component* child :
         std::initializer_list<juce::Component*>{projectSquare.get(), filteringSwitch.get(), matrix.get()})
        if (child != nullptr)
            child->setEnabled(enabled);
}

void ExportPageComponent::sliderValueChanged(juce::Slider* slider)
{
    if (slider != &volumeSlider)
        return;
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    if (entry.device == nullptr)
        return;
    const auto value = (float)volumeSlider.getValue();
    // The result is not checked. The label is read back from the device afterwards, so it shows
    // the device's own text for the volume in force.
    guarded(
        "setMasterVolume", [&] { return entry.device->setMasterVolume(value); }, false);
    if (volumeLabel != nullptr)
        volumeLabel->setText(volumeTextOf(*entry.device), juce::dontSendNotification);
}

void ExportPageComponent::onFilteringToggled()
{
    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    if (entry.device == nullptr || filteringSwitch == nullptr)
        return;
    const bool on = filteringSwitch->getToggleState();
    // The lambda returns true only because guarded needs a value to return; nothing reads it.
    guarded(
        "setFilteringEnabled",
        [&]
        {
            entry.device->setFilteringEnabled(on);
            return true;
        },
        false);
}

void ExportPageComponent::paint(juce::Graphics& g)
{
    // The captions are painted, not child components, so their coordinates must be kept in step
    // with resized: the volume caption starts at x 200, y 64, beside the slider at x 300, y 60.
    g.setColour(juce::Colour(0xff323a3f));
    g.setFont(juce::Font(14.0f));
    g.drawText("Velumo for Halvex", juce::Rectangle<int>(200, 24, 300, 24), juce::Justification::topLeft,
               false);
    g.drawText("Output volume", juce::Rectangle<int>(200, 64, 300, 24), juce::Justification::topLeft, false);
}

void ExportPageComponent::resized()
{
    // The constructor's setSize can bring control here before any slot control exists, hence the
    // null tests. At 600 by 400 the trash can starts at x 456 and ends 16 short of the right edge,
    // and the matrix gets 584 by 264 below the title.
    const int w = getWidth();
    const int h = getHeight();
    if (projectSquare != nullptr)
        projectSquare->setBounds(16, 0, 120, 100);
    if (trashCan != nullptr)
        trashCan->setBounds(w - 144, 0, 128, 128);
    if (filteringSwitch != nullptr)
        filteringSwitch->setBounds(403, 20, 70, 26);
    volumeSlider.setBounds(300, 60, 175, 24);
    if (volumeLabel != nullptr)
        volumeLabel->setBounds(480, 60, 100, 24);
    titleLabel.setBounds(16, 100, w - 16, 32);
    if (matrix != nullptr)
        matrix->setBounds(16, 136, w - 16, h - 136);
}
