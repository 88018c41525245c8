// The second-generation device used from two of the host's threads at once, against the simulated
// endpoint device over loopback (a program of its own, run in the ThreadSanitizer build too).
#include "DeviceFactories.h"

#include "EndpointDeviceTestSupport.h"
#include "tests/FilterSetListing.h"

#include <endpoint_simulator.h>

#include <velumo_io/Filter.h>
#include <velumo_io/FilterSet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>

using velumo::endpoint_sim::EndpointSimulator;
using velumo::endpoint_sim::Fault;
using namespace velumo_io;
using endpoint_device_test::lastError;
using endpoint_device_test::SettingsFile;
using endpoint_device_test::smallSet;

// gRPC and its abseil come from the system without ThreadSanitizer's instrumentation: the sanitizer
// sees their threads touch memory and descriptors, but not the locks and atomics that order them,
// and reports races inside them. Reports with one of their frames are not this device's (its own
// lists and sets are touched only from the test's two threads, in instrumented code).
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libgrpc.so\n"
           "race:libgrpc++.so\n"
           "race:libgpr.so\n"
           "race:libabsl_\n"
           "called_from_lib:libgrpc.so\n"
           "called_from_lib:libgrpc++.so\n"
           "called_from_lib:libgpr.so\n";
}

namespace
{

// The host lists sets on one thread while another records, downloads and discards (the export
// page's matrix does so on resize): the slot lists are never changed under the listing, and a set
// the listing was handed stays readable while it reads its name and filters.
TEST(SecondGenerationThreads, ListingWhileSetsAreDownloadedAndDiscarded)
{
    EndpointSimulator simulator(velumo::endpoint_sim::defaultDeviceConfig());
    simulator.start();
    const SettingsFile settings;
    const auto session =
        ovrinio::v2::createDevice(simulator.host(), unsigned(simulator.port()), settings.get());
    ASSERT_NE(session, nullptr);
    auto& device = *session->device();

    FilterSetListing listing(device);
    const auto front = smallSet("Front", {1, 2});
    const auto rear = smallSet("Rear", {3});
    for (int round = 0; round < 3; ++round)
    {
        // Recorded only, then replaced by a download into the same slot, then discarded.
        EXPECT_EQ(device.loadFilterSetFromXML(0, rear.c_str(), unsigned(rear.size())), Result_kOk)
            << lastError(device);
        const bool downloaded = device.loadFilterSetFromXMLWithProgress(
                                    0, front.c_str(), unsigned(front.size()), nullptr) == Result_kOk;
        FilterSet* set = nullptr;
        EXPECT_TRUE(downloaded && device.enumFilterSets(0, 0, &set)) << lastError(device);
        EXPECT_TRUE(downloaded && device.discardFilterSet(set)) << lastError(device);
    }
    listing.stop();
    EXPECT_GT(listing.listings(), 0);
    EXPECT_GT(listing.textBytes(), 0u);
}

// A call failing on one thread while another reads the last error (the measurement's thread and the
// levels page's): every reading hands over a whole text or none, and the text is read once.
TEST(SecondGenerationThreads, FailuresAndReadingsOfTheLastErrorOnTwoThreads)
{
    EndpointSimulator simulator(velumo::endpoint_sim::defaultDeviceConfig());
    simulator.start();
    const std::string refusal = "speaker gain unavailable";
    simulator.setFault("GetSpeakerGain",
                       Fault{.code = grpc::StatusCode::FAILED_PRECONDITION, .message = refusal});
    const SettingsFile settings;
    const auto session =
        ovrinio::v2::createDevice(simulator.host(), unsigned(simulator.port()), settings.get());
    ASSERT_NE(session, nullptr);
    auto& device = *session->device();

    constexpr int failures = 100;
    std::atomic<bool> done{false};
    std::thread failing(
        [&]
        {
            for (int i = 0; i < failures; ++i)
            {
                char text[16] = {};
                device.getMasterVolume(text, sizeof text);
            }
            done = true;
        });
    std::set<std::string> texts;
    int handedOver = 0;
    while (!done.load())
        if (const auto text = lastError(device); !text.empty())
        {
            texts.insert(text);
            ++handedOver;
        }
    failing.join();
    if (const auto text = lastError(device); !text.empty())
    {
        texts.insert(text);
        ++handedOver;
    }
    EXPECT_EQ(texts, std::set<std::string>{refusal});
    EXPECT_LE(handedOver, failures) << "a text is handed over once";
}

} // namespace
