#include "MessageHandlers.h"

namespace ovrinio
{

AcknowledgeHandler::AcknowledgeHandler(Dispatcher& d) : AcknowledgeHandler(d, Attach::now) {}

AcknowledgeHandler::AcknowledgeHandler(Dispatcher& d, Attach attach)
    : ovrin::ipc::EventHandlerConnectionBase(d.getConnection()), ovrinio::EventHandler<Acknowledge>(
                                                                     d.getConnection(),
                                                                     Registration::deferred),
      dispatcher(d), noTimeout(!d.usesTimeouts())
{
    if (attach == Attach::now)
    {
        d.fenceStaleAnswers();
        ovrinio::EventHandler<Acknowledge>::attach();
    }
}

AcknowledgeHandler::~AcknowledgeHandler()
{
    releaseRequest();
}

void AcknowledgeHandler::releaseRequest()
{
    if (released)
        return;
    released = true;
    ovrinio::EventHandler<Acknowledge>::detach();
    if (answerMayStillCome())
        dispatcher.noteAbandonedRequest();
}

void AcknowledgeHandler::onEvent(const Acknowledge& message)
{
    if (message.has_errormessage())
        errorMessage =
            juce::String::fromUTF8(message.errormessage().data(), int(message.errormessage().size()));
    setState(message.ok() ? kAcknowledged : kRefused);
}

std::int32_t waitForAnswer(const AcknowledgeHandler& handler, int timeoutMs)
{
    const auto start = juce::Time::currentTimeMillis();
    while (handler.getState() == kPending)
    {
        if (!handler.hasNoTimeout() && juce::Time::currentTimeMillis() >= start + timeoutMs)
            break;
        juce::Thread::sleep(10);
    }
    return handler.getState();
}

PongWaiter::PongWaiter(Dispatcher& d)
    : ovrin::ipc::EventHandlerConnectionBase(d.getConnection()), ovrinio::EventHandler<Pong>(
                                                                     d.getConnection(),
                                                                     Registration::deferred)
{
    attach();
}

} // namespace ovrinio
