// The crossover and the delay and gain dialogs in real X windows, driven by real pointer and key
// events (xdotool), with screenshots saved as test artefacts under
// <build>/test-artefacts/design-dialogs.

#include "dsp/toolbox/ToolboxAlloc.h"
#include "utils/language/LanguageFile.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/components/designactions/CrossoverSettings.h"
#include "view/components/designactions/DelayGainPopup.h"
#include "view/components/designactions/tests/DesignActionsTestSupport.h"
#include "view/tests/support/XWindowDriver.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
using namespace xwindowtest;
using designactionstest::makeDocument;
using designactionstest::makeTarget;

/** A real press and release at the centre of component; waits until the pointer is there and up. */
void key(const juce::String& name)
{
    run("xdotool key " + name);
}

/** Types text as key presses into the focused window. */
void type(const juce::String& text)
{
    juce::ChildProcess process;
    ASSERT_TRUE(process.start(juce::StringArray{"xdotool", "type", "--delay", "15", "--", text}));
    testsupport::runMessageLoopUntil([&] { return !process.isRunning(); });
    EXPECT_EQ(process.getExitCode(), 0u);
}

/** What the screen shows of window, saved as a PNG artefact. */
void screenshot(juce::Component& window, const juce::String& name)
{
    saveScreenshot(window, "design-dialogs", name);
}

/** Clicks an editable label, replaces its text by typing and commits it with Return. */
void typeInto(juce::Label& label, const juce::String& text)
{
    click(label);
    ASSERT_TRUE(waitFor([&] { return label.getCurrentTextEditor() != nullptr; }));
    key("ctrl+a");
    type(text);
    key("Return");
    ASSERT_TRUE(waitFor([&] { return label.getCurrentTextEditor() == nullptr; }));
}

class DesignDialogs : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;
    juce::InterProcessLock pointer{xwindowtest::pointerLockName()};
    /** The window the X reader is woken through: the dialogs come and go, this one stays. */
    juce::Component anchor;

    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        ASSERT_TRUE(pointer.enter(120000));
        anchor.setBounds(0, 0, 1, 1);
        anchor.addToDesktop(0);
        anchor.setVisible(true);
        currentWindow = &anchor;
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        loadLanguageFile("en_us_generated",
                         assetFolderOpener(juce::File(VELUMO_SOURCE_DIR).getChildFile("calibration-tool")));
    }

    void TearDown() override
    {
        if (!haveTools())
            return;
        currentWindow = nullptr;
        anchor.removeFromDesktop();
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        pointer.exit();
    }

    static void waitUntilShown(juce::Component& window)
    {
        ASSERT_TRUE(waitFor([&] { return window.isShowing() && window.getPeer() != nullptr; }));
        testsupport::runMessageLoopFor(100);
    }
};

// Crossover settings --------------------------------------------------------------------------------

ovrin::OvrinDocument::Ptr crossoverProject()
{
    auto document = makeDocument(3);
    for (uint32_t ch = 0; ch < 3; ++ch)
    {
        auto target = makeTarget({{30, 0}, {300, 0}});
        target.LPSlopeOn = ch == 0;
        target.f_HP = 80.0f + 10.0f * static_cast<float>(ch);
        target.HPorder = ch == 2 ? 3 : 4;
        document->setChannelTarget(ch, target);
    }
    document->setModified(false);
    return document;
}

/** The crossover dialog of crossoverProject, modal and shown. */
class CrossoverDialog : public DesignDialogs
{
protected:
    ovrin::OvrinDocument::Ptr document = crossoverProject();
    std::unique_ptr<juce::DialogWindow> window;
    designactions::crossoverWindowComponent* content = nullptr;

    void SetUp() override
    {
        DesignDialogs::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        window = designactions::createCrossoverSettingsWindow(document);
        window->enterModalState(true);
        waitUntilShown(*window);
        content = dynamic_cast<designactions::crossoverWindowComponent*>(window->getContentComponent());
        ASSERT_NE(content, nullptr);
    }

    void TearDown() override
    {
        window.reset();
        DesignDialogs::TearDown();
    }
};

TEST_F(CrossoverDialog, ShowsTwoRowsPerChannelAndApplyChangesNothing)
{
    EXPECT_EQ(window->getName(), "Crossover Settings");
    EXPECT_EQ(content->table.getNumRows(), 6);
    EXPECT_EQ(content->getWidth(), 520);
    EXPECT_EQ(content->getHeight(), content->table.getHeaderHeight() + 48 + 26 * 6 + 2);

    auto* frequency =
        dynamic_cast<designactions::filterFrequencyCustomComponent*>(content->table.getCellComponent(3, 1));
    ASSERT_NE(frequency, nullptr);
    EXPECT_EQ(frequency->label.getText(), "80.0");
    auto* slope =
        dynamic_cast<designactions::filterSlopeCustomComponent*>(content->table.getCellComponent(4, 5));
    ASSERT_NE(slope, nullptr);
    EXPECT_EQ(slope->combo.getSelectedId(), 0); // order 3 has no item
    auto* enabled =
        dynamic_cast<designactions::filterEnabledCustomComponent*>(content->table.getCellComponent(2, 0));
    ASSERT_NE(enabled, nullptr);
    EXPECT_TRUE(enabled->toggle.getToggleState());
    screenshot(*window, "crossover-settings");

    click(content->applyButton);
    EXPECT_TRUE(waitFor([&] { return !window->isCurrentlyModal(); }));
    EXPECT_FALSE(document->isModified());
    for (uint32_t ch = 0; ch < 3; ++ch)
        EXPECT_TRUE(document->getChannelFilters(ch).valid);
    ovrintoolbox::targetParamS target;
    ASSERT_TRUE(document->getChannelTarget(2, target));
    EXPECT_EQ(target.HPorder, 3);
}

TEST_F(CrossoverDialog, EditsWriteTheirChannelOnly)
{
    const auto target = [&](uint32_t ch)
    {
        ovrintoolbox::targetParamS t;
        EXPECT_TRUE(document->getChannelTarget(ch, t));
        return t;
    };

    // A high-pass slope of channel 1 (row 3): the menu opens on the current item, Down and Return
    // pick the next one.
    auto* slope =
        dynamic_cast<designactions::filterSlopeCustomComponent*>(content->table.getCellComponent(4, 3));
    ASSERT_NE(slope, nullptr);
    click(slope->combo);
    ASSERT_TRUE(
        waitFor([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 1; }));
    key("Down");
    key("Return");
    ASSERT_TRUE(waitFor([&] { return target(1).HPorder != 4; }));
    EXPECT_EQ(target(1).HPorder, 6);
    EXPECT_EQ(target(1).LPorder, 2);
    EXPECT_TRUE(document->isModified());
    EXPECT_TRUE(document->getChannelFilters(0).valid);
    EXPECT_FALSE(document->getChannelFilters(1).valid);
    EXPECT_TRUE(document->getChannelFilters(2).valid);

    // A text that is no number as channel 0's high-pass frequency (row 1) stores 0 Hz.
    auto* frequency =
        dynamic_cast<designactions::filterFrequencyCustomComponent*>(content->table.getCellComponent(3, 1));
    ASSERT_NE(frequency, nullptr);
    typeInto(frequency->label, "abc");
    EXPECT_EQ(frequency->label.getText(), "0.0");
    EXPECT_EQ(target(0).f_HP, 0.0f);
    EXPECT_EQ(target(0).f_LP, 16000.0f);
    EXPECT_FALSE(document->getChannelFilters(0).valid);
    EXPECT_TRUE(document->getChannelFilters(2).valid);

    // The low-pass switch of channel 2 (row 4).
    auto* enabled =
        dynamic_cast<designactions::filterEnabledCustomComponent*>(content->table.getCellComponent(2, 4));
    ASSERT_NE(enabled, nullptr);
    click(enabled->toggle);
    ASSERT_TRUE(waitFor([&] { return target(2).LPSlopeOn; }));
    EXPECT_FALSE(target(2).HPSlopeOn);
    EXPECT_FALSE(document->getChannelFilters(2).valid);
    screenshot(*window, "crossover-settings-edited");

    // The title bar's close button is not there (native title bar): Apply ends it.
    click(content->applyButton);
    EXPECT_TRUE(waitFor([&] { return !window->isCurrentlyModal(); }));
}

TEST_F(DesignDialogs, ShowCrossoverSettingsBlocksUntilTheDialogCloses)
{
    auto document = crossoverProject();
    bool applied = false;
    // Runs inside the dialog's modal loop: the dialog is the modal component then.
    juce::MessageManager::callAsync(
        [&]
        {
            auto* window = dynamic_cast<juce::DialogWindow*>(
                juce::ModalComponentManager::getInstance()->getModalComponent(0));
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->getName(), "Crossover Settings");
            auto* content =
                dynamic_cast<designactions::crossoverWindowComponent*>(window->getContentComponent());
            ASSERT_NE(content, nullptr);
            applied = true;
            content->applyButton.triggerClick();
        });
    designactions::showCrossoverSettings({document, {0}, {}, {}});
    EXPECT_TRUE(applied);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

// Delay and gain --------------------------------------------------------------------------------

using SafeWindow = juce::Component::SafePointer<juce::DialogWindow>;

designactions::DelayGainPopup& popupOf(juce::DialogWindow& window)
{
    return *dynamic_cast<designactions::DelayGainPopup*>(window.getContentComponent());
}

TEST_F(DesignDialogs, DelayGainOpensWithTheCorrectionsWhenNotInTheFilter)
{
    auto document = makeDocument(3);
    for (uint32_t ch = 0; ch < 3; ++ch)
        document->getChannelData(ch)->gainOverride_dB = -7.0f;
    document->setModified(false);

    SafeWindow window = designactions::showDelayGainPopup({document, {0}, {}, {}});
    ASSERT_NE(window.getComponent(), nullptr);
    waitUntilShown(*window);
    auto& popup = popupOf(*window);
    ASSERT_EQ(popup.rows.rows.size(), 3u);
    EXPECT_EQ(popup.rows.getHeight(), 72);
    for (uint32_t ch = 0; ch < 3; ++ch)
    {
        const auto data = document->getChannelData(ch);
        EXPECT_EQ(data->gainOverride_dB, data->gainCorrection_dB);
        EXPECT_EQ(data->delayOverride_ms, data->delayCorrection_ms);
    }
    EXPECT_EQ(popup.rows.rows[1]->nameLabel.getText(), "Speaker 2");
    EXPECT_EQ(popup.rows.rows[1]->gainLabel.getText(), "-2.5");
    EXPECT_EQ(popup.rows.rows[1]->delayLabel.getText(), "0.5");
    EXPECT_FALSE(popup.precomputeToggle.getToggleState());
    screenshot(*window, "delay-gain");

    key("Escape");
    EXPECT_TRUE(waitFor([&] { return window.getComponent() == nullptr; }));
}

struct ClampCase
{
    const char* name;
    bool gain;
    const char* typed;
    const char* shown;
    float stored;
};

class DelayGainClamp : public DesignDialogs, public testing::WithParamInterface<ClampCase>
{
};

TEST_P(DelayGainClamp, CommittedValuesAreFilteredClampedAndStored)
{
    auto document = makeDocument(2);
    SafeWindow window = designactions::showDelayGainPopup({document, {0}, {}, {}});
    ASSERT_NE(window.getComponent(), nullptr);
    waitUntilShown(*window);
    // The values are typed for the filters: with the toggle off the device gets the corrections.
    click(popupOf(*window).precomputeToggle);
    ASSERT_TRUE(waitFor([&] { return popupOf(*window).precomputeToggle.getToggleState(); }));
    document->setModified(false);
    auto& row = *popupOf(*window).rows.rows[1];
    auto& label = GetParam().gain ? row.gainLabel : row.delayLabel;
    typeInto(label, GetParam().typed);
    EXPECT_EQ(label.getText(), GetParam().shown);
    const auto data = document->getChannelData(1);
    EXPECT_EQ(GetParam().gain ? data->gainOverride_dB : data->delayOverride_ms, GetParam().stored);
    EXPECT_TRUE(document->isModified());
    EXPECT_EQ(document->getChannelData(0)->gainOverride_dB, -1.5f); // the other row is untouched
    key("Escape");
    EXPECT_TRUE(waitFor([&] { return window.getComponent() == nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(Table, DelayGainClamp,
                         testing::Values(ClampCase{"GainBelowRange", true, "-20", "-12.0", -12.0f},
                                         ClampCase{"DelayAboveRange", false, "15", "10.0", 10.0f},
                                         ClampCase{"LettersNeverArrive", true, "x-3.5y", "-3.5", -3.5f},
                                         ClampCase{"PositiveGainClampsToZero", true, "4", "0.0", 0.0f},
                                         ClampCase{"DelayInRange", false, "2.34", "2.3", 2.34f}),
                         [](const testing::TestParamInfo<ClampCase>& info) { return info.param.name; });

TEST_F(DesignDialogs, DelayGainResetCancelAndOk)
{
    auto document = makeDocument(2);
    SafeWindow window = designactions::showDelayGainPopup({document, {0}, {}, {}});
    ASSERT_NE(window.getComponent(), nullptr);
    waitUntilShown(*window);
    auto* popup = &popupOf(*window);

    // Reset: values back to the corrections, toggle off, the dialog stays.
    click(popup->precomputeToggle);
    ASSERT_TRUE(waitFor([&] { return popup->precomputeToggle.getToggleState(); }));
    typeInto(popup->rows.rows[0]->gainLabel, "-9");
    click(popup->resetButton);
    ASSERT_TRUE(waitFor([&] { return !popup->precomputeToggle.getToggleState(); }));
    EXPECT_EQ(document->getChannelData(0)->gainOverride_dB, -1.5f);
    EXPECT_EQ(popup->rows.rows[0]->gainLabel.getText(), "-1.5");
    EXPECT_NE(window.getComponent(), nullptr);
    EXPECT_FALSE(document->gainDelayInFilter.get());

    // Cancel keeps a committed value and not the toggle.
    click(popup->precomputeToggle);
    ASSERT_TRUE(waitFor([&] { return popup->precomputeToggle.getToggleState(); }));
    typeInto(popup->rows.rows[1]->delayLabel, "3");
    click(popup->cancelButton);
    ASSERT_TRUE(waitFor([&] { return window.getComponent() == nullptr; }));
    EXPECT_EQ(document->getChannelData(1)->delayOverride_ms, 3.0f);
    EXPECT_FALSE(document->gainDelayInFilter.get());
    EXPECT_TRUE(document->getChannelFilters(0).valid);

    // OK with the toggle changed stores it and puts every channel's filters out of date.
    document->gainDelayInFilter = true; // opening now keeps the stored overrides
    document->setModified(false);
    window = designactions::showDelayGainPopup({document, {0}, {}, {}});
    ASSERT_NE(window.getComponent(), nullptr);
    waitUntilShown(*window);
    popup = &popupOf(*window);
    EXPECT_EQ(popup->rows.rows[1]->delayLabel.getText(), "3.0");
    EXPECT_TRUE(popup->precomputeToggle.getToggleState());
    click(popup->okButton);
    ASSERT_TRUE(waitFor([&] { return window.getComponent() == nullptr; }));
    EXPECT_TRUE(document->getChannelFilters(0).valid); // toggle unchanged: marks stay
    EXPECT_FALSE(document->isModified());

    window = designactions::showDelayGainPopup({document, {0}, {}, {}});
    ASSERT_NE(window.getComponent(), nullptr);
    waitUntilShown(*window);
    popup = &popupOf(*window);
    click(popup->precomputeToggle);
    ASSERT_TRUE(waitFor([&] { return !popup->precomputeToggle.getToggleState(); }));
    screenshot(*window, "delay-gain-toggled");
    click(popup->okButton);
    ASSERT_TRUE(waitFor([&] { return window.getComponent() == nullptr; }));
    EXPECT_FALSE(document->gainDelayInFilter.get());
    EXPECT_TRUE(document->isModified());
    EXPECT_FALSE(document->getChannelFilters(0).valid);
    EXPECT_FALSE(document->getChannelFilters(1).valid);
}

// The walk's room on its first-generation device: 1000 FIR taps at 44.1 and 48 kHz, each channel's
// mixed-phase FIR with its main impulse where the design puts it (16.33 ms: tap 720 at 44.1 kHz,
// 783 at 48 kHz), and the calibrated delays of the walk (7.1 to 8.5 ms; the subwoofer's 0).
ovrin::OvrinDocument::Ptr walkProject()
{
    auto document = makeDocument(6);
    juce::StringPairArray layout;
    layout.set("NbrOfFIRTaps", "1000");
    layout.set("NbrOfIIRSections", "30");
    document->topology["FIIR"] = {{44100, layout}, {48000, layout}};
    document->filterSampleRates = std::vector<uint32_t>{44100, 48000};
    const float delays[] = {7.1f, 7.4f, 7.8f, 0.0f, 8.1f, 8.5f};
    for (uint32_t ch = 0; ch < 6; ++ch)
    {
        for (const auto& [rate, peak] : {std::pair{44100u, 720}, std::pair{48000u, 783}})
        {
            const int length = 24000;
            auto* fir = static_cast<float*>(otb_alloc(length * sizeof(float)));
            std::fill(fir, fir + length, 0.0f);
            fir[peak] = 1.0f;
            fir[peak + 1] = -0.3f;
            document->getChannelFilters(ch).setMixedPhaseFIR(rate, fir, length);
        }
        document->getChannelData(ch)->delayOverride_ms = delays[ch];
    }
    // Left from a device that took 96 kHz: not a rate the filters are converted at any more.
    auto* old = static_cast<float*>(otb_alloc(48000 * sizeof(float)));
    std::fill(old, old + 48000, 0.0f);
    old[5000] = 1.0f;
    document->getChannelFilters(3).setMixedPhaseFIR(96000, old, 48000);
    document->gainDelayInFilter = true;
    document->setModified(false);
    return document;
}

TEST_F(DesignDialogs, DelayGainWarnsBeforeOkWhenTheDelaysCannotBePrecomputed)
{
    auto document = walkProject();
    SafeWindow window = designactions::showDelayGainPopup({document, {0}, {}, {}});
    ASSERT_NE(window.getComponent(), nullptr);
    waitUntilShown(*window);
    auto& popup = popupOf(*window);
    // At 48 kHz the impulse at tap 783 leaves 216 samples (4.5 ms); at 44.1 kHz tap 720 leaves 279
    // (6.3 ms): the overrides must not exceed 4.5 ms.
    EXPECT_EQ(popup.getPrecomputeWarning(),
              "The delays of Speaker 1 (7.1 ms), Speaker 2 (7.4 ms), Speaker 3 (7.8 ms), Speaker 5 (8.1 ms) "
              "and Speaker 6 (8.5 ms) cannot be pre-computed in the filters at 44100 and 48000 Hz on this "
              "device, whose FIR taps leave room for at most 4.5 ms. Switch this off so that the device "
              "applies the delays, or lower them to at most 4.5 ms.");
    // Shown between the rows and the toggle.
    const auto area = popup.getPrecomputeWarningArea();
    EXPECT_EQ(area.getY(), popup.viewport.getBottom());
    EXPECT_EQ(area.getBottom(), popup.precomputeToggle.getY());
    EXPECT_GE(area.getHeight(), 4 * 13);
    screenshot(*window, "delay-gain-precompute-warning");

    // With the delays going to the device there is nothing to warn about.
    click(popup.precomputeToggle);
    ASSERT_TRUE(waitFor([&] { return popup.getPrecomputeWarning().isEmpty(); }));
    EXPECT_TRUE(popup.getPrecomputeWarningArea().isEmpty());
    EXPECT_EQ(popup.viewport.getBottom(), popup.computedLine.getY()); // the line of what the device gets
    EXPECT_EQ(popup.computedLine.getBottom(), popup.getHeight() - 50);
    click(popup.precomputeToggle);
    ASSERT_TRUE(waitFor([&] { return popup.getPrecomputeWarning().isNotEmpty(); }));

    // Lowered to what the taps hold, one channel after the other, until none is left.
    for (const int row : {0, 1, 2, 4})
        typeInto(popup.rows.rows[static_cast<size_t>(row)]->delayLabel, "4.5");
    ASSERT_TRUE(waitFor([&] { return popup.getPrecomputeWarning().startsWith("The delays of Speaker 6 "); }))
        << popup.getPrecomputeWarning();
    screenshot(*window, "delay-gain-precompute-warning-one-left");
    typeInto(popup.rows.rows[5]->delayLabel, "4.6");
    testsupport::runMessageLoopFor(200);
    EXPECT_TRUE(popup.getPrecomputeWarning().isNotEmpty()); // 4.6 ms is 220 samples at 48 kHz: too many
    typeInto(popup.rows.rows[5]->delayLabel, "4.5");
    ASSERT_TRUE(waitFor([&] { return popup.getPrecomputeWarning().isEmpty(); }))
        << popup.getPrecomputeWarning();
    EXPECT_EQ(document->getChannelData(5)->delayOverride_ms, 4.5f);

    key("Escape");
    EXPECT_TRUE(waitFor([&] { return window.getComponent() == nullptr; }));
}

TEST_F(DesignDialogs, DelayGainEditsPutTheEditedChannelsFiltersOutOfDate)
{
    // Designed with the overrides in the filters: the second channel delayed by 1 ms.
    auto document = makeDocument(3);
    document->gainDelayInFilter = true;
    document->getChannelData(1)->delayOverride_ms = 1.0f;
    document->setModified(false);
    SafeWindow window = designactions::showDelayGainPopup({document, {0}, {}, {}});
    ASSERT_NE(window.getComponent(), nullptr);
    waitUntilShown(*window);
    auto* popup = &popupOf(*window);
    EXPECT_FALSE(popup->computedLine.isVisible());

    typeInto(popup->rows.rows[1]->delayLabel, "0");
    EXPECT_FALSE(document->getChannelFilters(1).valid);
    typeInto(popup->rows.rows[2]->gainLabel, "-6");
    EXPECT_FALSE(document->getChannelFilters(2).valid);
    typeInto(popup->rows.rows[0]->delayLabel, "0"); // the value it had: its filters stay
    EXPECT_TRUE(document->getChannelFilters(0).valid);
    screenshot(*window, "delay-gain-in-filter-edited");

    click(popup->okButton);
    ASSERT_TRUE(waitFor([&] { return window.getComponent() == nullptr; }));
    EXPECT_EQ(document->getChannelData(1)->delayOverride_ms, 0.0f);
    EXPECT_EQ(document->getChannelData(2)->gainOverride_dB, -6.0f);
    EXPECT_TRUE(document->getChannelFilters(0).valid);
    EXPECT_FALSE(document->getChannelFilters(1).valid);
    EXPECT_FALSE(document->getChannelFilters(2).valid);
    EXPECT_EQ(document->getOutOfDateChannels(), (std::vector<uint32_t>{1, 2}));

    // Reset while the overrides are in the filters changes what the filters hold as well.
    document->getChannelFilters(1).valid = true;
    document->getChannelFilters(2).valid = true;
    window = designactions::showDelayGainPopup({document, {0}, {}, {}});
    ASSERT_NE(window.getComponent(), nullptr);
    waitUntilShown(*window);
    popup = &popupOf(*window);
    click(popup->resetButton);
    ASSERT_TRUE(waitFor([&] { return !popup->precomputeToggle.getToggleState(); }));
    click(popup->cancelButton);
    ASSERT_TRUE(waitFor([&] { return window.getComponent() == nullptr; }));
    EXPECT_TRUE(document->gainDelayInFilter.get());
    EXPECT_EQ(document->getOutOfDateChannels(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(DesignDialogs, DelayGainWithTheToggleOffShowsWhatTheDeviceGetsAndTakesNoTyping)
{
    auto document = makeDocument(3);
    for (uint32_t ch = 0; ch < 3; ++ch)
        document->getChannelData(ch)->delayOverride_ms = 2.5f;
    document->setModified(false);
    SafeWindow window = designactions::showDelayGainPopup({document, {0}, {}, {}});
    ASSERT_NE(window.getComponent(), nullptr);
    waitUntilShown(*window);
    auto* popup = &popupOf(*window);
    auto& delay = popup->rows.rows[1]->delayLabel;
    EXPECT_TRUE(popup->computedLine.isShowing());
    EXPECT_EQ(popup->computedLine.getText(), "The device gets the computed delay and gain. To set your own, "
                                             "switch on \"Pre-compute delay and gain in filter\".");
    EXPECT_EQ(delay.getText(), "0.5");
    screenshot(*window, "delay-gain-computed");

    // A click opens nothing to type into, and keys change nothing.
    click(delay);
    testsupport::runMessageLoopFor(300);
    EXPECT_EQ(delay.getCurrentTextEditor(), nullptr);
    type("4");
    testsupport::runMessageLoopFor(100);
    EXPECT_EQ(delay.getText(), "0.5");

    // Switched on, the values can be typed; switched off again, the rows show the corrections.
    click(popup->precomputeToggle);
    ASSERT_TRUE(waitFor([&] { return popup->precomputeToggle.getToggleState(); }));
    EXPECT_FALSE(popup->computedLine.isVisible());
    typeInto(delay, "2.5");
    EXPECT_EQ(delay.getText(), "2.5");
    click(popup->precomputeToggle);
    ASSERT_TRUE(waitFor([&] { return !popup->precomputeToggle.getToggleState(); }));
    EXPECT_TRUE(popup->computedLine.isShowing());
    EXPECT_EQ(delay.getText(), "0.5");
    click(popup->okButton);
    ASSERT_TRUE(waitFor([&] { return window.getComponent() == nullptr; }));
    EXPECT_FALSE(document->gainDelayInFilter.get());
    EXPECT_TRUE(document->getOutOfDateChannels().empty()) << "nothing the device gets has changed";
}

TEST_F(DesignDialogs, DelayGainRefusesAProjectWithAChannelWithoutResults)
{
    testsupport::ScriptedDialogs dialogs;
    auto document = makeDocument(3);
    document->removeChannelData(1);
    EXPECT_EQ(designactions::showDelayGainPopup({document, {0}, {}, {}}), nullptr);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].text,
              "Speaker 2 has no measured results; its delay and gain cannot be set.");
}
} // namespace
