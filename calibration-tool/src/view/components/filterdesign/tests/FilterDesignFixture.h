#pragma once

// A project and DataProxy for filter-editor tests: channels with measured spectra and a stored
// target each, and a filter editor for the first channel with the others linked to it as a strip
// would link them.

#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "view/components/filterdesign/FilterEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <vector>

namespace filterdesigntest
{
/** A curve over two vectors (x rising). */
class Curve : public ovrin::IDataProvider<float>
{
public:
    Curve(std::vector<float> xValues, std::vector<float> yValues)
        : xs(std::move(xValues)), ys(std::move(yValues))
    {
    }
    uint32_t indexBefore(float x) const override
    {
        const auto it = std::upper_bound(xs.begin(), xs.end(), x);
        return it == xs.begin() ? 0u : static_cast<uint32_t>(it - xs.begin() - 1);
    }
    float minX() const override { return xs.front(); }
    float maxX() const override { return xs.back(); }
    float minY() const override { return *std::min_element(ys.begin(), ys.end()); }
    float maxY() const override { return *std::max_element(ys.begin(), ys.end()); }
    std::pair<float, float> point(int32_t index) const override { return {x(index), y(index)}; }
    float x(int32_t index) const override { return xs[static_cast<size_t>(index)]; }
    float y(int32_t index) const override { return ys[static_cast<size_t>(index)]; }
    uint32_t size() const override { return static_cast<uint32_t>(xs.size()); }

    std::vector<float> xs, ys;
};

/** A loudspeaker-like averaged spectrum on the bins of a 8192-point FFT at 48 kHz (0 to 24 kHz), with
    a channel-dependent tilt. */
inline std::shared_ptr<Curve> measuredSpectrum(unsigned channel, int bins = 4097)
{
    std::vector<float> xs, ys;
    for (int i = 0; i < bins; ++i)
    {
        const auto f = 24000.0 * i / (bins - 1);
        const auto fs = std::max(f, 1.0);
        const auto g = 6.0 * std::exp(-std::pow(std::log10(fs / 120.0), 2) / 0.08) -
                       4.0 * std::exp(-std::pow(std::log10(fs / 2500.0), 2) / 0.01) -
                       10.0 * std::log10(1.0 + std::pow(fs / 9000.0, 4)) -
                       10.0 * std::log10(1.0 + std::pow(35.0 / fs, 4)) + 0.5 * channel;
        xs.push_back(static_cast<float>(f));
        ys.push_back(static_cast<float>(g));
    }
    return std::make_shared<Curve>(xs, ys);
}

/** The target every channel starts with: three breakpoints between 40 Hz and 12 kHz. */
inline ovrintoolbox::targetParamS startTarget()
{
    ovrintoolbox::targetParamS target;
    target.tgtBreakPoints = {{100.0f, 3.0f}, {1000.0f, 0.0f}, {4000.0f, -3.0f}};
    target.lowLimitHz = 40.0f;
    target.highLimitHz = 12000.0f;
    target.HPSlopeOn = true;
    target.f_HP = 35.0f;
    target.HPorder = 4;
    return target;
}

/**
    A project of `count` channels (valid filters, a stored target each, averaged spectra in DataProxy)
    and a filter editor for channel 0 leading channels 1 to linked: their overlays and passive target
    curves added as a strip adds them. Message thread; one per test.
*/
class EditorFixture
{
public:
    EditorFixture(unsigned count, unsigned linked, juce::Rectangle<int> bounds = {0, 0, 900, 500})
    {
        document = new ovrin::OvrinDocument();
        document->channels = static_cast<int32_t>(count);
        auto* proxy = ovrin::DataProxy::getInstance();
        proxy->entries.clear();
        for (unsigned ch = 0; ch < count; ++ch)
        {
            document->setChannelTarget(ch, startTarget());
            document->getChannelFilters(ch).valid = true;
            ovrin::ChannelCurveEntry entry;
            entry.name = "Channel " + juce::String(ch + 1);
            entry.channel = ch;
            entry.avgSpectrum = measuredSpectrum(ch);
            entry.target = startTarget();
            proxy->entries.push_back(entry);
        }
        document->setModified(false);
        ovrin::OvrinFileManager::getInstance()->setDocument(document);

        editor = std::make_unique<FilterEditor>("Spectrum", false);
        editor->channel = 0;
        editor->setBounds(bounds);
        editor->setUp();
        editor->showView(0, 0, false);
        editor->getSeries(editor->avgBeforeId)->setDataProvider(spectrum(0));
        for (unsigned ch = 1; ch <= linked && ch < count; ++ch)
            link(ch);
        auto target = editor->getTargetCurve();
        target->setParameters(&proxy->entries[0].target);
        target->parametersChanged();
        for (const auto& [ch, seriesId] : editor->linkedTarget)
        {
            auto overlay = editor->getLinkedTarget(ch);
            overlay->setParameters(&proxy->entries[0].target);
            overlay->parametersChanged();
        }
        refresh();
    }

    ~EditorFixture()
    {
        editor.reset();
        ovrin::DataProxy::getInstance()->entries.clear();
        ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
    }

    ovrin::IDataProvider<float>* spectrum(unsigned ch)
    {
        return ovrin::DataProxy::getInstance()->entries[ch].avgSpectrum.get();
    }

    /** Adds a linked channel's overlays in the strip's order. */
    void link(unsigned ch)
    {
        boost::shared_ptr<FrequencyResponse> before(
            new FrequencyResponse("Avg. Spectrum (before)", 10, 2.0f));
        boost::shared_ptr<FrequencyResponse> after(new FrequencyResponse("Avg. Spectrum (after)", 5, 2.0f));
        boost::shared_ptr<FrequencyResponse> filter(new FrequencyResponse("Filter", 4, 1.5f));
        boost::shared_ptr<PassiveTargetCurve> target(new PassiveTargetCurve());
        editor->addLinkedAverageBefore(before, ch);
        editor->addLinkedAverageAfter(after, ch);
        editor->addLinkedFilter(filter, ch);
        editor->addLinkedTarget(target, ch);
        before->setDataProvider(spectrum(ch));
    }

    /** What a paint does to every series: the references recompute their geometry, the targets
        follow. */
    void refresh()
    {
        const auto all = editor->series;
        for (const auto& [seriesId, registered] : all)
            registered->updateIfNeeded();
        for (const auto& [seriesId, registered] : all)
            registered->updateIfNeeded();
    }

    ovrintoolbox::targetParamS stored(unsigned ch) const
    {
        ovrintoolbox::targetParamS target;
        document->getChannelTarget(ch, target);
        return target;
    }

    ovrin::OvrinDocument::Ptr document;
    std::unique_ptr<FilterEditor> editor;
};
} // namespace filterdesigntest
