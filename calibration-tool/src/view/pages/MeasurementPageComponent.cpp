/*
 * Drives a measurement from the Start/Stop button and shows its state. A click reaches the
 * measurement manager through startMeasurement or stopMeasurement; the manager answers through the
 * listener callbacks, which post messages, and the message handlers then change the waveform and
 * the button. Signals from the rooms container take a shorter path and call the page directly. The
 * button's picture, text and action must change together, as its action alone decides what the
 * next click does.
 */
#include "view/pages/MeasurementPageComponent.h"

#include "audio/capture/CaptureManager.h"
#include "dsp/measurement/MeasurementManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/alerts/DialogService.h"
#include "view/components/MouseListenerHandler.h"
#include "view/components/measurement/MeasurementPictures.h"
#include "view/windows/WorkflowManager.h"

namespace
{
void setButtonPicture(StandardButton& button, const measurementpictures::Picture& picture)
{
    const auto image = measurementpictures::load(picture);
    button.setImages(image, image, image);
    button.imageX = 10;
}

/** A recording is being captured: through the playback device's own input or a running recording
    device, with the measurement's writer attached. */
bool recordingInProgress()
{
    // The input is read once, so both tests judge the same value. With -2 no running device is
    // asked for, input 3 counts only while the capture runs, and -1 never counts; in each case a
    // writer must be attached as well.
    auto* capture = CaptureManager::getInstance();
    const auto input = capture->currentInput.load();
    const bool inputRecording = input == -2 || (input >= 0 && capture->isInputRunning());
    return inputRecording && capture->getWriter() != nullptr;
}
} // namespace

MeasurementPageComponent::MeasurementPageComponent()
{
    startButton = std::make_unique<StandardButton>("Start");
    setButtonPicture(*startButton, measurementpictures::start);
    addAndMakeVisible(*startButton);

    waveform = std::make_unique<WaveFormComponent>();
    waveform->setOpaque(true);
    addAndMakeVisible(*waveform);

    setButtonAction(true);

    rooms = std::make_unique<MeasurementsContainer>();
    addAndMakeVisible(*rooms);

    levelMeter = std::make_unique<VULevelMeter>();
    levelMeter->setName("VuMeter");
    addAndMakeVisible(*levelMeter);
    addAndMakeVisible(currentDevice);

    // The signal connections are kept in the page because their slots capture this; scoped
    // connections end when the vector is cleared.
    connections.emplace_back(rooms->limitReached.connect([this](bool reached) { onLimitReached(reached); }));
    auto* manager = MeasurementManager::getInstance();
    manager->addListener(this);
    manager->addListener(rooms.get());
    connections.emplace_back(
        rooms->positionSelected.connect([this](unsigned position) { showPositionRecording(position); }));
    connections.emplace_back(
        rooms->measurementRemoved.connect([this](unsigned id) { onMeasurementRemoved(id); }));

    buildStepLabels();
    // With fewer than two step columns the button sits over the rooms: it stays clickable on top.
    startButton->toFront(false);
    if (WorkflowManager::getInstance()->simplifiedWorkflow)
        MouseListenerHandler::getInstance()->attachHint(*rooms, TRANS("ZEZ01"), 10000, 1000, true);

    connections.emplace_back(
        ovrin::DataProxy::getInstance()->channelsReloaded.connect([this] { clearWaveform(); }));
}

// Teardown runs against the direction of the calls: first the signals and the manager lose their
// way to the page and the rooms, then the children are destroyed. A manager that no longer exists
// is not asked for. The button is unbound while its pointer is still valid.
MeasurementPageComponent::~MeasurementPageComponent()
{
    connections.clear();
    if (MeasurementManager::hasInstance())
    {
        auto* manager = MeasurementManager::getInstance();
        manager->removeListener(rooms.get());
        manager->removeListener(this);
    }
    buttonBinding.remove(startButton.get());
    removeAllChildren();
    stepLabels.clear();
    levelMeter.reset();
    rooms.reset();
    waveform.reset();
    startButton.reset();
}

// TRANS returns the key itself when no translation exists, so the first missing step ends the
// loop, and a gap in the numbering hides all later steps. The shown number is counted apart from
// the key: in the simplified workflow Step_2 appears as "1." and Step_3 as "2.".
void MeasurementPageComponent::buildStepLabels()
{
    // The simplified workflow has no room choice: its instructions start at the second step.
    int step = WorkflowManager::getInstance()->simplifiedWorkflow ? 2 : 1;
    for (int number = 1;; ++number, ++step)
    {
        const auto key = juce::String::formatted("Step_%d", step);
        const auto text = TRANS(key);
        if (text == key)
            break;
        auto label = std::make_unique<juce::Label>(juce::String(), juce::String(number) + ". " + text);
        label->setFont(juce::Font(20.0f, juce::Font::bold));
        label->setColour(juce::Label::textColourId, juce::Colour(0xff808080));
        label->setEditable(false);
        label->setJustificationType(juce::Justification::centredTop);
        addAndMakeVisible(*label);
        stepLabels.push_back(std::move(label));
    }
}

void MeasurementPageComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    // Without step texts the page keeps one (empty) column, so that the button stays on the page.
    const int n = juce::jmax(1, (int)stepLabels.size());
    rooms->setBounds(0, 60, (int)((float)w * 0.7f), h - 190);
    const int column = w / n;
    for (size_t i = 0; i < stepLabels.size(); ++i)
    {
        // Labels are at least 200 wide and centred on their column. At width 1000 with four steps
        // a column is 250 and a label 230, so the second starts at 260. At width 600 the column is
        // 150, the offset becomes -25 and neighbouring labels overlap.
        const int lw = juce::jmax(200, column - 20);
        stepLabels[i]->setBounds((int)i * column + (column - lw) / 2, 10, lw, 50);
    }
    // The button is centred in the last column. At width 1000 two columns put it at 710, just
    // right of the rooms, which end at 700; a single column puts it at 460, on top of them.
    startButton->setBounds(w - column / 2 - 40, 260, 80, 30);
    levelMeter->setBounds(w - 145, h - 154, 152, 24);
    const int roomsRight = (int)((float)w * 0.7f);
    currentDevice.setBounds(roomsRight + 10, h - 184, w - roomsRight - 10, 24);
    waveform->setBounds(0, h - 120, w, 120);
}

void MeasurementPageComponent::setButtonAction(bool start)
{
    if (start)
        buttonBinding.add(startButton.get(), [this] { startMeasurement(); });
    else
        buttonBinding.add(startButton.get(), [this] { stopMeasurement(); });
}

// Each early return leaves the button as Start, because picture, text and action change only after
// the manager has accepted the sequence. Without a selected room view a click does nothing.
void MeasurementPageComponent::startMeasurement()
{
    auto* view = rooms->getSelectedRoomView();
    if (view == nullptr)
        return;
    auto& dialogs = utility::dialogService();
    if (view->limitFlag)
    {
        dialogs.showMessageBox(juce::MessageBoxIconType::InfoIcon, "Measurements limit reached",
                               "You have reached the limit of measurements allowed. No more measurements can "
                               "be taken.");
        return;
    }
    const auto position = view->nextFreePosition();
    // The page may be deleted while a box is open or the sequence is being started. This pointer
    // then turns null, and no member may be touched after such a call until it has been tested.
    const juce::Component::SafePointer<MeasurementPageComponent> self(this);
    if (position == 0)
    {
        // The warning's text lives in the language file; the user reads the translation.
        dialogs.showMessageBox(juce::MessageBoxIconType::WarningIcon, "IMPORTANT!",
                               TRANS("FirstMeasurementWarningText"));
        if (self == nullptr)
            return;
    }
    if (!MeasurementManager::getInstance()->startMeasurementSequence((int)position))
    {
        if (self != nullptr)
            dialogs.showMessageBox(juce::MessageBoxIconType::WarningIcon, "Measurement start failed",
                                   "Check all selected devices for correct functionality");
        return;
    }
    if (self == nullptr)
        return;
    setButtonPicture(*startButton, measurementpictures::stop);
    startButton->setButtonText("Stop");
    setButtonAction(false);
}

void MeasurementPageComponent::stopMeasurement()
{
    // The running job is asked to end and the pool drops the queued ones; the message thread does not
    // wait for the job, which may still need it (its boxes, its posted events) while it ends.
    auto* manager = MeasurementManager::getInstance();
    // Held over both the count and the removal, so that the two see the same set of jobs.
    const std::lock_guard guard(manager->getLock());
    // True asks running jobs to stop and the timeout of 0 returns without waiting. The button
    // stays Stop until the stopped or completed message arrives and resetStartButton runs.
    if (manager->getNumJobs() > 0)
        manager->removeAllJobs(true, 0);
}

// Shared by both endings of a measurement, stopped and completed. It sets fixed values, so running
// it twice gives the same result.
void MeasurementPageComponent::resetStartButton()
{
    startButton->setEnabled(true);
    waveform->stopFollowing();
    setButtonPicture(*startButton, measurementpictures::start);
    startButton->setButtonText("Start");
    setButtonAction(true);
}

void MeasurementPageComponent::onLimitReached(bool reached)
{
    startButton->setVisible(!reached);
}

void MeasurementPageComponent::showPositionRecording(unsigned position)
{
    if (recordingInProgress())
        return;
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    // Only the lookup runs under the document's mutex; the display is updated after its release. A
    // position without a recording leaves this null, which empties the display just as
    // clearWaveform does.
    ovrin::MultiChannelMeasurement::Ptr stored;
    {
        const juce::ScopedLock sl(document->mutex);
        const auto found = document->measurements.find(position);
        if (found != document->measurements.end())
            stored = found->second;
    }
    waveform->setSource(stored, false);
}

// The display is emptied whichever measurement was removed. This comes before the next position is
// selected, because a selection that emits positionSelected fills the display again through
// showPositionRecording, and clearing afterwards would wipe that. Filter design is unlocked only
// when measurements remain.
void MeasurementPageComponent::onMeasurementRemoved(unsigned)
{
    waveform->setSource(nullptr, false);
    rooms->selectNextPosition();
    if (ovrin::OvrinFileManager::getInstance()->getDocument()->hasMeasurements())
        WorkflowManager::getInstance()->unlockFilterDesign();
}

void MeasurementPageComponent::clearWaveform()
{
    waveform->setSource(nullptr, false);
}

// The callbacks only post, leaving the components to the handlers. The message carries the
// measurement, so the handler shows the one that was announced, not whichever is current by then.
void MeasurementPageComponent::measurementStarted(const ovrin::MultiChannelMeasurement::Ptr& measurement, int)
{
    postMessage(new MeasurementStartedMessage(measurement));
}

void MeasurementPageComponent::measurementStopped(const ovrin::MultiChannelMeasurement::Ptr& measurement, int)
{
    postMessage(new MeasurementStoppedMessage(measurement));
}

void MeasurementPageComponent::measurementFinished(const ovrin::MultiChannelMeasurement::Ptr&, int)
{
    postMessage(new MeasurementCompletedMessage());
}

void MeasurementPageComponent::processingCompleted(int index, bool failed)
{
    postMessage(new ProcessingCompletedMessage(index, failed));
}

void MeasurementPageComponent::handleMessage(const MeasurementStartedMessage& message)
{
    // True makes the display follow the growing recording, until resetStartButton calls
    // stopFollowing; stored recordings are set with false.
    waveform->setSource(message.measurement, true);
}

void MeasurementPageComponent::handleMessage(const MeasurementStoppedMessage&)
{
    resetStartButton();
}

void MeasurementPageComponent::handleMessage(const MeasurementCompletedMessage&)
{
    resetStartButton();
}

// Only failures go further, and only with a valid index while the button and all its parents are
// enabled. A failure at index 3 reaches the room view selected at this moment as (3, true);
// without a selected view it is dropped.
void MeasurementPageComponent::handleMessage(const ProcessingCompletedMessage& message)
{
    if (!message.failed || !startButton->isEnabled() || message.index < 0)
        return;
    for (auto* c = static_cast<juce::Component*>(startButton.get()); c != nullptr;
         c = c->getParentComponent())
        if (!c->isEnabled())
            return;
    if (auto* view = rooms->getSelectedRoomView())
        view->processingCompleted(message.index, true);
}
