/*
 * Fills a document with deterministic, mostly channel-dependent data and checks field by field
 * that two snapshots of such a project agree. Sample vectors come from a fixed formula, so
 * repeated runs build the same project and a failure can be reproduced. The filling side
 * deliberately includes awkward values such as an empty vector, a NaN tilt, an XML-sensitive title
 * and fields that are not stored. The comparing side is not symmetric: its second argument has to
 * be the reloaded snapshot, because the checks for dropped fields look only at that one.
 */
#pragma once

#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/OvrinDocument.h"
#include "model/records/FiirText.h"

#include <gtest/gtest.h>

#include <cstring>

/** Builders and comparisons shared by the document and project-file tests. */
namespace projecttest
{
/** The i-th sample fill() writes. */
inline float fillValue(int i, float seed)
{
    // The small quadratic term moves samples off exact quarters, so their low mantissa bits
    // matter: with seed 1 and i = 4 the result is about 1.9999984, not 2. The product i * i is
    // computed as int, so i must stay at or below 46340; the longest vector here reaches 24000.
    return seed + 0.25f * static_cast<float>(i) - 1.0e-7f * static_cast<float>(i * i);
}

// Builds the samples in a temporary that is gone on return, so v depends on assignVector having
// copied them. A count of 0 is used to get an empty vector; a negative count would turn into a
// huge size.
inline void fill(ovrintoolbox::Vector<float>& v, int count, float seed)
{
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = fillValue(i, seed);
    ovrintoolbox::assignVector(v, values.data(), count);
}

// Returns a raw filter that is not released here, so the caller has to hand it to an owner, as
// fillProject does with the filter setters. The steps run in a fixed order: FIR part, then
// sections, then preparation.
inline FIIR_FILTER_tag* makeFiir(std::vector<float> taps, std::vector<std::array<float, 4>> sections)
{
    auto* filter = fiirCreate();
    const float none = 0.0f;
    // An empty std::vector may return a null data(), so a zero-length FIR is passed with the
    // address of a real float instead.
    EXPECT_TRUE(fiirSetFIR(filter, taps.empty() ? &none : taps.data(), static_cast<unsigned>(taps.size())));
    for (const auto& s : sections)
        EXPECT_TRUE(fiirAddSection(filter, s[0], s[1], s[2], s[3]));
    // Preparation comes after the loop so that it covers all the sections added above.
    EXPECT_TRUE(fiirPrepareSections(filter));
    return filter;
}

/** A project with every kind of record: two positions, channel results, targets, FIR and FIIR
    filters at two rates, channel information, topology and view state. */
inline void fillProject(ovrin::OvrinDocument& d)
{
    // The bytes c3 bc are one non-ASCII letter in UTF-8, and <, & and > clash with XML markup, so
    // the title survives only if both encoding and escaping work.
    d.title = juce::String::fromUTF8("Wohnzimmer \xc3\xbc <&> \"1\"");
    d.srPlay = 48000;
    d.srCapture = 96000;
    d.channels = 3;
    d.recChannel = 2;
    d.roomType = 4;
    d.customSystem = true;
    d.deletedMicIds = std::vector<uint32_t>{7, 9};
    d.record = "Capture:USB mic";
    d.playback = "Fake:Living room";
    d.gainDelayInFilter = true;
    d.filterSampleRates = std::vector<uint32_t>{44100, 48000, 96000};
    d.filterCreationDate = "17-12-2026";
    d.filterCreationTime = "01:02:03";
    d.setMicCalibration({{20.0f, -1.5f}, {1000.0f, 0.0f}, {20000.0f, 2.25f}}, juce::File("/tmp/mic/cal.txt"));

    // The ids have a gap, so code that numbers positions consecutively instead of keeping their
    // ids would be noticed. Only id 4 passes true as the second constructor argument.
    for (uint32_t id : {1u, 4u})
    {
        ovrin::MultiChannelMeasurement::Ptr m(new ovrin::MultiChannelMeasurement(3, id == 4));
        m->Stimulus = {10.0, 24000.0, 300.0, 240000, 24000, 2, 0, 20.0, 200.0, 0.5};
        fill(m->waveform, 5, 0.5f * static_cast<float>(id));
        for (uint32_t ch = 0; ch < 3; ++ch)
        {
            auto* c = new ovrin::ChannelMeasurement();
            // Length and seed both vary: id 4, channel 2 gets 19 samples starting at 42, while id
            // 1, channel 0 gets 17 starting at 10. Swapped channels or positions therefore cannot
            // compare equal.
            fill(c->impresp, 17 + static_cast<int>(ch), static_cast<float>(id * 10 + ch));
            fill(c->spectrum, 9, -3.0f);
            // Channel 1 gets an empty vector here, so a zero-length record sits between two filled
            // ones.
            fill(c->qvimpresp, ch == 1 ? 0 : 4, 1.0f);
            fill(c->qvspectrum, 1, 2.0f);
            c->gain = 0.75f + static_cast<float>(ch);
            c->delay = -12 + static_cast<int>(ch);
            c->sr = 48000;
            // A nonzero value is needed here: expectSameProject expects 0 after loading, which
            // would prove nothing if the source were 0 too.
            c->error = 33; // not stored
            m->setChannel(ch, c);
        }
        d.setMeasurement(m, id);
    }

    for (uint32_t ch = 0; ch < 3; ++ch)
    {
        auto* data = new ovrin::ChannelData();
        fill(data->avgImpResp, 32, static_cast<float>(ch));
        // The one long vector of the fixture, 24001 samples or 96004 bytes, exercises sizes far
        // beyond the handful of samples used elsewhere.
        fill(data->avgSpectrum, 24001, 0.125f);
        fill(data->avgQVImpResp, 2, 3.0f);
        data->gainCorrection_dB = -2.5f;
        data->delayCorrection_ms = 1.25f;
        data->gainOverride_dB = 0.5f;
        data->delayOverride_ms = -0.1f;
        d.setChannelData(data, ch);

        // This must stay a reference, since the assignments below are meant to change the
        // document's own record and a copy would lose them. Channel 2 is marked invalid yet still
        // gets filters, so both states of the flag are compared.
        auto& filters = d.getChannelFilters(ch);
        filters.valid = ch != 2;
        filters.serverInputData.desiredSampleRates = {48000, 96000};
        filters.serverInputData.excessPhaseZeros = {{0.125, 0.99}, {0.5, 1.5}};
        filters.serverInputData.reverseSign = ch == 1;
        filters.serverInputData.sampleRate = 48000;
        filters.serverInputData.filterLengthMs = 200.0f;
        filters.serverInputData.winLengthMs = 50.0f;
        filters.serverInputData.magnDistThreshold = 0.5f;
        filters.serverInputData.isValid = true;
        for (uint32_t rate : {48000u, 96000u})
        {
            ovrintoolbox::Vector<float> taps;
            // The seed is 1 for 48000 and 2 for 96000, which keeps the two rates distinguishable.
            fill(taps, 11, static_cast<float>(rate) / 48000.0f);
            filters.setTimeCorrFIR(rate, &taps);
            filters.setMinPhaseFIR(rate, &taps);
            // This buffer comes from the toolbox allocator and is given away to the filter record,
            // so it is not released here. That differs from taps, which is passed by address twice
            // and then released below.
            auto* mixed = ovrintoolbox::allocArray<float>(3);
            mixed[0] = 1.0f, mixed[1] = -0.5f, mixed[2] = 0.25f;
            filters.setMixedPhaseFIR(rate, mixed, 3);
            filters.setMixedPhaseFIIR(rate, makeFiir({0.5f, 0.25f, 0.125f}, {{-0.5f, 0.25f, 1.0f, 0.5f}}));
            // Only the higher rate gets this filter, so records with and without it are both
            // compared. It has no FIR taps, and its second section is all zeros, which must still
            // count as a section.
            if (rate == 96000)
                filters.setMinPhaseFIIR(rate,
                                        makeFiir({}, {{0.1f, 0.2f, 0.3f, 0.4f}, {0.0f, 0.0f, 0.0f, 0.0f}}));
            ovrintoolbox::releaseVector(taps);
        }

        ovrintoolbox::targetParamS target;
        // The last gain depends on the channel: -2, -1 and 0 for channels 0, 1 and 2.
        target.tgtBreakPoints = {{20.0f, 3.0f}, {200.0f, 1.0f}, {20000.0f, -2.0f + static_cast<float>(ch)}};
        // Filled on purpose, so that finding this list empty after loading shows it was really
        // left out.
        target.tgtBreakPoints2 = {{1.0f, 2.0f}};
        // Channel 2 carries a NaN, which ordinary equality can never confirm; expectSameProject
        // compares the bytes of this field for that reason.
        target.tilt_per_oct = ch == 2 ? std::numeric_limits<float>::quiet_NaN() : -0.75f;
        target.specStartMode = 1;
        target.specEndMode = 2;
        target.HPSlopeOn = true;
        target.f_HP = 35.0f;
        target.f_LP = 18000.0f;
        target.HPorder = 4;
        target.LPorder = 2;
        target.type_LP = 1;
        target.type_HP = 2;
        target.lowLimitHz = 20.0f;
        target.highLimitHz = 500.0f;
        d.setChannelTarget(ch, target);
        // The outputs are 4, 5 and 6, never equal to the channel number, so mixing up the two
        // would show.
        d.setChannelMapping(ch, ch + 4, "Ch " + juce::String(ch));
        d.setChannelAttenuation(ch, -3.5f);
        d.setSubwoofer(ch, ch == 2);
        d.setNoEq(ch, ch == 1);
    }

    d.setDefaultTopology();
    ovrin::ChannelsContainerConfig config;
    config.filterConfig.FILTER = 1;
    config.filterConfig.ZOOMED = true;
    config.filterConfig.zoomHistory = {{1.0f, -2.0f, 3.0f, 4.0f}, {5.0f, 6.0f, 7.0f, 8.5f}};
    config.impulseConfig.IMPULSE_VIEW = true;
    config.activeGroupId = 1;
    // Group 1, the active one above, holds only channel 2; the groups differ in size.
    config.groups = {{0, {0, 1}}, {1, {2}}};
    d.setChannelConfig(config);
}

inline void expectSameVector(const ovrintoolbox::Vector<float>& a, const ovrintoolbox::Vector<float>& b,
                             const std::string& what)
{
    // The sizes in the message tell the two kinds of failure apart: equal sizes mean that sample
    // values differ.
    EXPECT_TRUE(ovrintoolbox::sameSamples(a, b))
        << what << ": " << a.size << " against " << b.size << " samples";
}

inline void expectSameFiir(const FIIR_FILTER_tag* a, const FIIR_FILTER_tag* b, const std::string& what)
{
    // Compares the text forms rather than the pointers, since a reloaded filter is a different
    // object. A property that fiirToText does not write would go unnoticed here.
    EXPECT_EQ(ovrin::fiirToText(a), ovrin::fiirToText(b)) << what;
}

/** Every stored field equal, vectors bit for bit; fields that are not stored as their defaults. */
inline void expectSameProject(const ovrin::ProjectSnapshot& a, const ovrin::ProjectSnapshot& b)
{
    // A failing ASSERT leaves only this function, not the calling test, so a caller that goes on
    // to use the snapshots has to check for a fatal failure itself.
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.srPlay, b.srPlay);
    EXPECT_EQ(a.srCapture, b.srCapture);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.recChannel, b.recChannel);
    EXPECT_EQ(a.customSystem, b.customSystem);
    EXPECT_EQ(a.filterSampleRates, b.filterSampleRates);
    EXPECT_EQ(a.record, b.record);
    EXPECT_EQ(a.playback, b.playback);
    // The sizes must match before the loop, which indexes b with positions taken from a.
    ASSERT_EQ(a.miccalpoints.size(), b.miccalpoints.size());
    for (size_t i = 0; i < a.miccalpoints.size(); ++i)
    {
        EXPECT_EQ(a.miccalpoints[i].freq, b.miccalpoints[i].freq);
        EXPECT_EQ(a.miccalpoints[i].gain, b.miccalpoints[i].gain);
    }
    EXPECT_EQ(a.miccalfile, b.miccalfile);
    EXPECT_EQ(a.roomType, b.roomType);
    EXPECT_EQ(a.deletedMicIds, b.deletedMicIds);
    EXPECT_EQ(a.channelconfig, b.channelconfig);
    EXPECT_EQ(a.filterCreationDate, b.filterCreationDate);
    EXPECT_EQ(a.filterCreationTime, b.filterCreationTime);
    EXPECT_EQ(a.gainDelayInFilter, b.gainDelayInFilter);

    // Equal sizes plus a lookup of each name from a prove that both maps hold the same names, so
    // no second pass over b is needed.
    ASSERT_EQ(a.topology.size(), b.topology.size());
    for (const auto& [name, rates] : a.topology)
    {
        ASSERT_EQ(b.topology.count(name), 1u) << name;
        const auto& other = b.topology.at(name);
        ASSERT_EQ(rates.size(), other.size());
        for (const auto& [rate, pairs] : rates)
            EXPECT_EQ(pairs, other.at(rate)) << name << " " << rate;
    }

    ASSERT_EQ(a.measurements.size(), b.measurements.size());
    for (const auto& [id, m] : a.measurements)
    {
        const auto& n = b.measurements.at(id);
        EXPECT_EQ(m->nbrOfChannels, n->nbrOfChannels);
        EXPECT_EQ(m->isAsync, n->isAsync);
        // Compares the raw bytes of the whole struct, so added members are covered without a
        // change here. It is stricter than ==: 0.0 and -0.0 would differ.
        EXPECT_EQ(0, std::memcmp(&m->Stimulus, &n->Stimulus, sizeof m->Stimulus));
        expectSameVector(m->waveform, n->waveform, "waveform");
        ASSERT_EQ(m->channels.size(), n->channels.size());
        for (const auto& [ch, c] : m->channels)
        {
            const auto& e = *n->channels.at(ch);
            EXPECT_EQ(c->gain, e.gain);
            EXPECT_EQ(c->delay, e.delay);
            EXPECT_EQ(c->sr, e.sr);
            EXPECT_EQ(e.error, 0) << "the error code is not stored";
            expectSameVector(c->impresp, e.impresp, "impresp");
            expectSameVector(c->spectrum, e.spectrum, "spectrum");
            expectSameVector(c->qvimpresp, e.qvimpresp, "qvimpresp");
            expectSameVector(c->qvspectrum, e.qvspectrum, "qvspectrum");
        }
    }

    ASSERT_EQ(a.chdata.size(), b.chdata.size());
    for (const auto& [ch, x] : a.chdata)
    {
        const auto& y = *b.chdata.at(ch);
        expectSameVector(x->avgImpResp, y.avgImpResp, "avgImpResp");
        expectSameVector(x->avgSpectrum, y.avgSpectrum, "avgSpectrum");
        expectSameVector(x->avgQVImpResp, y.avgQVImpResp, "avgQVImpResp");
        expectSameVector(x->avgQVSpectrum, y.avgQVSpectrum, "avgQVSpectrum");
        // EXPECT_EQ on floats is exact, without tolerance. The override of -0.1f has no finite
        // short binary form, so a text format needs up to nine significant digits to bring it
        // back.
        EXPECT_EQ(x->gainCorrection_dB, y.gainCorrection_dB);
        EXPECT_EQ(x->delayCorrection_ms, y.delayCorrection_ms);
        EXPECT_EQ(x->gainOverride_dB, y.gainOverride_dB);
        EXPECT_EQ(x->delayOverride_ms, y.delayOverride_ms);
    }

    ASSERT_EQ(a.chfilters.size(), b.chfilters.size());
    for (const auto& [ch, f] : a.chfilters)
    {
        const auto& g = *b.chfilters.at(ch);
        EXPECT_EQ(f->valid, g.valid);
        const auto& s = f->serverInputData;
        const auto& t = g.serverInputData;
        EXPECT_EQ(s.desiredSampleRates, t.desiredSampleRates);
        ASSERT_EQ(s.excessPhaseZeros.size(), t.excessPhaseZeros.size());
        for (size_t i = 0; i < s.excessPhaseZeros.size(); ++i)
        {
            EXPECT_EQ(s.excessPhaseZeros[i].normAngle, t.excessPhaseZeros[i].normAngle);
            EXPECT_EQ(s.excessPhaseZeros[i].radius, t.excessPhaseZeros[i].radius);
        }
        EXPECT_EQ(s.reverseSign, t.reverseSign);
        EXPECT_EQ(s.sampleRate, t.sampleRate);
        EXPECT_EQ(s.filterLengthMs, t.filterLengthMs);
        EXPECT_EQ(s.winLengthMs, t.winLengthMs);
        EXPECT_EQ(s.magnDistThreshold, t.magnDistThreshold);
        EXPECT_EQ(s.isValid, t.isValid);
        // Checked before the loop, so that a missing rate is reported here instead of ending in an
        // exception from at().
        ASSERT_EQ(f->getSampleRates(), g.getSampleRates());
        for (const auto& [rate, r] : f->filters)
        {
            const auto& q = *g.filters.at(rate);
            EXPECT_EQ(r->sr, q.sr);
            expectSameVector(r->timeCorrFIR, q.timeCorrFIR, "timeCorrFIR");
            expectSameVector(r->mixedPhaseFIR, q.mixedPhaseFIR, "mixedPhaseFIR");
            expectSameVector(r->minPhaseFIR, q.minPhaseFIR, "minPhaseFIR");
            expectSameVector(r->mixedPhaseFIIRImpResponse, q.mixedPhaseFIIRImpResponse, "FIIR impulse");
            expectSameVector(r->mixedPhaseFIIRSpectrum, q.mixedPhaseFIIRSpectrum, "FIIR spectrum");
            expectSameFiir(r->mixedPhaseFIIR, q.mixedPhaseFIIR, "mixedPhaseFIIR");
            expectSameFiir(r->minPhaseFIIR, q.minPhaseFIIR, "minPhaseFIIR");
        }
    }

    ASSERT_EQ(a.chtargets.size(), b.chtargets.size());
    for (const auto& [ch, t] : a.chtargets)
    {
        const auto& u = b.chtargets.at(ch);
        ASSERT_EQ(t.tgtBreakPoints.size(), u.tgtBreakPoints.size());
        for (size_t i = 0; i < t.tgtBreakPoints.size(); ++i)
        {
            EXPECT_EQ(t.tgtBreakPoints[i].freq, u.tgtBreakPoints[i].freq);
            EXPECT_EQ(t.tgtBreakPoints[i].gain, u.tgtBreakPoints[i].gain);
        }
        // Looks at the loaded side only, because the filled project does have an entry in this
        // list.
        EXPECT_TRUE(u.tgtBreakPoints2.empty()) << "the second list is not stored";
        EXPECT_EQ(0, std::memcmp(&t.tilt_per_oct, &u.tilt_per_oct, sizeof(float))) << "NaN stays NaN";
        EXPECT_EQ(t.specStartMode, u.specStartMode);
        EXPECT_EQ(t.specEndMode, u.specEndMode);
        EXPECT_EQ(t.HPSlopeOn, u.HPSlopeOn);
        EXPECT_EQ(t.LPSlopeOn, u.LPSlopeOn);
        EXPECT_EQ(t.f_HP, u.f_HP);
        EXPECT_EQ(t.f_LP, u.f_LP);
        EXPECT_EQ(t.HPorder, u.HPorder);
        EXPECT_EQ(t.LPorder, u.LPorder);
        EXPECT_EQ(t.type_LP, u.type_LP);
        EXPECT_EQ(t.type_HP, u.type_HP);
        EXPECT_EQ(t.lowLimitHz, u.lowLimitHz);
        EXPECT_EQ(t.highLimitHz, u.highLimitHz);
    }

    ASSERT_EQ(a.chinfomap.size(), b.chinfomap.size());
    for (const auto& [ch, i] : a.chinfomap)
    {
        const auto& j = b.chinfomap.at(ch);
        EXPECT_EQ(i.name, j.name);
        EXPECT_EQ(i.output, j.output);
        EXPECT_EQ(i.attenuation, j.attenuation);
        EXPECT_EQ(i.isSubwoofer, j.isSubwoofer);
        EXPECT_EQ(i.isNoEq, j.isNoEq);
    }
}
} // namespace projecttest
