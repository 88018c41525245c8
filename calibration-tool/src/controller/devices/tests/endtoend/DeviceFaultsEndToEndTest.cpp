// Every fault switch of both simulated devices, as the host sees it: the filter export job's result
// and the device's last-error text, and nothing half-done (a failed download is listed nowhere and
// the unit holds none of it). One scanned host serves a whole table.
#include "controller/devices/tests/endtoend/EndToEndHost.h"

#include <cstdio>
#include <functional>

using namespace endtoend;
using velumo::endpoint_sim::Fault;
using velumo::tcpsim::SimFaults;

namespace
{
/** One host for all rows of a table: scanning costs more than a download. */
class SharedHost : public ::testing::Test
{
public:
    // Runs once for each suite. The two instantiations of DownloadFaults and the ScanFaults suite
    // count as separate suites to GoogleTest, so each of them builds and deletes a host of its
    // own.
    static void SetUpTestSuite()
    {
        RigOptions options;
        // The SlowAnswer row counts on its delay of 3000 ms outlasting this limit. Raising it past
        // the delay would turn that row's failure into a success.
        options.secondGenerationTimeout = "1000";
        // Reaches only the second-generation plug-in copy, as its FilterTransferTimeout setting.
        options.filterTransferTimeout = "1500";
        rig = new HostRig(options);
        // The export job is handed no document, so the designed project has to be the file
        // manager's current one before the first row runs.
        makeDesignedProject();
    }
    static void TearDownTestSuite()
    {
        delete rig;
        rig = nullptr;
    }

protected:
    void SetUp() override
    {
        ASSERT_NE(rig, nullptr);
        clearFaults();
    }

    // Both devices are cleared, whichever one the row disturbed. It runs before a row, right after
    // its export and again in TearDown, so a row that an ASSERT ends early cannot pass its fault
    // on to the next one.
    static void clearFaults()
    {
        rig->firstGeneration->setFaults({});
        rig->endpoint->clearFaults();
    }

    // Static because GoogleTest makes a new fixture object for every test, while the host has to
    // outlive them all.
    static HostRig* rig;
};

HostRig* SharedHost::rig = nullptr;

// One row of a download table: the fault to switch on and what the export must then give. The rows
// fill it by position, so the order of the fields matters. Flags left out are false, and a
// trailing "false, true" means that the connection survives but the row needs a new one.
struct DownloadFault
{
    const char* name;
    // 1 picks the TCP unit; any other value picks the endpoint.
    int generation;
    // Takes the host as an argument because the rows are built while GoogleTest registers the
    // tests, when no suite has set up its rig yet.
    std::function<void(HostRig&)> switchOn;
    velumo_io::EResult result;
    // The whole last-error text, compared exactly; empty for a download that succeeds.
    std::string text;
    /** The fault ends the device's connection: the host scans again after the row. */
    bool endsConnection = false;
    /** The row's outcome depends on what the connection met before (a lost Pong is credited to the
        next fence): the host scans first, so the row starts on a new connection. */
    bool freshConnection = false;
};

// GoogleTest finds this by argument-dependent lookup and names the row in failure messages,
// instead of dumping the bytes of the struct.
void PrintTo(const DownloadFault& row, std::ostream* os)
{
    *os << row.name;
}

class DownloadFaults : public SharedHost, public ::testing::WithParamInterface<DownloadFault>
{
protected:
    // Runs even when an ASSERT has left the test body. The faults go first, so that the new scan
    // meets a device that answers normally.
    void TearDown() override
    {
        clearFaults();
        if (GetParam().endsConnection)
            rig->rescan();
    }
};

// Downloads the project into slot 1 with the row's fault active, then checks three views of the
// outcome: the job's result and text, the sets the host lists, and what the simulator itself
// holds. The last two must agree with the result, so a failure that leaves a listed set or a
// stored block behind is caught.
TEST_P(DownloadFaults, GiveTheResultAndTheDevicesTextAndLeaveNothingHalfDone)
{
    const auto& row = GetParam();
    if (row.freshConnection)
        rig->rescan();
    // Looked up after the possible rescan, so that the entry comes from the latest scan.
    const auto entry = row.generation == 1 ? rig->firstGenerationDevice() : rig->secondGenerationDevice();
    // The lookup gives an empty entry when the device is not listed. Stopping here keeps the fault
    // from being switched on for nothing.
    ASSERT_NE(entry.device2, nullptr);
    row.switchOn(*rig);
    const auto outcome = rig->exportInto(entry, 1);
    // The listing and the discard below also go through the device, so they must not run into the
    // row's fault.
    clearFaults();
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.text, row.text);

    const auto listed = HostRig::setsIn(entry, 1);
    // The first-generation unit stores a block per sample rate, and a single one left over already
    // counts as held. The endpoint is asked for the slot as a whole.
    const bool heldByUnit = row.generation == 1 ? rig->firstGeneration->filterBlock(1, 48000).has_value() ||
                                                      rig->firstGeneration->filterBlock(1, 44100).has_value()
                                                : rig->endpoint->state().slots.contains(1);
    if (row.result != velumo_io::Result_kOk)
    {
        EXPECT_TRUE(listed.empty()) << "a failed download is not listed";
        EXPECT_FALSE(heldByUnit) << "the unit holds nothing of a failed download";
    }
    else
    {
        // The set appears under the title that makeDesignedProject gives the document, not under
        // the "Set" passed to the export job.
        EXPECT_EQ(listed, std::vector<std::string>{"Living room"});
        EXPECT_TRUE(heldByUnit);
    }
    // The log is printed only for a failing row, to keep the output of a passing table short.
    if (HasFailure())
        std::printf("%s\n", HostRig::pluginLog().c_str());
    // The next row starts from an empty slot.
    velumo_io::FilterSet* set = nullptr;
    // The devices are shared by the table, so a set left in slot 1 would make a later row that
    // expects a failed download find it listed. Finding none is normal after a failed download.
    if (entry.device->enumFilterSets(1, 0, &set))
    {
        EXPECT_TRUE(entry.device->discardFilterSet(set));
    }
}

// Starts from a default SimFaults and hands over the whole struct, so a second call replaces the
// faults of the first instead of adding to them.
void tcp(HostRig& rig, const std::function<void(SimFaults&)>& change)
{
    SimFaults faults;
    change(faults);
    rig.firstGeneration->setFaults(faults);
}

// Wraps a change for use in a table row: nothing happens until the test calls the result with the
// live host. The change is captured by value because the row outlives the argument.
std::function<void(HostRig&)> onTcp(std::function<void(SimFaults&)> change)
{
    return [change](HostRig& rig)
    {
        tcp(rig, change);
    };
}

// The endpoint's counterpart of onTcp, with the fault tied to one named call.
std::function<void(HostRig&)> onEndpoint(std::string method, Fault fault)
{
    return [method, fault](HostRig& rig)
    {
        rig.endpoint->setFault(method, fault);
    };
}

// Builds a fault that answers with an error status. The rows expect its message to come back
// unchanged as the device's last-error text.
Fault refused(const std::string& text, grpc::StatusCode code = grpc::StatusCode::FAILED_PRECONDITION)
{
    Fault fault;
    fault.code = code;
    fault.message = text;
    return fault;
}

// The refused call's name is part of the message: with "SetTransferCell" the row expects the text
// "SetTransferCell refused". A download that failed at some other call would therefore not pass.
DownloadFault endpointRefusal(const char* name, const char* method)
{
    return {name, 2, onEndpoint(method, refused(std::string(method) + " refused")), velumo_io::Result_kFailed,
            std::string(method) + " refused"};
}

constexpr auto ok = velumo_io::Result_kOk;
constexpr auto failed = velumo_io::Result_kFailed;

// Faults the host must ride out expect ok and an empty text; the others expect the text of the
// step that gave up. The lambda at the end turns the row's name into the test's name, so names
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    FirstGeneration, DownloadFaults,
    ::testing::Values(
        DownloadFault{"LateAnswers", 1,
                      onTcp(
                          [](SimFaults& f)
                          {
                              f.answerDelayMs = 300;
                              f.delayedAnswers = 3;
                          }),
                      ok, ""},
        DownloadFault{"LostAnswer", 1, onTcp([](SimFaults& f) { f.dropAnswers = 1; }), failed,
                      "Timeout sending LoadFilter"},
        DownloadFault{"AcknowledgedQueries", 1,
                      onTcp([](SimFaults& f) { f.acknowledgeInsteadOfReply = true; }), ok, ""},
        DownloadFault{"RefusedQueries", 1, onTcp([](SimFaults& f) { f.refuseQueriesWith = "Busy"; }), ok, ""},
        DownloadFault{"DuplicateAcknowledgements", 1,
                      onTcp(
                          [](SimFaults& f)
                          {
                              // The repeat follows 5 ms later, when the host may already be
                              // waiting for its next answer, and must not upset the download.
                              f.duplicateAcknowledge = true;
                              f.duplicateAcknowledgeDelayMs = 5;
                          }),
                      ok, ""},
        // The fence's Pong is dropped: the acknowledgement behind it cannot be told from a late one.
        DownloadFault{"BadChecksum", 1, onTcp([](SimFaults& f) { f.badChecksumFrames = 1; }), failed,
                      "Timeout sending LoadFilter", false, true},
        DownloadFault{"JunkBeforeFrames", 1, onTcp([](SimFaults& f) { f.junkBeforeFrames = true; }), ok, ""},
        DownloadFault{"StrayPreambleByte", 1,
                      onTcp([](SimFaults& f) { f.strayPreambleByteBeforeFrames = true; }), ok, ""},
        DownloadFault{"OversizedLengthWord", 1,
                      onTcp([](SimFaults& f) { f.oversizedLengthBeforeFrames = true; }), ok, ""},
        DownloadFault{"NegativeLengthWord", 1,
                      onTcp([](SimFaults& f) { f.negativeLengthBeforeFrames = true; }), ok, ""},
        DownloadFault{"SplitFrames", 1, onTcp([](SimFaults& f) { f.splitGapMs = 2; }), ok, ""},
        DownloadFault{"ChunkRefusedTwice", 1,
                      onTcp(
                          [](SimFaults& f)
                          {
                              // Two refusals of the same chunk must be overcome by sending it
                              // again; the next row shows where that ends.
                              f.refuseChunkIndex = 3;
                              f.refuseChunkTimes = 2;
                          }),
                      ok, ""},
        DownloadFault{"ChunkAlwaysRefused", 1,
                      onTcp(
                          [](SimFaults& f)
                          {
                              // The count only has to exceed the host's number of tries, so that
                              // the refusal itself becomes the result.
                              f.refuseChunkIndex = 3;
                              f.refuseChunkTimes = 100;
                          }),
                      failed, "Chunk refused"},
        DownloadFault{"NoPong", 1, onTcp([](SimFaults& f) { f.answerPing = false; }), failed,
                      "Timeout sending LoadFilter", false, true},
        DownloadFault{"ClosedMidFrame", 1, onTcp([](SimFaults& f) { f.closeMidFrame = true; }), failed,
                      "Connection lost", true}),
    [](const auto& info) { return std::string(info.param.name); });

// First a refusal of each call named here, one row per call, then faults that depend on the call
// count, on time or on the progress stream.
INSTANTIATE_TEST_SUITE_P(SecondGeneration, DownloadFaults,
                         ::testing::Values(endpointRefusal("TransferRefused", "BeginFilterTransfer"),
                                           endpointRefusal("CellRefused", "SetTransferCell"),
                                           endpointRefusal("CellInfoRefused", "GetCellInfo"),
                                           endpointRefusal("GainDelayRefused", "SetInputGainDelay"),
                                           endpointRefusal("VariantRefused", "GetOVFIRInfo"),
                                           endpointRefusal("FilterRefused", "SetCellOVFIR"),
                                           endpointRefusal("EndRefused", "EndFilterTransfer"),
                                           DownloadFault{"ThirdFilterRefused", 2,
                                                         onEndpoint("SetCellOVFIR",
                                                                    []
                                                                    {
                                                                        // The lambda is called on the spot, because a row
                                                                        // needs a single expression while the fault's extra
                                                                        // fields are set one by one.
                                                                        auto fault = refused(
                                                                            "cell busy",
                                                                            grpc::StatusCode::UNAVAILABLE);
                                                                        // The first two filters are accepted before the
                                                                        // refusal, so the row also shows that a partly
                                                                        // filled transfer leaves nothing in the slot.
                                                                        fault.onCall = 3;
                                                                        return fault;
                                                                    }()),
                                                         failed, "cell busy"},
                                           DownloadFault{"SlowAnswer", 2,
                                                         onEndpoint("GetCellInfo",
                                                                    []
                                                                    {
                                                                        Fault fault;
                                                                        // Three times the 1000 set in SetUpTestSuite, so the
                                                                        // call's deadline passes first and gRPC's own text
                                                                        // is reported.
                                                                        fault.delay =
                                                                            std::chrono::milliseconds(3000);
                                                                        return fault;
                                                                    }()),
                                                         failed, "Deadline Exceeded"},
                                           DownloadFault{"TransferWithoutProgress", 2,
                                                         onEndpoint("EndFilterTransfer",
                                                                    []
                                                                    {
                                                                        Fault fault;
                                                                        // The stream closes without one progress message,
                                                                        // which the host must still take as a finished
                                                                        // transfer.
                                                                        fault.streamMessages = 0;
                                                                        return fault;
                                                                    }()),
                                                         ok, ""},
                                           DownloadFault{"TransferNeverEnds", 2,
                                                         onEndpoint("EndFilterTransfer",
                                                                    []
                                                                    {
                                                                        Fault fault;
                                                                        // The stream stays open, so only a deadline can end
                                                                        // the job.
                                                                        fault.neverEnd = true;
                                                                        return fault;
                                                                    }()),
                                                         failed, "Deadline Exceeded"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Faults met while scanning: the device is not listed, the other generation is.
class ScanFaults : public SharedHost
{
protected:
    // The test's scan dropped one device from the list. Scanning again without faults brings it
    // back for the next test.
    void TearDown() override
    {
        clearFaults();
        rig->rescan();
    }
};

TEST_F(ScanFaults, AUnitDescribingNoDeviceIsNotListed)
{
    // The fault has to be in place before the rescan, since it changes what the unit answers about
    // itself.
    tcp(*rig, [](SimFaults& f) { f.emptyUnit = true; });
    rig->rescan();
    EXPECT_EQ(rig->firstGenerationDevice().device, nullptr);
    EXPECT_NE(rig->secondGenerationDevice().device, nullptr);
}

TEST_F(ScanFaults, AnEndpointRefusingItsDescriptionIsNotListed)
{
    // As above with the roles swapped: the refusal must cost only the endpoint its place in the
    // list.
    rig->endpoint->setFault("GetDeviceInfo", refused("starting up", grpc::StatusCode::UNAVAILABLE));
    rig->rescan();
    EXPECT_EQ(rig->secondGenerationDevice().device, nullptr);
    EXPECT_NE(rig->firstGenerationDevice().device, nullptr);
}
} // namespace
