/*
 * Runs the filter export job on the real pool against a scripted fake device, and checks what the
 * device was sent, which message came back and what the task bar showed. The fixture installs a
 * two-channel project and the English texts; runExport then builds the fake from the script,
 * queues the job and pumps the message loop until the result has arrived and the busy count is
 * zero. A test therefore changes the script before it calls runExport. Tests that act in the
 * middle of an export queue the job themselves, with a wrapper that holds the download. Others
 * call the progress handler or the dump writer directly.
 */
#include "dsp/jobs/FilterExportJob.h"
#include "dsp/jobs/tests/JobTestSupport.h"
#include "model/OvrinFileManager.h"
#include "utils/config/AppConfiguration.h"
#include "utils/folders/AppFolders.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/TemporaryFolder.h"
#include "utils/testsupport/WorkerGate.h"

#include <velumo_io/testing/FakeDevice.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using namespace jobtest;
using velumo_io::testing::CallLog;
using velumo_io::testing::FakeDevice;
using velumo_io::testing::FakeDeviceScript;
using velumo_io::testing::FakeFilterSetScript;

namespace
{
// The root of the source tree, set at build time, so that data files are found whatever the
// working directory is.
const juce::String sourceDir(VELUMO_SOURCE_DIR);

/** Keeps every FilterExportMessage it is posted. */
class ExportReceiver : public utility::MessageListenerHandler<FilterExportMessage>
{
public:
    // The handler gets the message by reference, so the values that the tests look at are copied
    // out of it.
    struct Result
    {
        int result;
        juce::String text;
        int slot;
    };
    void handleMessage(const FilterExportMessage& m) override
    {
        results.push_back({m.result, m.text, m.slot});
    }
    // A list and not a single value, so that a wait can insist on exactly one message.
    std::vector<Result> results;
};

/** Records the task bar's task after every change: its text and progress. */
class RecordingTaskBar : public TaskBarView
{
public:
    // The vector belongs to the fixture and must outlive the task bar, which is handed over to the
    // TaskManager.
    explicit RecordingTaskBar(std::vector<std::pair<juce::String, float>>& seen) : states(seen) {}
    juce::Component& getComponent() override { return component; }
    // There may be no shown task, which records nothing. A state equal to the last one is dropped,
    // but one that comes back after a different state is recorded again.
    void refreshProgress() override
    {
        if (const auto task = TaskManager::getInstance()->getShownTask())
            if (states.empty() || states.back() != std::make_pair(task->getName(), task->getProgress()))
                states.emplace_back(task->getName(), task->getProgress());
    }

private:
    juce::Component component;
    std::vector<std::pair<juce::String, float>>& states;
};

/** A FakeDevice whose downloads (with progress or without) wait at their start until the test lets
    them go. */
class HeldDevice final : public velumo_io::Device2
{
public:
    // Refers to the fake without owning it, so the fake must be created first and destroyed last.
    explicit HeldDevice(FakeDevice& fakeDevice) : fake(fakeDevice) {}

    // The release is permanent: a download that starts later passes straight through. Tests that
    // hold the export elsewhere call this before they queue the job.
    void release()
    {
        const std::lock_guard guard(mutex);
        released = true;
        changed.notify_all();
    }
    // Polled from the test's message loop while a worker waits inside the download, hence the
    // lock.
    bool hasEntered() const
    {
        const std::lock_guard guard(mutex);
        return entered;
    }

    // The wait comes before the call is passed on, so while it lasts the fake has seen no download
    // and has reported no progress.
    velumo_io::EResult loadFilterSetFromXMLWithProgress(unsigned int slot, const char* xml,
                                                        unsigned int length,
                                                        velumo_io::IProgressCallback* progress) override
    {
        waitForRelease();
        return fake.loadFilterSetFromXMLWithProgress(slot, xml, length, progress);
    }
    // The download without progress is held too, because an entry without a device2 is served
    // through this call.
    velumo_io::EResult loadFilterSetFromXML(unsigned int s, const char* x, unsigned int l) override
    {
        waitForRelease();
        return fake.loadFilterSetFromXML(s, x, l);
    }

    // Everything else as the fake answers it.
    const char* name() const override { return fake.name(); }
    unsigned int getCapabilities() const override { return fake.getCapabilities(); }
    unsigned int maxNoOfInputChannels() const override { return fake.maxNoOfInputChannels(); }
    velumo_io::EResult getInputChannelName(unsigned int c, char* b, unsigned int s) const override
    {
        return fake.getInputChannelName(c, b, s);
    }
    unsigned int maxNoOfOutputChannels() const override { return fake.maxNoOfOutputChannels(); }
    velumo_io::EResult getOutputChannelName(unsigned int c, char* b, unsigned int s) const override
    {
        return fake.getOutputChannelName(c, b, s);
    }
    bool enumerateSamplerates(unsigned int i, unsigned int* r) const override
    {
        return fake.enumerateSamplerates(i, r);
    }
    unsigned int defaultSamplerate() const override { return fake.defaultSamplerate(); }
    velumo_io::EResult start(unsigned int r, const int* c, unsigned int n,
                             velumo_io::ICaptureCallback* cb) override
    {
        return fake.start(r, c, n, cb);
    }
    bool stop() override { return fake.stop(); }
    velumo_io::EResult playStimulus(const float* s, unsigned int n, const unsigned int* c, unsigned int cn,
                                    velumo_io::IStimulusCallback* cb) override
    {
        return fake.playStimulus(s, n, c, cn, cb);
    }
    velumo_io::EResult playStimulus(EStimulus k, const unsigned int* c, unsigned int cn,
                                    velumo_io::IStimulusCallback* cb) override
    {
        return fake.playStimulus(k, c, cn, cb);
    }
    void stopStimulus() override { fake.stopStimulus(); }
    bool isStimulusPlaying() const override { return fake.isStimulusPlaying(); }
    velumo_io::EResult queryStimulus(EStimulus k, unsigned int r, char* b, unsigned int s) override
    {
        return fake.queryStimulus(k, r, b, s);
    }
    double queryStimulusLatency() const override { return fake.queryStimulusLatency(); }
    unsigned int getNumberOfSlots() const override { return fake.getNumberOfSlots(); }
    bool setActiveSlot(unsigned int s) override { return fake.setActiveSlot(s); }
    unsigned int getActiveSlot() const override { return fake.getActiveSlot(); }
    bool enumFilterSets(unsigned int s, unsigned int i, velumo_io::FilterSet** set) const override
    {
        return fake.enumFilterSets(s, i, set);
    }
    velumo_io::EResult loadFilterSetFromPath(unsigned int s, const char* p) override
    {
        return fake.loadFilterSetFromPath(s, p);
    }
    bool discardFilterSet(velumo_io::FilterSet* set) override { return fake.discardFilterSet(set); }
    void setFilteringEnabled(bool e) override { fake.setFilteringEnabled(e); }
    bool getFilteringEnabled() override { return fake.getFilteringEnabled(); }
    bool setMasterVolume(float v) override { return fake.setMasterVolume(v); }
    float getMasterVolume(char* b, unsigned int s) const override { return fake.getMasterVolume(b, s); }
    float getChannelMaxAttenuation() const override { return fake.getChannelMaxAttenuation(); }
    bool setChannelAttenuation(unsigned int c, float a) override { return fake.setChannelAttenuation(c, a); }
    float getChannelAttenuation(unsigned int c) const override { return fake.getChannelAttenuation(c); }
    velumo_io::EResult getChannelName(EConfiguration k, unsigned int c, char* b,
                                      unsigned int s) const override
    {
        return fake.getChannelName(k, c, b, s);
    }
    velumo_io::EResult getDeviceSettingsPanel(void* p) override { return fake.getDeviceSettingsPanel(p); }
    velumo_io::EResult disposeOfSettingsPanel() override { return fake.disposeOfSettingsPanel(); }
    velumo_io::EResult getTopologyInformation(const char* t, unsigned int r, char* b,
                                              unsigned int s) const override
    {
        return fake.getTopologyInformation(t, r, b, s);
    }
    velumo_io::EResult getLastErrorMessage(char* b, unsigned int s) const override
    {
        return fake.getLastErrorMessage(b, s);
    }
    bool isConnected() const override { return fake.isConnected(); }
    velumo_io::EResult loadFilterSetFromPathWithProgress(unsigned int s, const char* p,
                                                         velumo_io::IProgressCallback* cb) override
    {
        return fake.loadFilterSetFromPathWithProgress(s, p, cb);
    }
    bool discardFilterSetWithProgress(velumo_io::FilterSet* set, velumo_io::IProgressCallback* cb) override
    {
        return fake.discardFilterSetWithProgress(set, cb);
    }
    velumo_io::EResult getSerialNumber(char* b, unsigned int s) const override
    {
        return fake.getSerialNumber(b, s);
    }

private:
    // Waiting gives up the mutex, which lets hasEntered and release in meanwhile. entered has no
    // notification of its own because the tests poll it. It stays set, so it tells that a download
    // has begun, not how many.
    void waitForRelease()
    {
        std::unique_lock guard(mutex);
        entered = true;
        changed.wait(guard, [this] { return released; });
    }

    FakeDevice& fake;
    // Mutable so that the const hasEntered can lock it.
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

/** Makes a project of channels channels, each with a FIIR filter of these taps at 48000 Hz, the
    current one. */
void installProject(const juce::String& title, uint32_t channels, const std::vector<float>& taps)
{
    // A fresh document is filled completely and then made current in one step; the document that
    // was current before is not edited. A second call thus acts like a user loading another
    // project.
    ovrin::OvrinDocument::Ptr document(new ovrin::OvrinDocument());
    document->title = title;
    document->channels = channels;
    document->filterSampleRates = std::vector<uint32_t>{48000};
    for (uint32_t c = 0; c < channels; ++c)
    {
        // Project channel c goes to output c, so a project of n channels needs n outputs. The
        // names count from zero: "Ch 0", "Ch 1".
        document->setChannelMapping(c, c, "Ch " + juce::String(c));
        auto* fiir = fiirCreate();
        fiirSetFIR(fiir, taps.data(), static_cast<unsigned int>(taps.size()));
        document->getChannelFilters(c).setMixedPhaseFIIR(48000, fiir);
        document->getChannelFilters(c).valid = true;
    }
    ovrin::OvrinFileManager::getInstance()->setDocument(document);
}

// Makes one filter for each listed channel, so {0, 3} gives f0 and f3. The channels decide whether
// two sets in a slot collide; the names are labels.
FakeFilterSetScript setOnChannels(std::string name, std::vector<unsigned int> channels)
{
    FakeFilterSetScript set{std::move(name), "FIIR", {}};
    for (const auto channel : channels)
        set.filters.push_back({juce::String("f" + juce::String(channel)).toStdString(), "", channel});
    return set;
}

class FilterExport : public JobFixture
{
protected:
    void SetUp() override
    {
        // Set before the TaskManager is asked for its bar, so that the bar is the recording one.
        TaskManager::setTaskBarFactory([this] { return std::make_unique<RecordingTaskBar>(taskStates); });
        // Without a bar taskStates would stay empty, and the checks on it would fail far from the
        // cause.
        ASSERT_NE(TaskManager::getInstance()->getTaskBarComponent(), nullptr);
        const auto language = juce::File(sourceDir + "/calibration-tool/assets/languages/en_us_generated.txt")
                                  .loadFileAsString();
        // The tests compare whole English sentences, so the texts must come from the real language
        // file. JUCE takes ownership of the mappings; false makes the keys case-sensitive.
        juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(language, false));

        // Three taps that are exact in binary, so that they come out of the XML as short decimals.
        installProject("Living room", 2, {0.25f, 1.0f, -0.5f});

        script.outputChannelNames = {"Left", "Right"};
        script.numberOfSlots = 2;
        // A loaded set covers channels 0 and 1, so a set already in the slot collides if it uses
        // either of them.
        script.loadedFilterSet = setOnChannels("Living room", {0, 1});
    }

    void TearDown() override
    {
        JobFixture::TearDown();
        // The factory captures this fixture, so it must be gone before the fixture is destroyed.
        TaskManager::setTaskBarFactory({});
        ovrin::OvrinFileManager::getInstance(true);
        // Deletes the mappings installed in SetUp and returns to untranslated texts.
        juce::LocalisedStrings::setCurrentMappings(nullptr);
    }

    /** Runs one export on the pool against a fake made from script, until its message and its last
        busy notice have arrived. */
    ExportReceiver::Result runExport(int slot, bool overwrite, bool version5 = true)
    {
        // A new fake for each run takes up script changes made since the last one. The call log is
        // shared between them, so its counts add up over several runs in one test.
        fake = std::make_unique<FakeDevice>(script, log);
        AudioManager::SDeviceEntry entry;
        entry.type = "Fake";
        entry.name = "Living room amp";
        entry.device = fake.get();
        // Without a device2 the job has to use the older download, which reports no progress.
        entry.device2 = version5 ? fake.get() : nullptr;

        auto* manager = DspJobManager::getInstance();
        busy = idle = 0;
        // Assigning to a scoped connection cuts the earlier one, so a second run in the same test
        // does not count signals twice.
        busyConnection = manager->busySignal.connect([this] { ++busy; });
        idleConnection = manager->idleSignal.connect([this] { ++idle; });
        manager->addJob(new FilterExportJob(&receiver, "Set", slot, 0, entry, overwrite), true);
        // Both conditions are needed: the message can arrive while the job is still counted as
        // busy, and the idle count would then be read too early. EXPECT is used because ASSERT
        // cannot leave a function that returns a value. A test that runs this twice must clear the
        // results in between.
        EXPECT_TRUE(testsupport::runMessageLoopUntil(
            [&] { return receiver.results.size() == 1 && manager->getBusyCount() == 0; }));
        // After a timeout the caller gets -1 for result and slot and no access to an empty vector,
        // so the test fails by its own checks.
        return receiver.results.empty() ? ExportReceiver::Result{-1, {}, -1} : receiver.results.front();
    }

    // Asks for index 0, 1, 2 and so on until the device says no; the first refused index is the
    // count. With one set, index 0 succeeds and index 1 fails. A fake must exist already.
    unsigned int setsInSlot(unsigned int slot) const
    {
        unsigned int count = 0;
        velumo_io::FilterSet* set = nullptr;
        while (fake->enumFilterSets(slot, count, &set))
            ++count;
        return count;
    }

    FakeDeviceScript script;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::unique_ptr<FakeDevice> fake;
    ExportReceiver receiver;
    std::vector<std::pair<juce::String, float>> taskStates;
    int busy = 0;
    int idle = 0;
    // Scoped, so that the manager's signals stop calling into the fixture once it is destroyed.
    boost::signals2::scoped_connection busyConnection;
    boost::signals2::scoped_connection idleConnection;
};

TEST_F(FilterExport, LoadsTheDocumentIntoTheSlotWithProgress)
{
    const auto outcome = runExport(1, false);
    EXPECT_EQ(outcome.result, velumo_io::Result_kOk);
    EXPECT_EQ(outcome.text, "");
    EXPECT_EQ(outcome.slot, 1);
    EXPECT_EQ(log->count("loadFilterSetFromXMLWithProgress"), 1u);
    EXPECT_EQ(setsInSlot(1), 1u);

    const auto sent = juce::parseXML(juce::String::fromUTF8(fake->lastLoadedXml().c_str()));
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->getTagName(), "Ovrin");
    // One child for each channel of the project, not for each output of the device.
    EXPECT_EQ(sent->getChildByName("Mera")->getNumChildElements(), 2);

    // The task shows the job's text, then the device's own line and its progress in order.
    ASSERT_TRUE(
        testsupport::runMessageLoopUntil([&] { return TaskManager::getInstance()->getTasks().empty(); }));
    std::vector<juce::String> texts;
    std::vector<float> fractions;
    // The record pairs a text with a fraction, and one can change while the other stays. Taking
    // them apart and merging neighbouring repeats gives two plain sequences: the new text at
    // fraction 0 adds a text but no second 0.
    for (const auto& [text, fraction] : taskStates)
    {
        if (texts.empty() || texts.back() != text)
            texts.push_back(text);
        // Values above 1 lie outside the range of a fraction and are left out.
        if (fraction <= 1.0f && (fractions.empty() || fractions.back() != fraction))
            fractions.push_back(fraction);
    }
    EXPECT_EQ(texts,
              (std::vector<juce::String>{"Loading filter to Living room amp...", "Downloading filter set"}));
    EXPECT_EQ(fractions, (std::vector<float>{0.0f, 0.5f, 1.0f}));

    // The job's own busy period and the pool job's are both ended.
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(idle, 1);
}

// The project has two channels and the device one output. Overwriting is allowed here, which shows
// that it does not get round this check.
TEST_F(FilterExport, ProjectWiderThanTheDeviceIsRefusedWithoutALoad)
{
    script.outputChannelNames = {"Mono"};
    const auto outcome = runExport(0, true);
    EXPECT_EQ(outcome.result, velumo_io::Result_kFailed);
    EXPECT_EQ(outcome.text, "Failed to load filter to the Living room amp, device supports only 1 channels");
    EXPECT_EQ(log->count("loadFilterSetFromXMLWithProgress"), 0u);
    // Both kinds of download are counted, so that a switch to the older call would not go
    // unnoticed.
    EXPECT_EQ(log->count("loadFilterSetFromXML"), 0u);
}

struct ConflictCase
{
    const char* name;
    bool overwrite;
    bool version5;
    std::vector<std::vector<unsigned int>> heldSets; // channels of the sets already in slot 0
    // The device answers with an overlap whatever the slot holds, so emptying the slot does not
    // help.
    bool deviceKeepsRefusing;
    int result;
    // Download calls in the whole run, the refused ones included.
    size_t loads;
    size_t discards;
    // Counted after the export: 1 after a success is the new set alone, without the sets held
    // before.
    unsigned int setsLeft;
    const char* text;
};

void PrintTo(const ConflictCase& c, std::ostream* os)
{
    *os << c.name;
}

class SlotConflict : public FilterExport, public ::testing::WithParamInterface<ConflictCase>
{
};

TEST_P(SlotConflict, IsResolvedByEmptyingTheSlotAndOneMoreLoad)
{
    const auto& p = GetParam();
    // Sized to the two slots of the script; just slot 0 is filled.
    script.filterSets.resize(2);
    for (size_t i = 0; i < p.heldSets.size(); ++i)
        script.filterSets[0].push_back(
            setOnChannels(("Held " + juce::String(static_cast<int>(i))).toStdString(), p.heldSets[i]));
    if (p.deviceKeepsRefusing)
    {
        // The scripted answer is tied to the name of the call, so it must go to the download that
        // this version of the device gets.
        script.scriptedResults[p.version5 ? "loadFilterSetFromXMLWithProgress" : "loadFilterSetFromXML"] =
            velumo_io::Result_kChannelOverlap;
        // The spaces around the text are there to be trimmed: the expected message has none.
        script.lastError = "  Slot is locked  ";
    }

    const auto outcome = runExport(0, p.overwrite, p.version5);
    EXPECT_EQ(outcome.result, p.result);
    EXPECT_EQ(outcome.text, p.text);
    EXPECT_EQ(log->count(p.version5 ? "loadFilterSetFromXMLWithProgress" : "loadFilterSetFromXML"), p.loads);
    EXPECT_EQ(log->count("discardFilterSet"), p.discards);
    EXPECT_EQ(setsInSlot(0), p.setsLeft);
}

// With overwriting and one held set, the first load is refused, the set is discarded and the
// second load succeeds: 2 loads, 1 discard, 1 set left. Renumbering expects 3 discards, including
// the set on channel 3 that does not collide; stepping an index upwards would miss sets, since
// after index 0 is discarded the next set becomes index 0. In the last case both discards belong
// to the first emptying, and nothing is left for the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlotConflict,
    ::testing::Values(
        ConflictCase{"WithoutOverwrite",
                     false,
                     true,
                     {{1}},
                     false,
                     velumo_io::Result_kChannelOverlap,
                     1,
                     0,
                     1,
                     "Channel 1 is in use"},
        ConflictCase{"WithOverwrite", true, true, {{1}}, false, velumo_io::Result_kOk, 2, 1, 1, ""},
        // The device renumbers the sets behind a discarded one: every set must still go.
        ConflictCase{
            "RenumberingDevice", true, true, {{0}, {3}, {1}}, false, velumo_io::Result_kOk, 2, 3, 1, ""},
        ConflictCase{"Version4Device", true, false, {{0}, {1}}, false, velumo_io::Result_kOk, 2, 2, 1, ""},
        // Still refused after emptying: the slot is emptied again and there is no third load.
        ConflictCase{"StillRefused",
                     true,
                     true,
                     {{0}, {1}},
                     true,
                     velumo_io::Result_kChannelOverlap,
                     2,
                     2,
                     0,
                     "Slot is locked"}),
    [](const auto& info) { return std::string(info.param.name); });

/** Where the export waits while the user loads another project. */
enum class ExportWait
{
    // The job has been constructed but has not begun to run, so the project must be captured by
    // the time it is queued, not when a worker takes it.
    queuedBehindAnotherJob,
    // The job runs and its download call has been entered, so the XML has already been handed
    // over.
    inTheDownload
};

struct LoadDuringExportCase
{
    const char* name;
    bool version5;
    ExportWait wait;
};

void PrintTo(const LoadDuringExportCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoadDuringExport : public FilterExport, public ::testing::WithParamInterface<LoadDuringExportCase>
{
protected:
    void SetUp() override
    {
        // One worker, so that a job ahead of the export keeps it from starting.
        SettingsManager::userSettings().setValue(settingkeys::cpu, 1);
        // Follows the setting, so that a manager created from here on sees it, and comes before
        // the new channel names, which it would otherwise replace with its own two.
        FilterExport::SetUp();
        // Room for the wider project too, so that only what was sent tells the projects apart.
        script.outputChannelNames = {"Left", "Right", "Centre", "Sub"};
    }
};

TEST_P(LoadDuringExport, SendsTheProjectAsItStoodWhenTheExportStarted)
{
    const auto& p = GetParam();
    fake = std::make_unique<FakeDevice>(script, log);
    HeldDevice held(*fake);
    AudioManager::SDeviceEntry entry;
    entry.name = "Living room amp";
    entry.device = &held;
    entry.device2 = p.version5 ? &held : nullptr;
    auto* manager = DspJobManager::getInstance();
    // With a second worker the export would start next to the job ahead of it, and the queued
    // cases would prove nothing.
    ASSERT_EQ(manager->getNumThreads(), 1);

    testsupport::WorkerGate worker;
    if (p.wait == ExportWait::queuedBehindAnotherJob)
    {
        // The device lets the download through from the start here, so the queue is the one thing
        // that holds the export.
        held.release();
        worker.occupy(*manager);
        // The worker must really be taken before the export is queued, or the export might run
        // before the project changes.
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return worker.isHolding(); }));
    }
    else
        worker.open();
    manager->addJob(new FilterExportJob(&receiver, "Living room", 1, 0, entry, false), true);
    if (p.wait == ExportWait::inTheDownload)
    {
        // Without this wait the new project could be installed before the job has got as far as
        // its download.
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return held.hasEntered(); }));
    }

    // The user loads another project, wider and with other filters, while the export waits.
    installProject("Kitchen", 3, {2.0f, -1.0f});
    // Both are opened in either case; the one that was open already is not affected.
    worker.open();
    held.release();
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&] { return receiver.results.size() == 1 && manager->getBusyCount() == 0; }));
    EXPECT_EQ(receiver.results[0].result, velumo_io::Result_kOk) << receiver.results[0].text;
    EXPECT_EQ(log->count(p.version5 ? "loadFilterSetFromXMLWithProgress" : "loadFilterSetFromXML"), 1u);

    const auto sent = juce::parseXML(juce::String::fromUTF8(fake->lastLoadedXml().c_str()));
    ASSERT_NE(sent, nullptr);
    const auto* mera = sent->getChildByName("Mera");
    ASSERT_NE(mera, nullptr);
    EXPECT_EQ(mera->getStringAttribute("ProjectName"), "Living room");
    EXPECT_EQ(mera->getStringAttribute("FileName"), "Living room.filter");
    // Two channels from the first project; the second one would give 3.
    EXPECT_EQ(mera->getStringAttribute("ChannelCount"), "2");
    ASSERT_EQ(mera->getNumChildElements(), 2);
    for (const auto* channel : mera->getChildIterator())
    {
        const auto* taps =
            channel->getChildByName("Coefficients")->getChildByName("FIR")->getChildByName("taps");
        // The taps of the second project would read as 2 and -1. The blank before the closing
        // bracket belongs to the expected text.
        EXPECT_EQ(taps->getAllSubText(), "[0.25 1 -0.5 ]") << channel->getStringAttribute("Name");
    }
}

// Both kinds of download are combined with both places to wait, because each pair takes a
// different path to the device.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadDuringExport,
    ::testing::Values(LoadDuringExportCase{"QueuedVersion5", true, ExportWait::queuedBehindAnotherJob},
                      LoadDuringExportCase{"QueuedVersion4", false, ExportWait::queuedBehindAnotherJob},
                      LoadDuringExportCase{"DownloadingVersion5", true, ExportWait::inTheDownload},
                      LoadDuringExportCase{"DownloadingVersion4", false, ExportWait::inTheDownload}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterExport, ThrowingDeviceBecomesAFailureMessage)
{
    // One exception comes out of the download itself, the other out of the query for the number of
    // outputs, so the job is left at two different points.
    for (const char* operation : {"loadFilterSetFromXMLWithProgress", "maxNoOfOutputChannels"})
    {
        SCOPED_TRACE(operation);
        // runExport waits for exactly one result, so the one from the first round has to go.
        receiver.results.clear();
        script.throwingOperations = {operation};
        const auto outcome = runExport(0, true);
        EXPECT_EQ(outcome.result, velumo_io::Result_kFailed);
        EXPECT_EQ(outcome.text, juce::String("FakeDevice: scripted failure in ") + operation);
        EXPECT_EQ(idle, 1) << "the busy period ends after a failure too";
    }
    // The task must be removed after an exception too, or it would stay in the task bar.
    ASSERT_TRUE(
        testsupport::runMessageLoopUntil([&] { return TaskManager::getInstance()->getTasks().empty(); }));
}

TEST_F(FilterExport, DownloadStoppedByTheDeviceReportsItsMessage)
{
    script.scriptedResults["loadFilterSetFromXMLWithProgress"] = velumo_io::Result_kFailed;
    // The line break at the end has to be gone from the message.
    script.lastError = "The download was cancelled\n";
    const auto outcome = runExport(1, true);
    EXPECT_EQ(outcome.result, velumo_io::Result_kFailed);
    EXPECT_EQ(outcome.text, "The download was cancelled");
    // Overwriting is allowed, yet there is no second try: a plain failure is not a channel
    // overlap, so emptying the slot would not help.
    EXPECT_EQ(log->count("loadFilterSetFromXMLWithProgress"), 1u);
}

// A device's reason longer than the buffer it is first read into: the message still gives it, quoted
// from the text taken whole (its length is the device's), and a device that hands it over has none left.
TEST_F(FilterExport, ARefusalLongerThanTheReadingBufferStillGivesTheReason)
{
    // The 10 characters of the opening plus 3000 make the 3010 that the message states.
    const std::string refusal = "Slot busy " + std::string(3000, 'r');
    for (const bool handsOver : {true, false})
    {
        SCOPED_TRACE(handsOver ? "hands the text over" : "keeps the text");
        receiver.results.clear();
        script.scriptedResults["loadFilterSetFromXMLWithProgress"] = velumo_io::Result_kFailed;
        script.lastError = refusal;
        script.clearErrorOnRead = handsOver;
        const auto outcome = runExport(1, true);
        EXPECT_EQ(outcome.result, velumo_io::Result_kFailed);
        // The quote stops after 300 characters, here the opening and 290 of the repeated letter,
        // and is followed by the full length.
        EXPECT_EQ(outcome.text, juce::String(refusal.substr(0, 300)) + "... (3010 characters)");
        char buffer[16] = {};
        // Shows what the export left behind in the device. If the text was handed over, nothing is
        // left to read; if it was kept, its 3010 characters do not fit into 16 bytes.
        EXPECT_EQ(fake->getLastErrorMessage(buffer, sizeof buffer),
                  handsOver ? velumo_io::Result_kNoErrors : velumo_io::Result_kBufferTooSmall);
    }
}

TEST_F(FilterExport, CancellingTheTaskStopsTheDownload)
{
    // Built by hand because runExport returns only after the export has ended, which is too late
    // to cancel it.
    fake = std::make_unique<FakeDevice>(script, log);
    HeldDevice held(*fake);
    AudioManager::SDeviceEntry entry;
    entry.name = "Living room amp";
    entry.device = &held;
    entry.device2 = &held;
    auto* tasks = TaskManager::getInstance();
    DspJobManager::getInstance()->addJob(new FilterExportJob(&receiver, "Set", 1, 0, entry, true), true);

    // The user cancels the job's task while the device is about to download.
    Task::Ptr task;
    // The job gives no access to the id of its task, so the task is found by its text. Waiting for
    // the held download as well makes sure that the cancel comes after the job has started it.
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&]
        {
            for (const auto& t : tasks->getTasks())
                if (t->getName() == "Loading filter to Living room amp...")
                    task = t;
            return task != nullptr && held.hasEntered();
        }));
    EXPECT_TRUE(task->isCancellable());
    // Cancelled before the release, so the download meets a cancelled task as soon as it goes on.
    task->cancel();
    held.release();

    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&] { return receiver.results.size() == 1 && DspJobManager::getInstance()->getBusyCount() == 0; }));
    EXPECT_EQ(receiver.results[0].result, velumo_io::Result_kFailed);
    EXPECT_EQ(receiver.results[0].text, "The download was cancelled");
    // The slot must stay empty: a cancelled download leaves no set behind.
    EXPECT_EQ(setsInSlot(1), 0u);
}

TEST_F(FilterExport, CancelledTaskStopsTheDownloadAtTheNextReport)
{
    auto* tasks = TaskManager::getInstance();
    const auto id = tasks->addCancellableTask("Loading filter to amp...", true);
    // The new task is not there at once; the loop has to run before it can be found.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return tasks->findTask(id) != nullptr; }));
    ProgressCallbackHandler handler(id, "Loading filter to amp...");

    struct TextCase
    {
        const char* text;
        // Number of characters to use, or -1 for the text up to its terminating null.
        int length;
        juce::String shown;
    };
    // A leading "##" is removed and the rest replaces the task's text. Other text is appended to
    // the handler's own after a colon: 12 characters of "block 2 of 5 and more" give "block 2 of
    // 5". An empty or null text shows the handler's own text alone, and the length of 4 given with
    // null is not used.
    for (const auto& c :
         {TextCase{"##Erasing slot", -1, "Erasing slot"},
          TextCase{"block 2 of 5 and more", 12, "Loading filter to amp...: block 2 of 5"},
          TextCase{"", 0, "Loading filter to amp..."}, TextCase{nullptr, 4, "Loading filter to amp..."}})
    {
        EXPECT_TRUE(handler.message(c.text, c.length));
        ASSERT_TRUE(
            testsupport::runMessageLoopUntil([&] { return tasks->findTask(id)->getName() == c.shown; }))
            << c.shown;
    }
    EXPECT_TRUE(handler.progress(0.25f));

    tasks->findTask(id)->cancel();
    // After the cancel the three calls answer false, which tells the device to stop. The loop is
    // not run in between, so the cancel takes effect at once.
    EXPECT_FALSE(handler.progress(0.5f));
    EXPECT_FALSE(handler.message("more", -1));
    EXPECT_FALSE(handler.shouldGoOn());
    // No job stands behind this task, so the test removes it itself.
    tasks->removeTask(id);
}

TEST_F(FilterExport, DumpsStayInsideTheFiltersFolderAndAreNumbered)
{
    // The dump folder sits alone in a private folder, so anything escaping it shows up beside it.
    const auto outer = testsupport::createTemporaryFolder("velumo-dump");
    const auto folder = outer.getChildFile("Filters");
    ASSERT_TRUE(folder.createDirectory());
    juce::XmlElement document("Ovrin");
    std::vector<juce::String> names;
    for (int i = 0; i < 3; ++i)
    {
        // The title holds a parent folder and a separator, which must not work as a path. It is
        // the same in each round, so from the second one on the name is already taken.
        const auto written = FilterExportJob::writeExportDump(document, "../x/y", folder);
        ASSERT_TRUE(written.existsAsFile());
        EXPECT_EQ(written.getParentDirectory(), folder);
        names.push_back(written.getFileName());
    }
    EXPECT_FALSE(names[0].contains("/"));
    EXPECT_FALSE(names[0].contains(".."));
    // The first file has no number and the count starts at 2: a.xml is followed by a (2).xml and a
    // (3).xml.
    EXPECT_EQ(names[1], names[0].upToLastOccurrenceOf(".xml", false, false) + " (2).xml");
    EXPECT_EQ(names[2], names[0].upToLastOccurrenceOf(".xml", false, false) + " (3).xml");
    // The one entry is the Filters folder itself; a dump that had climbed out of it would make it
    // two.
    EXPECT_EQ(outer.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    outer.deleteRecursively();
}

TEST_F(FilterExport, DumpIsWrittenWhenItsHiddenSettingIsOn)
{
    const juce::File config(sourceDir + "/calibration-tool/src/dsp/jobs/tests/data/export-dump-test.conf");
    AppConfiguration::useFile(config);
    // The key of the setting comes from the test's configuration file, so the active configuration
    // has to be switched before it is read.
    const auto key = AppConfiguration::get("test.exportDumpKey");
    // With an empty key the next line would not switch on the setting that this test is about.
    ASSERT_TRUE(key.isNotEmpty());
    SettingsManager::userSettings().setValue(key, true);
    // Changes the current document in place and before the export, which takes its title from
    // there.
    ovrin::OvrinFileManager::getInstance()->getDocument()->title = "../x/y";

    EXPECT_EQ(runExport(0, false).result, velumo_io::Result_kOk);
    const auto filters = getAppFolder(AppFolder::filters);
    // Looks in the filters folder alone, not below it, so a dump that ended up in a subfolder is
    // not counted.
    const auto dumps = filters.findChildFiles(juce::File::findFiles, false, "export_*.xml");
    ASSERT_EQ(dumps.size(), 1);
    // The dump must match what the device received character for character, not just in meaning.
    EXPECT_EQ(juce::String::fromUTF8(fake->lastLoadedXml().c_str()), dumps[0].loadFileAsString());
    // Read as a path from the filters folder, the title would lead to a sibling named x.
    EXPECT_FALSE(filters.getSiblingFile("x").exists());
    // Leaves the test's configuration file, so that it does not stay in use for later tests.
    AppConfiguration::useFile({});
}
} // namespace
