// The remote time-correction finalisation against the service stand-in over loopback HTTP: every
// reply code, the checks of the reply, the phase-cancellation rebuild and the payload form.
#include "DspService.h"
#include "DesignChain.h"
#include "ServiceSwitch.h"

#include "audio/tests/HostTestSupport.h"

#include "dsp/jobs/FinalizeTimeCorrFilterJob.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "dsp/toolbox/TimeCorrectionFir.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/archive/ServiceExchange.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/config/AppConfiguration.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

using namespace ovrintoolbox;
using velumo::dspservice::DspService;
using velumo::dspservice::Fault;
using velumo::dspservice::ServiceConfig;
using velumo::dspservice::ServiceSwitch;

namespace
{
// The build passes this root in as a macro, so the configuration and reference files are found
// whatever directory the tests run from.
const juce::File sourceDir(VELUMO_SOURCE_DIR);

// The same channel number gives the same record on each call, so tests call it again to work out
// what was asked for and what must come back. Both channels want 48000; 96000 is asked for by
// channel 0 alone and 44100 by channel 1 alone, which lets a test notice a mix-up.
SingleChannelServerComputationInputData requestRecord(std::uint32_t channel)
{
    SingleChannelServerComputationInputData record;
    record.desiredSampleRates =
        channel == 0 ? std::vector<std::uint32_t>{48000, 96000} : std::vector<std::uint32_t>{44100, 48000};
    // The first pair depends on the channel (0.05 for channel 0, 0.06 for channel 1), so the two
    // channels send different data even at the rate they share.
    record.excessPhaseZeros = {{0.05 + 0.01 * channel, 1.15}, {0.2, 1.3}};
    record.reverseSign = channel == 1;
    record.sampleRate = 48000;
    record.filterLengthMs = 20.0f;
    record.winLengthMs = 5.0f;
    record.magnDistThreshold = 70.0f;
    record.isValid = true;
    return record;
}

// Base of the job tests: a two-channel document with a request record in each channel, a job that
// finds its service through the user settings, and a message loop that the test itself pumps. A
// test points the settings at a service first, runs the job through runJob or runReportingJob,
// then reads the document with fir.
class FinalizeTimeCorrFilter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppConfiguration::useFile(
            sourceDir.getChildFile("calibration-tool/src/utils/tests/data/crypto-test.conf"));
        document = new ovrin::OvrinDocument();
        document->srPlay = 48000u;
        document->channels = 2u;
        for (std::uint32_t c = 0; c < 2; ++c)
        {
            auto& filters = document->getChannelFilters(c);
            filters.serverInputData = requestRecord(c);
            // Starts as true so that a failed job has something to change: the failure tests check
            // that it turned false.
            filters.valid = true;
            // An old FIR at a rate nobody asks for: kept on success, untouched on failure.
            std::vector<float> old(8, 0.5f);
            const Vector<float> taps{8, old.data()};
            filters.setTimeCorrFIR(88200, &taps);
        }
    }

    void TearDown() override
    {
        // The fixture lets go of its document first, then pumps the loop until no job counts as
        // busy. Only then are the manager singletons called with true, so that no job of this test
        // is still running into the next one.
        document = nullptr;
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        DspJobManager::getInstance(true);
        TaskManager::getInstance(true);
    }

    // The job takes no address as an argument, so the location must be set before the job is
    // started. A later call redirects the next run, as the transfer tests do to go from one
    // service to another.
    void pointAt(const std::string& location)
    {
        SettingsManager::userSettings().setValue("DspServiceLocation", juce::String(location));
    }

    /** The limit of the whole exchange, for tests that wait for it. */
    static void shortenDeadline(int ms)
    {
        SettingsManager::userSettings().setValue("DspServiceTimeoutMs", ms);
    }

    /** How a job run ended, as its reporting group saw it. */
    struct Ended
    {
        // Stays 0 when the group reports no error for the job as a whole.
        int result = 0;
        juce::StringArray reasons;
        // Wall time from just before the job is added until the message loop wait returns, so it
        // includes the delivery of the end callback.
        double ms = 0.0;
    };

    /** Runs the job in a reporting group; whileWaiting is called on the message thread while the job
        runs, with the group id. */
    Ended runReportingJob(bool interactive, const std::function<void(std::uint64_t)>& whileWaiting = {})
    {
        auto* manager = DspJobManager::getInstance();
        // Shared with the callback: a run that outlasts the wait must not write into this frame.
        struct Run
        {
            bool done = false;
            Ended ended;
        };
        const auto run = std::make_shared<Run>();
        const auto id = manager->createTask("FinalizeTimeCorrFilterJob");
        // The group is registered before the job is added, so even a job that ends at once finds
        // the callback in place.
        manager->startReportingGroup(
            id, nullptr,
            [run](std::uint32_t, void*, const DspJobErrors& errors, const juce::StringArray& reasons)
            {
                const auto whole = errors.find(wholeJobChannel);
                // The errors are keyed by channel. Only the entry for the whole job counts here,
                // and a missing entry means success.
                run->ended.result = whole != errors.end() ? static_cast<int>(whole->second) : 0;
                run->ended.reasons = reasons;
                run->done = true;
            },
            1);
        const auto start = std::chrono::steady_clock::now();
        manager->addJob(new FinalizeTimeCorrFilterJob(id, document, interactive), true);
        EXPECT_TRUE(testsupport::runMessageLoopUntil(
            [&]
            {
                // This runs at each check of the condition, before the done flag is read, so
                // whileWaiting may be called many times and once more after the job has ended. A
                // callback that must act once has to remember that it did.
                if (whileWaiting)
                    whileWaiting(id);
                return run->done;
            },
            120000));
        // If the wait ran out, this copy still holds the defaults, among them result 0. The failed
        // expectation above is then what marks the run.
        auto ended = run->ended;
        ended.ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return ended;
    }

    /** Every channel's filters are not valid and hold no FIR at the rates they asked for. */
    void expectCleared()
    {
        // The rates come from a fresh requestRecord and not from the document, so the check does
        // not depend on what the job left there. The FIR at 88200 is not looked at.
        for (std::uint32_t c = 0; c < 2; ++c)
        {
            EXPECT_FALSE(document->getChannelFilters(c).valid);
            for (const auto rate : requestRecord(c).desiredSampleRates)
                EXPECT_EQ(fir(c, rate), nullptr);
        }
    }

    /** The job's result: 0 when its group has no error. */
    int runJob()
    {
        // Runs the job without a user (last argument false) and keeps only the error code. Tests
        // that need the reasons, the duration or a hook during the run use runReportingJob.
        const auto errors =
            designchain::runStage("FinalizeTimeCorrFilterJob",
                                  [this](std::uint64_t id) {
                                      DspJobManager::getInstance()->addJob(
                                          new FinalizeTimeCorrFilterJob(id, document, false), true);
                                  });
        const auto whole = errors.find(wholeJobChannel);
        return whole != errors.end() ? static_cast<int>(whole->second) : 0;
    }

    // Gives null for a rate without an entry, an entry without filters and a FIR without samples
    // alike. It looks up with find, so asking for a rate does not add it to the map. The pointer
    // leads into the document and holds only until that FIR is replaced.
    const Vector<float>* fir(std::uint32_t channel, std::uint32_t rate)
    {
        auto& filters = document->getChannelFilters(channel);
        const auto it = filters.filters.find(rate);
        if (it == filters.filters.end() || it->second == nullptr || it->second->timeCorrFIR.items == nullptr)
            return nullptr;
        return &it->second->timeCorrFIR;
    }

    // Members are destroyed in reverse order, so the document goes first, then the temporary home,
    // and the JUCE message system last.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    ovrin::OvrinDocument::Ptr document;
};

TEST_F(FinalizeTimeCorrFilter, StoresEachChannelsFirsAtItsOwnRatesFromTheService)
{
    DspService service({});
    pointAt(service.location());
    ASSERT_EQ(runJob(), 0);
    // Both channels travel in a single request.
    EXPECT_EQ(service.requestCount(), 1);

    for (std::uint32_t c = 0; c < 2; ++c)
    {
        for (const auto rate : requestRecord(c).desiredSampleRates)
        {
            float* expected = nullptr;
            int length = 0;
            // The expected FIR is computed here from the same record, and the samples are then
            // compared for exact equality. The way through the service and the reply must
            // therefore not round a single float.
            ASSERT_EQ(timeCorrectionFir(requestRecord(c), rate, &expected, length), OK);
            // Takes over the raw array at once, because a failed ASSERT below leaves the test
            // early.
            OtbPtr<float> owner(expected);
            const auto* stored = fir(c, rate);
            ASSERT_NE(stored, nullptr) << "channel " << c << " rate " << rate;
            ASSERT_EQ(stored->size, length);
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(stored->items[i], expected[i]);
        }
        EXPECT_NE(fir(c, 88200), nullptr) << "a rate absent from the reply keeps its FIR";
    }
    // 44100 belongs to channel 1 and 96000 to channel 0, so a FIR at either place would mean that
    // one channel got the other's result.
    EXPECT_EQ(fir(0, 44100), nullptr);
    EXPECT_EQ(fir(1, 96000), nullptr);

    // The seven form parameters in order, with the payload last.
    const auto form = service.lastParameters();
    // Must be an ASSERT: the lines below index seven entries.
    ASSERT_EQ(form.size(), 7u);
    const char* names[] = {"cfg", "inst", "os", "fw", "product", "machine", "data"};
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(form[i].first, names[i]);
    EXPECT_EQ(form[0].second, "velumo-ct:3");
    // The payload is compared as text with a second encoding of the records in channel order, so
    // encoding the same input twice has to give the same characters.
    EXPECT_EQ(form[6].second, service::encodeRequest({requestRecord(0), requestRecord(1)}).toStdString());
}

// One faulty reply and the job result it must lead to.
struct ReplyCase
{
    // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
    // letters and digits.
    const char* name;
    Fault fault;
    // Text for the fault to send; only the OtbName cases set it, the others leave it empty.
    const char* faultText;
    int expected;
};

// Joins the document fixture with a parameter, so each reply case starts from a fresh document
// with valid filters.
class FinalizeReplyCodes : public FinalizeTimeCorrFilter, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(FinalizeReplyCodes, FailureClearsRequestedFirsAndMarksFiltersInvalid)
{
    ServiceConfig config;
    config.fault = GetParam().fault;
    config.faultText = GetParam().faultText;
    DspService service(config);
    pointAt(service.location());
    // Only the late reply has to run into the limit, so only this case shortens it, to one second.
    // The other faults must fail without help from the deadline.
    if (GetParam().fault == Fault::late)
        shortenDeadline(1000);

    EXPECT_EQ(runJob(), GetParam().expected);
    for (std::uint32_t c = 0; c < 2; ++c)
    {
        EXPECT_FALSE(document->getChannelFilters(c).valid);
        for (const auto rate : requestRecord(c).desiredSampleRates)
            EXPECT_EQ(fir(c, rate), nullptr);
        // The clearing is limited to the rates that were asked for: the old FIR at 88200 survives
        // a failure too.
        EXPECT_NE(fir(c, 88200), nullptr);
    }
}

// A status that names a known error becomes that error's number: FFTFILT_INVALID_INPUT gives 51 in
// either spelling, so case does not matter. A name that is not known gives 177. The other faults
// end in the general -1.
INSTANTIATE_TEST_SUITE_P(Replies, FinalizeReplyCodes,
                         ::testing::Values(ReplyCase{"EmptyBody", Fault::emptyBody, "", -1},
                                           ReplyCase{"UnknownStatus", Fault::unknownStatus, "", -1},
                                           ReplyCase{"OtbName", Fault::otbName, "FFTFILT_INVALID_INPUT", 51},
                                           ReplyCase{"OtbNameAnyCase", Fault::otbName,
                                                     "fftFilt_invalid_INPUT", 51},
                                           ReplyCase{"OtbUnknownName", Fault::otbName, "NOT_A_CODE", 177},
                                           ReplyCase{"CountMismatch", Fault::countMismatch, "", -1},
                                           ReplyCase{"Garbage", Fault::garbage, "", -1},
                                           ReplyCase{"OversizedPayload", Fault::oversized, "", -1},
                                           ReplyCase{"ReplyAfterTimeOut", Fault::late, "", -1}),
                         [](const ::testing::TestParamInfo<ReplyCase>& info)
                         { return std::string(info.param.name); });

TEST_F(FinalizeTimeCorrFilter, ClosedPortIsNoConnection)
{
    std::uint16_t port = 0;
    {
        // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of
        // this block, so nothing listens there when the job connects.
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
        port = probe.local_endpoint().port();
    }
    pointAt("http://127.0.0.1:" + std::to_string(port) + "/timecorr");
    EXPECT_EQ(runJob(), -1);
    EXPECT_FALSE(document->getChannelFilters(0).valid);
}

// One hostile service and the words the user must get for it. The same text is expected in the
// box, in the group's reasons and in the log, so a change of wording has to be made here as well.
struct TransferCase
{
    const char* name;
    Fault fault;
    int deadlineMs; // 0: the product's
    const char* shown;
};

/** The reply cap the oversized case sets, so that sanitizer builds need not read the product's 24 MB. */
constexpr int testReplyCapBytes = 1 << 20;

// Each case gets its own document and both of its services, so no fault carries over to the next
// case.
class FinalizeTransferFaults : public FinalizeTimeCorrFilter,
                               public ::testing::WithParamInterface<TransferCase>
{
};

// A hostile service fails the job within the deadline with words the user reads in a box and in the
// group's report; a well-behaved service beside it still serves the next run.
TEST_P(FinalizeTransferFaults, EndWithinTheDeadlineNamedAndLeaveAWellBehavedServiceWorking)
{
    ServiceConfig config;
    config.fault = GetParam().fault;
    // Twice the cap, 2097152 bytes against 1048576, must fail for its size. The garbage body below
    // is half the cap, 524288 bytes, so it passes the size check and has to fail because it cannot
    // be decoded.
    config.oversizedBodyBytes = 2 * testReplyCapBytes;
    config.garbageBodyBytes = testReplyCapBytes / 2;
    DspService hostile(config);
    DspService wellBehaved({});
    if (GetParam().deadlineMs > 0)
        shortenDeadline(GetParam().deadlineMs);
    // Both runs of this test use this cap and any shortened deadline, so the well-behaved
    // service's reply must fit within them too.
    SettingsManager::userSettings().setValue("DspServiceMaxReplyBytes", testReplyCapBytes);
    testsupport::ScriptedDialogs dialogs;
    hosttest::LogCapture log;

    pointAt(hostile.location());
    // Interactive, because a run without a user shows no box and the checks of the dialog below
    // would find none.
    const auto ended = runReportingJob(true);
    std::cout << "[ figures  ] " << GetParam().name << ": error after " << ended.ms << " ms\n";
    EXPECT_EQ(ended.result, -1);
    EXPECT_EQ(ended.reasons, juce::StringArray(GetParam().shown));
    const auto boxes = dialogs.boxes();
    // Exactly one box, and an ASSERT because the next lines read the first entry.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "DSP server processing failed");
    EXPECT_EQ(boxes[0].text, GetParam().shown);
    expectCleared();
    // The reason is logged, quoting at most a few hundred characters of what the service sent.
    EXPECT_TRUE(log.contains("DSP Server response '" + std::string(GetParam().shown) + "'")) << log.all();
    // The garbage case sends half a megabyte, so a log line that quoted the whole body would break
    // this limit by far.
    for (const auto& line : log.lines())
        EXPECT_LE(line.size(), 1000u) << line.substr(0, 300);

    // The second run uses the document that the first has just cleared, which shows that a failure
    // leaves it fit for another try.
    pointAt(wellBehaved.location());
    EXPECT_EQ(runReportingJob(true).result, 0);
    EXPECT_NE(fir(0, 48000), nullptr);
    EXPECT_NE(fir(1, 44100), nullptr);
    // One request from the second run alone: the failed run did not reach this service.
    EXPECT_EQ(wellBehaved.requestCount(), 1);
}

// An empty body is reported in the same words as a reply that does not come in time. A 500 status
// fails although its body reads as a success. A payload that cannot be decoded, a missing
// separator, an HTML page and an unknown status share one text.
INSTANTIATE_TEST_SUITE_P(
    Faults, FinalizeTransferFaults,
    ::testing::Values(TransferCase{"Trickle", Fault::trickle, 1500, "Server timeout!"},
                      TransferCase{"NeverAnswers", Fault::late, 1500, "Server timeout!"},
                      TransferCase{"EmptyBody", Fault::emptyBody, 0, "Server timeout!"},
                      TransferCase{"ErrorStatusWithSuccessBody", Fault::errorStatusOkBody, 0,
                                   "Server error 500"},
                      TransferCase{"OversizedBody", Fault::oversizedBody, 0, "Server reply too large!"},
                      TransferCase{"TruncatedBody", Fault::truncatedBody, 0, "Server reply incomplete!"},
                      TransferCase{"UndecodablePayload", Fault::garbage, 0, "Server reply unreadable!"},
                      TransferCase{"BodyWithoutStatus", Fault::noSeparator, 0, "Server reply unreadable!"},
                      TransferCase{"HtmlErrorPage", Fault::errorPage, 0, "Server reply unreadable!"},
                      TransferCase{"UnknownStatus", Fault::unknownStatus, 0, "Server reply unreadable!"}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

/** How a running job is asked to end. */
enum class EndRequest
{
    groupCancelled,
    poolStopped // as the application's shutdown does
};

// Runs the same trickling exchange once for each way of ending the job.
class FinalizeAskedToEnd : public FinalizeTimeCorrFilter, public ::testing::WithParamInterface<EndRequest>
{
};

// With the product's deadline, a reply at 150 bytes/s would hold the job for the whole of it: asked to
// end while it reads, the job ends at once, shows nothing and stores nothing.
TEST_P(FinalizeAskedToEnd, WhileReadingATrickleTheJobEndsSoon)
{
    ServiceConfig config;
    config.fault = Fault::trickle;
    config.trickleBytesPerSecond = 150;
    DspService hostile(config);
    pointAt(hostile.location());
    testsupport::ScriptedDialogs dialogs;

    // Empty until the request to end has been made, so it serves both as the start of the
    // measurement and as the mark that the request was sent.
    std::optional<std::chrono::steady_clock::time_point> asked;
    const auto ended = runReportingJob(true,
                                       [&](std::uint64_t group)
                                       {
                                           // The hook is called repeatedly. It waits until the
                                           // service has counted a request, so that the job is
                                           // inside the exchange when it is asked to end, and it
                                           // does nothing once it has asked.
                                           if (asked || hostile.requestCount() == 0)
                                               return;
                                           asked = std::chrono::steady_clock::now();
                                           if (GetParam() == EndRequest::groupCancelled)
                                               DspJobManager::getInstance()->cancelGroup(group);
                                           else
                                               DspJobManager::getInstance()->removeAllJobs(true, 0);
                                       });
    // Guards the dereference below: without a request to the service the hook never sets the time.
    ASSERT_TRUE(asked.has_value());
    std::cout << "[ figures  ] ended "
              << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *asked).count()
              << " ms after the request to end\n";
    // A cancelled job has its own code, distinct from the -1 of a failed exchange, and comes
    // without a reason or a box. Its filters are cleared all the same.
    EXPECT_EQ(ended.result, ERR_OPERATION_CANCELED);
    EXPECT_TRUE(ended.reasons.isEmpty());
    EXPECT_TRUE(dialogs.boxes().empty());
    expectCleared();
}

INSTANTIATE_TEST_SUITE_P(Requests, FinalizeAskedToEnd,
                         ::testing::Values(EndRequest::groupCancelled, EndRequest::poolStopped),
                         [](const ::testing::TestParamInfo<EndRequest>& info) {
                             return info.param == EndRequest::groupCancelled ? "GroupCancelled"
                                                                             : "PoolStopped";
                         });

// A whole-application run switches the running service down and up again through its named pipe:
// while down no request reaches it and the job fails as with no service at all; once up, the same
// port serves again.
TEST_F(FinalizeTimeCorrFilter, AServiceSwitchedDownFailsTheJobAndServesAgainOnceUp)
{
    DspService service({});
    pointAt(service.location());
    // Placed in the temporary home, so that each test gets a pipe of its own.
    const auto pipe = home.getFolder().getChildFile("dsp-service.control").getFullPathName().toStdString();
    // Declared after the service and therefore destroyed before it, which the reference held by
    // the pipe's callback needs.
    ServiceSwitch serviceSwitch(service, pipe);
    // Opens and closes the pipe for each command; the line is flushed at the latest when the
    // stream closes. A failed ASSERT in here leaves only the lambda, not the test.
    const auto send = [&pipe](const char* line)
    {
        std::ofstream out(pipe); // the service holds the pipe open: this never blocks
        ASSERT_TRUE(out.is_open());
        out << line << "\n";
    };
    // Tries a bare connection and sends nothing, so these probes do not show up in the request
    // count checked below. Only a refused connection counts; another error gives false.
    const auto refused = [&service]
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        boost::system::error_code error;
        socket.connect({boost::asio::ip::address_v4::loopback(), service.port()}, error);
        return error == boost::asio::error::connection_refused;
    };
    // Writing to the pipe returns before the service has acted, so the effect has to be polled
    // for: up to 2000 sleeps of 5 ms, about 10 seconds plus the time of the checks. The condition
    // is evaluated once more at the end for the result.
    const auto waitFor = [](auto condition)
    {
        for (int i = 0; i < 2000 && !condition(); ++i)
            juce::Thread::sleep(5);
        return condition();
    };

    send("down");
    ASSERT_TRUE(waitFor(refused));
    EXPECT_EQ(runJob(), -1);
    // Checked while the service is down: the failed job left no request behind.
    EXPECT_EQ(service.requestCount(), 0);
    EXPECT_FALSE(document->getChannelFilters(0).valid);

    send("sideways"); // unknown: nothing changes
    // Sent after the unknown word through the same pipe, so it also shows that a refused line does
    // not stop the reading of later ones.
    send("up");
    ASSERT_TRUE(waitFor([&] { return !refused(); }));
    EXPECT_EQ(runJob(), 0);
    EXPECT_EQ(service.requestCount(), 1);
    EXPECT_NE(fir(0, 48000), nullptr);

    // Calls the handler directly, since the return value is not visible through the pipe.
    EXPECT_FALSE(ServiceSwitch::apply(service, "sideways"));
    EXPECT_TRUE(ServiceSwitch::apply(service, "up")) << "up while up changes nothing";
}

TEST_F(FinalizeTimeCorrFilter, PlainHttpOffTheLoopbackIsRefusedWithoutSending)
{
    EXPECT_TRUE(FinalizeTimeCorrFilterJob::isAcceptedLocation("http://127.0.0.1:8080/x"));
    EXPECT_TRUE(FinalizeTimeCorrFilterJob::isAcceptedLocation("http://localhost:8080/x"));
    EXPECT_TRUE(FinalizeTimeCorrFilterJob::isAcceptedLocation("https://dsp.example.test/x"));
    EXPECT_FALSE(FinalizeTimeCorrFilterJob::isAcceptedLocation("http://dsp.example.test/x"));
    EXPECT_FALSE(FinalizeTimeCorrFilterJob::isAcceptedLocation("http://127.0.0.1.example.test/x"));
    EXPECT_FALSE(FinalizeTimeCorrFilterJob::isAcceptedLocation("ftp://127.0.0.1/x"));
    pointAt("http://dsp.example.test/timecorr");
    EXPECT_EQ(runJob(), -1);
}

/** Two channels of one group with flat measured responses and time corrections of opposite sign
    (cancelling) or the same sign (adding up). */
class PhaseCancellation : public FinalizeTimeCorrFilter
{
protected:
    // The rate serves both as the project's rate and as the key of the stored FIRs, so the two
    // agree. secondSign decides whether channel 1 works against channel 0 or with it.
    void build(float secondSign, std::uint32_t rate = 48000)
    {
        document->srPlay = rate;
        designchain::setChannelGroups({{0, {0, 1}}});
        ovrin::MultiChannelMeasurement::Ptr position = new ovrin::MultiChannelMeasurement(2, false);
        for (std::uint32_t c = 0; c < 2; ++c)
        {
            auto* record = new ovrin::ChannelMeasurement();
            record->impresp.items = allocArray<float>(4800);
            record->impresp.size = 4800;
            std::fill_n(record->impresp.items, 4800, 0.0f);
            // A single unit impulse has a flat magnitude, and both channels have it at the same
            // sample. Any cancellation in the sum therefore comes from the time corrections alone.
            record->impresp.items[10] = 1.0f;
            position->setChannel(c, record);

            targetParamS target;
            target.lowLimitHz = 50.0f;
            target.highLimitHz = 500.0f;
            document->setChannelTarget(c, target);

            std::vector<float> taps(16, 0.0f);
            // With secondSign -1 the first taps add up to 1.0 - 0.9 = 0.1, so the pair nearly
            // cancels; with +1 they add up to 1.9.
            taps[0] = c == 0 ? 1.0f : 0.9f * secondSign;
            const Vector<float> fir{16, taps.data()};
            document->getChannelFilters(c).setTimeCorrFIR(rate, &fir);
        }
        document->setMeasurement(position, 0);
    }

    // The data proxy is reset before the base class releases the document and waits for the jobs.
    void TearDown() override
    {
        ovrin::DataProxy::getInstance(true);
        FinalizeTimeCorrFilter::TearDown();
    }
};

TEST_F(PhaseCancellation, CancellingGroupGetsDelayOnlyCorrectionAtEveryDesiredRate)
{
    build(-1.0f);
    ASSERT_EQ(FinalizeTimeCorrFilterJob::phaseCancellationCheck(*document, nullptr), OK);
    for (std::uint32_t c = 0; c < 2; ++c)
    {
        // The rebuild also changes the stored request: the zeros are gone and the sign is normal,
        // although channel 1 started with reverseSign set.
        const auto& record = document->getChannelFilters(c).serverInputData;
        EXPECT_TRUE(record.excessPhaseZeros.empty());
        EXPECT_FALSE(record.reverseSign);
        for (const auto rate : record.desiredSampleRates)
        {
            const auto* taps = fir(c, rate);
            ASSERT_NE(taps, nullptr);
            // Filter length in samples, rounded to the nearest: 20 ms give 960 at 48000, 1920 at
            // 96000 and 882 at 44100. build stored a FIR at 48000 only, so the other rates must
            // come from the rebuild.
            const int expected =
                static_cast<int>(static_cast<float>(rate) * record.filterLengthMs / 1000.0f + 0.5f);
            ASSERT_EQ(taps->size, expected);
            for (int i = 0; i + 1 < taps->size; ++i)
                ASSERT_EQ(taps->items[i], 0.0f) << i;
            // Zeros followed by a single 1 only delay the signal, here by one sample less than the
            // length: 959 samples at 48000.
            EXPECT_NEAR(taps->items[taps->size - 1], 1.0f, 1e-6f);
        }
    }
}

TEST_F(PhaseCancellation, AddingGroupKeepsItsCorrection)
{
    build(1.0f);
    ASSERT_EQ(FinalizeTimeCorrFilterJob::phaseCancellationCheck(*document, nullptr), OK);
    for (std::uint32_t c = 0; c < 2; ++c)
    {
        // Both zeros are still there, and the FIR keeps the 16 taps given by build instead of the
        // 960 a rebuild would leave.
        EXPECT_EQ(document->getChannelFilters(c).serverInputData.excessPhaseZeros.size(), 2u);
        ASSERT_NE(fir(c, 48000), nullptr);
        EXPECT_EQ(fir(c, 48000)->size, 16);
    }
}

TEST_F(PhaseCancellation, NonStandardProjectRateIsInvalidInput)
{
    // Uses the cancelling signs again, so that the project rate is the only difference from the
    // case that succeeds.
    build(-1.0f, 32000);
    EXPECT_EQ(FinalizeTimeCorrFilterJob::phaseCancellationCheck(*document, nullptr),
              PHASECANCELLATIONCHECK_INVALID_INPUT);
}

/** A follow-up job that notes its run and its end. */
class NotingJob : public DspJob<NotingJob>
{
public:
    // Keeps references to the test's variables, which must outlive the job. The job belongs to no
    // group.
    NotingJob(int& runs, bool& deleted)
        : DspJob<NotingJob>(noDspJobGroup, "NotingJob"), ran(runs), gone(deleted)
    {
    }
    // Set on deletion whether or not the job ran, so a test can tell a job that was freed unused
    // from one that was leaked.
    ~NotingJob() override { gone = true; }
    ovrintoolbox::ERR_CODE run() override
    {
        ++ran;
        return OK;
    }

private:
    int& ran;
    bool& gone;
};

// Looks for the exact name in the current list. Tasks are registered on the message thread, so a
// test has to poll this while the message loop runs.
bool hasTask(const juce::String& name)
{
    for (const auto& task : TaskManager::getInstance()->getTasks())
        if (task->getName() == name)
            return true;
    return false;
}

using FilterDesignStart = FinalizeTimeCorrFilter;

// The fixture marks both channels' filters as valid, so there is nothing left to design.
TEST_F(FilterDesignStart, NothingToDesignFreesTheFollowUpJobAndEndsItsBusyShare)
{
    // The design call takes no document, so the file manager has to hold it beforehand. The end of
    // the test takes it out again.
    ovrin::OvrinFileManager::getInstance()->setDocument(document);
    int runs = 0;
    bool deleted = false;
    EXPECT_FALSE(VelumoDspManager::getInstance()->startFilterDesign(new NotingJob(runs, deleted)));
    // Checked without pumping the loop: the follow-up job must already be gone when the call
    // returns.
    EXPECT_TRUE(deleted);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(testsupport::runMessageLoopUntil([] { return hasTask("Filters are already optimized!"); }));
    EXPECT_FALSE(hasTask("MagnCorrFilterDesignJob"));
    EXPECT_TRUE(
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
    VelumoDspManager::getInstance(true);
    ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
}

TEST_F(FilterDesignStart, AProjectWithoutChannelsIsNotAlreadyOptimized)
{
    document->channels = 0u;
    ovrin::OvrinFileManager::getInstance()->setDocument(document);
    // Returns false as for finished filters, and the two differ only in the tasks that appear. The
    // call is also made without a follow-up job.
    EXPECT_FALSE(VelumoDspManager::getInstance()->startFilterDesign(nullptr));
    // Tasks are registered in order on the message thread: once the marker is there, nothing else is.
    TaskManager::getInstance()->addTask("marker");
    ASSERT_TRUE(testsupport::runMessageLoopUntil([] { return hasTask("marker"); }));
    // The marker alone: neither a design task nor the message about optimized filters was
    // registered.
    EXPECT_EQ(TaskManager::getInstance()->getTasks().size(), 1u);
    VelumoDspManager::getInstance(true);
    ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
}

TEST_F(FilterDesignStart, AFailedFinalisationFreesTheFollowUpJob)
{
    ServiceConfig config;
    config.fault = Fault::emptyBody;
    DspService service(config);
    pointAt(service.location());
    ovrin::OvrinFileManager::getInstance()->setDocument(document);
    int runs = 0;
    bool deleted = false;
    VelumoDspManager::getInstance()->startOptimization(false, new NotingJob(runs, deleted));
    // Here the exchange runs in the background first, so the deletion is waited for, for up to a
    // minute. The run count is read only afterwards.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return deleted; }, 60000));
    EXPECT_EQ(runs, 0);
    // The failed chain must also give back its share of the busy count, or the wait in TearDown
    // would not see it reach zero.
    EXPECT_TRUE(
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
    VelumoDspManager::getInstance(true);
    ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
}

TEST_F(FilterDesignStart, TheTaskBarNamesTheReasonOfAFailedExchange)
{
    ServiceConfig config;
    config.fault = Fault::errorStatusOkBody;
    DspService service(config);
    pointAt(service.location());
    ovrin::OvrinFileManager::getInstance()->setDocument(document);
    testsupport::ScriptedDialogs dialogs;
    VelumoDspManager::getInstance()->startOptimization(false, nullptr);
    // The task's name carries the job's name and the reason, in the same words that an interactive
    // run shows in its box.
    EXPECT_TRUE(testsupport::runMessageLoopUntil(
        [] { return hasTask("FinalizeTimeCorrFilterJob completed with errors: Server error 500"); }, 60000));
    EXPECT_TRUE(dialogs.boxes().empty()) << "a run without the user shows no box";
    EXPECT_FALSE(document->getChannelFilters(0).valid);
    EXPECT_TRUE(
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
    VelumoDspManager::getInstance(true);
    ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
}

TEST(ServiceReply, SplitsStatusAndPayload)
{
    juce::String status, payload;
    // The reply is trimmed and split at the first semicolon only, so the second one stays in the
    // payload: "12.abc;x".
    EXPECT_TRUE(FinalizeTimeCorrFilterJob::splitReply("  OK;12.abc;x \n", status, payload));
    EXPECT_EQ(status, "OK");
    EXPECT_EQ(payload, "12.abc;x");
    // Without a semicolon the whole text becomes the status. The payload still held the previous
    // result, so the call has to empty it.
    EXPECT_FALSE(FinalizeTimeCorrFilterJob::splitReply("ERR", status, payload));
    EXPECT_EQ(status, "ERR");
    EXPECT_TRUE(payload.isEmpty());
    EXPECT_EQ(FinalizeTimeCorrFilterJob::resultOf({30, "FFTFILT_INVALID_INPUT", "ERR"}), -1);
}

TEST(ServicePayload, RejectsMalformedAndOversizedForms)
{
    // The expected form is a byte count, a dot and the encoded bytes. The list goes through a
    // missing dot, a missing or non-numeric count, a count beyond 32 bits and one far larger than
    // its data. In the last entry six characters of 6 bits do cover 4 bytes, so there the content
    // has to fail.
    service::ReplyRecords records;
    for (const char* bad :
         {"", "OK", "12", ".AAAA", "x.AAAA", "99999999999.AAAA", "999999999.AAAA", "4.AAAAAA"})
        EXPECT_FALSE(service::decodeReply(bad, records)) << bad;
    // A valid zlib stream that inflates far beyond the archive limit.
    std::string huge(service::maxArchiveBytes + 1, ' ');
    // A long run of spaces packs into very little, so the limit must be applied to the inflated
    // size. One byte above it is enough to be refused.
    EXPECT_FALSE(service::decodeReply(service::packText(huge), records));
    // A valid archive whose vector claims more samples than the payload carries.
    EXPECT_FALSE(service::decodeReply(service::packText("<?xml version=\"1.0\"?>"), records));
}

TEST(ServicePayload, RequestMatchesTheIndependentBuild)
{
    // tests/reference/service_payload.py builds the same records' payload from its own archive
    // writer, Python's zlib and JUCE's base-64 alphabet.
    const auto expected = sourceDir.getChildFile("tools/dsp-service/tests/reference/service_payload.txt")
                              .loadFileAsString()
                              .trim();
    // JUCE returns an empty string for a file it cannot read, so this separates a missing
    // reference from a wrong payload.
    ASSERT_TRUE(expected.isNotEmpty());
    const auto archive =
        sourceDir.getChildFile("tools/dsp-service/tests/reference/service_archive.xml").loadFileAsString();
    // The archive text is compared before the packed form, so a failure shows whether the XML or
    // the packing differs. The XML is not trimmed and must match to its last character.
    EXPECT_EQ(service::requestArchiveText({requestRecord(0), requestRecord(1)}), archive.toStdString());
    EXPECT_EQ(service::encodeRequest({requestRecord(0), requestRecord(1)}), expected);
}

// Each channel has its own length (5, 6 and 7 taps) and its own values, so swapped channels or a
// wrong size would show.
TEST(ServicePayload, ReplyRoundTrips)
{
    service::ReplyRecords out;
    for (int c = 0; c < 3; ++c)
    {
        auto record = std::make_unique<SingleChannelServerComputationOutputData>();
        for (const std::uint32_t rate : {48000u, 96000u})
        {
            auto* taps = allocArray<float>(5 + c);
            // Steps of a quarter are exact in binary floating point; tap 3 of channel 2 is 0.75 -
            // 2 = -1.25. The comparison below can therefore ask for equal values.
            for (int i = 0; i < 5 + c; ++i)
                taps[i] = 0.25f * i - static_cast<float>(c);
            record->timeCorrFilterMap[rate] = Vector<float>{5 + c, taps};
        }
        out.push_back(std::move(record));
    }
    service::ReplyRecords back;
    ASSERT_TRUE(service::decodeReply(service::encodeReply(out), back));
    ASSERT_EQ(back.size(), 3u);
    for (int c = 0; c < 3; ++c)
        for (const auto& [rate, taps] : out[c]->timeCorrFilterMap)
        {
            // Throws when the rate was lost on the way, which fails the test.
            const auto& got = back[c]->timeCorrFilterMap.at(rate);
            ASSERT_EQ(got.size, taps.size);
            for (int i = 0; i < taps.size; ++i)
                EXPECT_EQ(got.items[i], taps.items[i]);
        }
    // A reply without records is valid, and decoding it must drop the three records left from the
    // call before.
    EXPECT_TRUE(service::decodeReply(service::encodeReply({}), back));
    EXPECT_TRUE(back.empty());
}
} // namespace
