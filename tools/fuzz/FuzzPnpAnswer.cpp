// libFuzzer target: a plug-and-play answer as the discovery client reads it off the network. The
// first byte picks the mode: even, the rest is a datagram through the UDP frame reassembly; odd,
// the rest is the message body itself (past the checksum). The seeds are the simulated processor's
// answers (netproc-sim --write-answer).
#include "audio/network/PlugAndPlayEvents.h"
#include "ipc/EventId.h"
#include "ipc/FrameCodec.h"

#include <cstdint>

namespace
{
void check(const std::uint8_t* body, std::size_t size)
{
    const auto device = ovrin::pnp::readPlugAndPlayDevice(body, size);
    if (!device)
        return;
    if (device->endpoints.size() > ovrin::pnp::maxEndpoints ||
        device->name.getNumBytesAsUTF8() > ovrin::pnp::maxNameBytes)
        __builtin_trap();

    // A kept answer names no host other than its sender.
    const ovrin::pnp::Ipv4Address sender{10, 0, 0, 7};
    ovrin::pnp::AnswerList list({4, 2});
    using Outcome = ovrin::pnp::AnswerList::Outcome;
    if (list.add(*device, sender) != Outcome::added || list.add(*device, sender) != Outcome::duplicate)
        __builtin_trap();
    for (const auto& endpoint : list.records().front().endpoints)
        if (endpoint.address != sender)
            __builtin_trap();

    // What was read is written back as it reads.
    juce::MemoryOutputStream out;
    out.writeInt(ovrin::ipc::eventIdForTypeName(ovrin::pnp::PlugAndPlayDevice::eventTypeName()));
    out.writeInt(0);
    device->writeTo(out);
    const auto again = ovrin::pnp::readPlugAndPlayDevice(out.getData(), out.getDataSize());
    if (!again || !again->sameAs(*device) || again->address != device->address)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if ((data[0] & 1) != 0)
    {
        check(data + 1, size - 1);
        return 0;
    }
    ovrin::ipc::UdpFrameAssembler assembler(1u << 16);
    if (assembler.processDatagram(data + 1, size - 1))
        check(assembler.body().data(), assembler.body().size());
    return 0;
}
