// Feeds arbitrary reply bodies of the remote DSP service to the reply decoder: status, ";", then
// the payload through base-64, inflation and the "Data" archive. Every input must decode or be
// refused, without crashes, leaks or allocations beyond the stated bounds.
#include "dsp/toolbox/archive/ServiceExchange.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The job refuses a body that is not UTF-8 before it makes a text of it.
    const auto* text = reinterpret_cast<const char*>(data);
    if (size > (1u << 24) || !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)))
        return 0;
    const auto body = juce::String::fromUTF8(text, static_cast<int>(size)).trim();
    const int semicolon = body.indexOfChar(';');
    const auto payload = semicolon < 0 ? juce::String() : body.substring(semicolon + 1);
    ovrintoolbox::service::ReplyRecords records;
    if (!ovrintoolbox::service::decodeReply(payload, records) && !records.empty())
        std::abort();
    if (records.size() > ovrintoolbox::service::maxRecords)
        std::abort();
    return 0;
}
