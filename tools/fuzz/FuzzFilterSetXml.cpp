// libFuzzer target: the filter-set XML reader with a callback that accepts every report and reads
// everything it is handed.
#include "FilterSetXml.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
using namespace ovrin::parser::FIIR;

class AcceptingCallback : public IFIIRCallback
{
public:
    unsigned IFIIRCallback_Wants() const override { return Wants_All; }

    bool IFIIRCallback_FilterInfo(const char* projectName, const char* technology, unsigned,
                                  const char* creationDate, const char* creator, const char* creatorVersion,
                                  const char* fileName, const char* numberRepresentation) override
    {
        for (const char* text :
             {projectName, technology, creationDate, creator, creatorVersion, fileName, numberRepresentation})
            touch(text);
        return true;
    }

    bool IFIIRCallback_ChannelInfo(unsigned channel, const char* name, unsigned, float, float, float, int,
                                   float) override
    {
        // Channels are reported at consecutive positions from 0.
        if (channel != channels_)
            __builtin_trap();
        ++channels_;
        touch(name);
        return true;
    }

    bool IFIIRCallback_FilterData(unsigned channel, unsigned, bool, const float* taps, unsigned tapCount,
                                  const SSection* sections, unsigned sectionCount, const char* extra) override
    {
        // A coefficient set belongs to the channel reported just before it.
        if (channels_ == 0 || channel != channels_ - 1)
            __builtin_trap();
        for (unsigned i = 0; i < tapCount; ++i)
            sum_ += taps[i];
        for (unsigned i = 0; i < sectionCount; ++i)
            sum_ += sections[i].a1 + sections[i].a2 + sections[i].b0 + sections[i].b1;
        if (extra && std::strlen(extra) > 1023)
            __builtin_trap();
        touch(extra);
        return true;
    }

    float sum_ = 0.0f;

private:
    void touch(const char* text)
    {
        if (text)
            sum_ += static_cast<float>(std::strlen(text));
    }

    unsigned channels_ = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string xml(reinterpret_cast<const char*>(data), size);
    AcceptingCallback callback;
    const int result = ParseXML(xml.c_str(), &callback, "Ovrin");
    // Keeps the reads of every report from being optimised away.
    asm volatile("" : : "g"(&callback.sum_) : "memory");
    if (result < Result_Ok || result > Result_CallbackRefused || result == 8 ||
        result == Result_CallbackRefused)
        __builtin_trap();
    // A callback that accepts everything changes nothing about the result.
    if (ParseXML(xml.c_str(), nullptr, "Ovrin") != result)
        __builtin_trap();
    return 0;
}
