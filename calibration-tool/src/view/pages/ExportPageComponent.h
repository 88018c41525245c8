#pragma once

#include "audio/AudioManager.h"
#include "utils/binding/ButtonListenerHandler.h"
#include "view/components/OnOffButtonComponent.h"
#include "view/components/VolumePoller.h"
#include "view/components/export/DocumentFilterWrapperComponent.h"
#include "view/components/export/ExportMatrixListBox.h"
#include "view/components/export/ExportTrashCanComponent.h"
#include "view/components/export/IDeviceControls.h"

#include <boost/signals2/connection.hpp>

#include <memory>

/**
    The content of the export page: for the current device a title line, the project's filter-set
    square, the trash can, the filtering switch, the master-volume slider with the device's volume
    text, and the slot matrix. The user drags the square onto a slot to export the project's filters
    and a set of a slot onto the trash can to discard it; while such a job runs the device controls
    are off, also across a rebuild of the page (activation or project load) before its result.

    Rebuilt for a device by setDevice, on every activation of the page and after every project load.
    Message thread only; device calls are synchronous here.
*/
class ExportPageComponent : public juce::Component,
                            public juce::Slider::Listener,
                            public utility::ButtonListenerHandler,
                            public IDeviceControls
{
public:
    /** Builds the title and the slider, follows project loads, and shows the current device. */
    ExportPageComponent();
    ~ExportPageComponent() override;

    /** setDevice with the current device entry. */
    void refreshDevice();

    /** Rebuilds the device's part of the page for entry (filter-slot devices with a project) and the
        volume control (every device). */
    void setDevice(AudioManager::SDeviceEntry entry);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider* slider) override;
    void setControlsEnabled(bool enabled) override;

    /** Click action of the filtering switch. */
    void onFilteringToggled();

    /** True from an export or discard's start until its result has been handled. */
    bool isDeviceOperationRunning() const noexcept { return deviceOperationRunning; }

    juce::Label& getTitleLabel() noexcept { return titleLabel; }
    juce::Slider& getVolumeSlider() noexcept { return volumeSlider; }
    juce::Label* getVolumeLabel() const noexcept { return volumeLabel.get(); }
    OnOffButtonComponent* getFilteringSwitch() const noexcept { return filteringSwitch.get(); }
    ExportMatrixListBox* getMatrix() const noexcept { return matrix.get(); }
    DocumentFilterWrapperComponent* getProjectSquare() const noexcept { return projectSquare.get(); }
    ExportTrashCanComponent* getTrashCan() const noexcept { return trashCan.get(); }
    VolumePoller* getPoller() const noexcept { return poller.get(); }

    /** The slider's tooltip for a device without a volume control. */
    static constexpr const char* noVolumeTooltip = "Playback device has no volume control";

private:
    ExportMatrixListBox* matrixForResult(const DeviceHandle& jobDevice);
    void applyControlsEnabled(bool enabled);
    void setVolumeText(const velumo_io::Device& device);

    juce::Label titleLabel;
    juce::Slider volumeSlider;
    // Declared so that the trash can goes before the matrix it points to.
    std::unique_ptr<ExportMatrixListBox> matrix;
    std::unique_ptr<ExportTrashCanComponent> trashCan;
    std::unique_ptr<DocumentFilterWrapperComponent> projectSquare;
    std::unique_ptr<OnOffButtonComponent> filteringSwitch;
    std::unique_ptr<juce::Label> volumeLabel;
    // Last: it goes first and detaches itself from the slider.
    std::unique_ptr<VolumePoller> poller;

    bool deviceOperationRunning = false;
    boost::signals2::scoped_connection projectLoadedConnection;

    JUCE_DECLARE_NON_COPYABLE(ExportPageComponent)
};
