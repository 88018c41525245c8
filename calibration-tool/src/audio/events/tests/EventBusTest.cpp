// The event bus: type ids, registration per transport, dispatch order, transport 9.

#include "audio/events/EventBus.h"
#include "audio/events/CaptureEvents.h"
#include "audio/events/StimulusEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using ovrin::transport::ETransport;

struct HashCase
{
    const char* name;
    std::uint32_t id;
};

// Values from tests/reference/event_type_ids.py.
class EventTypeIdTest : public ::testing::TestWithParam<HashCase>
{
};

// Registers the name itself first, so the lookup by id finds it even when no event class has that
// name.
TEST_P(EventTypeIdTest, MatchesTheReference)
{
    EXPECT_EQ(ovrin::registerEventType(GetParam().name), GetParam().id);
    EXPECT_STREQ(ovrin::registeredEventTypeName(GetParam().id), GetParam().name);
}

// The empty name leaves h at its start value 0. In the last name the byte 0xC3 is taken as -61, so
// 0xFFFFFFC3 is xored in and not 0x000000C3.
INSTANTIATE_TEST_SUITE_P(Names, EventTypeIdTest,
                         ::testing::Values(HashCase{"", 0x00000000u}, HashCase{"abc", 0xF355C740u},
                                           HashCase{"18CStartCaptureEvent", 0xD8E155CEu},
                                           HashCase{"21CStimulusStartedEvent", 0xBE6743B5u},
                                           // bytes above 0x7F count as negative values
                                           HashCase{"Ereignis-\xc3\xa4\xc3\xb6\xc3\xbc", 0x37E49EA4u}));

// The ids depend on the compiler's name mangling: the Itanium form puts the length 18 before
// CStartCaptureEvent. Renaming an event class changes its id as well.
TEST(EventTypeIdTest, EventClassesUseTheirMangledNames)
{
    EXPECT_EQ(CStartCaptureEvent::typeId(), 0xD8E155CEu);
    EXPECT_EQ(CStopCaptureEvent::typeId(), 0x8B2E21DDu);
    EXPECT_EQ(CStimulusStartedEvent::typeId(), 0xBE6743B5u);
    EXPECT_EQ(CStimulusFinishedEvent::typeId(), 0x78804FB5u);
    EXPECT_EQ(CStimulusCompletedEvent::typeId(), 0x6167B27Bu);
    // A default-constructed event already carries its type id, which dispatchEvent reads from the
    // first 32 bits.
    EXPECT_EQ(CStimulusStartedEvent{}.id, CStimulusStartedEvent::typeId());
}

TEST(EventRecordTest, LayoutOfTheStartEvent)
{
    // The ring copies records byte for byte; the start event is 24 bytes: id, writer at 8, counts.
    EXPECT_EQ(sizeof(CStartCaptureEvent), 24u);
    // With the ring's 8-byte header the 24 bytes make a 32-byte record: (8 + 24 + 15) / 16 * 16 =
    // 32.
    EXPECT_EQ(offsetof(CStartCaptureEvent, writer), 8u);
    EXPECT_EQ(offsetof(CStartCaptureEvent, frames), 16u);
    EXPECT_EQ(offsetof(CStartCaptureEvent, preRollFrames), 20u);
    // Both small events end up in 16-byte records: 8 + 4 and 8 + 8 each round up to 16.
    EXPECT_EQ(sizeof(CStopCaptureEvent), 4u);
    EXPECT_EQ(sizeof(CStimulusStartedEvent), 8u);
}

/** Appends "name:channel" to a shared journal. */
template <ETransport T> struct StartedRecorder : ovrin::CEventHandler<CStimulusStartedEvent, T>
{
    // The journal is held by reference and must outlive the recorder, so the tests declare it
    // first.
    StartedRecorder(std::vector<std::string>& j, std::string n) : journal(j), name(std::move(n)) {}
    void handle(const CStimulusStartedEvent& e) override
    {
        journal.push_back(name + ":" + std::to_string(e.channel));
    }
    std::vector<std::string>& journal;
    std::string name;
};

// The handler on transport 7 is registered between the two on transport 6, which shows that order
// is kept within a transport and that the other transport's handler is passed over.
TEST(EventBusTest, DispatchReachesTheTransportsHandlersInRegistrationOrder)
{
    std::vector<std::string> journal;
    StartedRecorder<ovrin::transport::kTransport6> first(journal, "first");
    StartedRecorder<ovrin::transport::kTransport7> other(journal, "other");
    StartedRecorder<ovrin::transport::kTransport6> second(journal, "second");

    CStimulusStartedEvent event;
    event.channel = 3;
    ovrin::dispatchEvent(&event, ovrin::transport::kTransport6);
    EXPECT_EQ(journal, (std::vector<std::string>{"first:3", "second:3"}));

    journal.clear();
    ovrin::dispatchEvent(&event, ovrin::transport::kTransport7);
    EXPECT_EQ(journal, (std::vector<std::string>{"other:3"}));

    // Another type on the same transport reaches nobody.
    journal.clear();
    CStimulusFinishedEvent finished;
    ovrin::dispatchEvent(&finished, ovrin::transport::kTransport6);
    EXPECT_TRUE(journal.empty());
}

// b goes out of scope before a, so the count falls from 2 to 1 to 0 as each base destructor
// removes its own registration.
TEST(EventBusTest, DestroyingAHandlerRemovesOnlyItsRegistration)
{
    std::vector<std::string> journal;
    const auto id = CStimulusStartedEvent::typeId();
    const auto t = ovrin::transport::kTransport3;
    {
        StartedRecorder<ovrin::transport::kTransport3> a(journal, "a");
        {
            StartedRecorder<ovrin::transport::kTransport3> b(journal, "b");
            EXPECT_EQ(ovrin::numRegisteredHandlers(id, t), 2);
        }
        EXPECT_EQ(ovrin::numRegisteredHandlers(id, t), 1);
        CStimulusStartedEvent event;
        ovrin::dispatchEvent(&event, t);
        // The channel keeps its default 0, and b is gone, so a:0 is the single entry.
        EXPECT_EQ(journal, (std::vector<std::string>{"a:0"}));
    }
    EXPECT_EQ(ovrin::numRegisteredHandlers(id, t), 0);
    ovrin::unregisterEventHandler(t, nullptr); // unknown handlers change nothing
}

// A dispatch may name kUnregistered like the other transports; it finds no handler there, and the
// count stays 0 even while the recorder is alive.
TEST(EventBusTest, TransportNineRegistersNothing)
{
    std::vector<std::string> journal;
    {
        StartedRecorder<ovrin::transport::kUnregistered> silent(journal, "silent");
        EXPECT_EQ(
            ovrin::numRegisteredHandlers(CStimulusStartedEvent::typeId(), ovrin::transport::kUnregistered),
            0);
        CStimulusStartedEvent event;
        ovrin::dispatchEvent(&event, ovrin::transport::kUnregistered);
    }
    EXPECT_TRUE(journal.empty());
}

/** A handler that registers and removes another handler of the same transport while it runs. */
struct Spawner : ovrin::CEventHandler<CStimulusStartedEvent, ovrin::transport::kTransport2>
{
    explicit Spawner(std::vector<std::string>& j) : journal(j) {}
    void handle(const CStimulusStartedEvent&) override
    {
        journal.push_back("spawner");
        // late registers in its constructor and unregisters at the end of this scope, both inside
        // the running dispatch. That works because the transport's lock is recursive.
        StartedRecorder<ovrin::transport::kTransport2> late(journal, "late");
    }
    std::vector<std::string>& journal;
};

TEST(EventBusTest, HandlersMayRegisterDuringADispatch)
{
    std::vector<std::string> journal;
    Spawner spawner(journal);
    CStimulusStartedEvent event;
    ovrin::dispatchEvent(&event, ovrin::transport::kTransport2);
    // The late handler is not in the copy the dispatch iterates over.
    EXPECT_EQ(journal, (std::vector<std::string>{"spawner"}));
    // Just the spawner is left: late was destroyed again before dispatchEvent returned.
    EXPECT_EQ(ovrin::numRegisteredHandlers(CStimulusStartedEvent::typeId(), ovrin::transport::kTransport2),
              1);
}

// Twelve handlers exceed the eight that dispatchEvent serves without allocating, so this covers
// the allocating case.
TEST(EventBusTest, ManyHandlersOfOneTypeAllRun)
{
    std::vector<std::string> journal;
    std::vector<std::unique_ptr<StartedRecorder<ovrin::transport::kTransport1>>> handlers;
    // Handlers cannot be copied, and the bus knows them by address. Holding them through
    // unique_ptr lets the vector grow without moving them.
    for (int i = 0; i < 12; ++i)
        handlers.push_back(
            std::make_unique<StartedRecorder<ovrin::transport::kTransport1>>(journal, std::to_string(i)));
    CStimulusStartedEvent event;
    ovrin::dispatchEvent(&event, ovrin::transport::kTransport1);
    ASSERT_EQ(journal.size(), 12u);
    EXPECT_EQ(journal.front(), "0:0");
    EXPECT_EQ(journal.back(), "11:0");
}

} // namespace
