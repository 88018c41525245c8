#pragma once

#include <velumo_io/Filter.h>
#include <velumo_io/FilterSet.h>
#include <velumo_io/testing/FakeScripts.h>

#include <memory>
#include <vector>

namespace velumo_io::testing
{

/** A filter of a fake filter set. Gain and delay are not adjustable, as on the system's devices. */
class FakeFilter final : public Filter
{
public:
    explicit FakeFilter(FakeFilterScript script) : script_(std::move(script)) {}

    const char* name() const override { return script_.name.c_str(); }
    const char* description() const override { return script_.description.c_str(); }
    unsigned int getChannelIndex() const override { return script_.channel; }
    EResult getGainRange(float* minimum, float* maximum) const override;
    EResult setGain(float gain) override;
    float getGain() const override { return 0.0f; }
    EResult getMaximumDelay(float* maximum) const override;
    EResult setDelay(float delay) override;
    float getDelay() const override { return 0.0f; }
    void resetToDefaultGainAndDelay() override {}

private:
    FakeFilterScript script_;
};

/** A filter set in a slot of a FakeDevice; the device owns it. */
class FakeFilterSet final : public FilterSet
{
public:
    explicit FakeFilterSet(const FakeFilterSetScript& script);

    const char* name() const override { return name_.c_str(); }
    const char* description() const override { return description_.c_str(); }
    bool enumFilters(unsigned int index, Filter** filter) const override;

    /** The output channels its filters run on. */
    std::vector<unsigned int> channels() const;

private:
    std::string name_;
    std::string description_;
    std::vector<std::unique_ptr<FakeFilter>> filters_;
};

} // namespace velumo_io::testing
