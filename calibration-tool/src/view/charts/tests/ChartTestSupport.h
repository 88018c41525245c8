#pragma once

#include "model/curves/IDataProvider.h"
#include "view/charts/CartesianChart.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace charttest
{
/** A curve over two vectors; indexBefore is the last point at or before x (0 before the first). */
class VectorProvider : public ovrin::IDataProvider<float>
{
public:
    VectorProvider(std::vector<float> xValues, std::vector<float> yValues)
        : xs(std::move(xValues)), ys(std::move(yValues))
    {
    }

    uint32_t indexBefore(float x) const override
    {
        const auto it = std::upper_bound(xs.begin(), xs.end(), x);
        return it == xs.begin() ? 0u : static_cast<uint32_t>(it - xs.begin() - 1);
    }
    float minX() const override { return xs.empty() ? 0.0f : xs.front(); }
    float maxX() const override { return xs.empty() ? 0.0f : xs.back(); }
    float minY() const override { return ys.empty() ? 0.0f : *std::min_element(ys.begin(), ys.end()); }
    float maxY() const override { return ys.empty() ? 0.0f : *std::max_element(ys.begin(), ys.end()); }
    std::pair<float, float> point(int32_t index) const override { return {x(index), y(index)}; }
    float x(int32_t index) const override { return xs[static_cast<size_t>(index)]; }
    float y(int32_t index) const override { return ys[static_cast<size_t>(index)]; }
    float valueAt(float x) const override { return ys[indexBefore(x)]; }
    uint32_t size() const override { return static_cast<uint32_t>(xs.size()); }

    std::vector<float> xs, ys;
};

/** The lines of a reference fixture beside the tests, each split into numbers. */
inline std::vector<std::vector<double>> readFixture(const std::string& name)
{
    std::ifstream in(std::string(VELUMO_SOURCE_DIR) + "/calibration-tool/src/view/charts/tests/reference/" +
                     name);
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream fields(line);
        std::vector<double> row;
        for (double v; fields >> v;)
            row.push_back(v);
        if (!row.empty())
            rows.push_back(std::move(row));
    }
    return rows;
}

/** An impulse response sampled at rate: a decaying 1 kHz sine with a small 7777 Hz ripple. */
inline VectorProvider impulseCurve(int count, double rate)
{
    std::vector<float> xs, ys;
    for (int i = 0; i < count; ++i)
    {
        const auto t = static_cast<float>(i / rate);
        const auto td = static_cast<double>(t);
        xs.push_back(t);
        ys.push_back(static_cast<float>(std::exp(-td / 0.01) * std::sin(2 * M_PI * 1000.0 * td) +
                                        0.05 * std::sin(2 * M_PI * 7777.0 * td)));
    }
    return VectorProvider(std::move(xs), std::move(ys));
}

/** Renders a component (and its children) into an ARGB image of its size. */
inline juce::Image snapshot(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

/** Saves an image as a PNG test artefact under the build folder's chart-screenshots; returns it. */
inline juce::File saveArtefact(const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File(VELUMO_BINARY_DIR).getChildFile("test-artefacts/chart-screenshots");
    folder.createDirectory();
    auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
    return file;
}
} // namespace charttest
