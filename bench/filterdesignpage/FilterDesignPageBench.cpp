// The filter-design page: building it for 16 channels measured at 9 positions (strips with their two
// charts, curves bound, first paint), and one zoom step of the shown strip mirrored into the other 15.

#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/components/filterdesign/Channel.h"
#include "view/components/filterdesign/ChannelsContainer.h"
#include "view/components/filterdesign/FilterEditor.h"
#include "view/components/filterdesign/tests/FilterDesignFixture.h"
#include "view/pages/GraphPage.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cmath>

namespace
{
// Measures the cost of building the filter-design page and of a zoom mirrored between strips, on a
// synthetic project held in process-wide singletons. Both benchmarks construct an Environment
// first, which starts JUCE and fills the document and the DataProxy, and then raise the proxy's
// channelsChanged flag before creating a view. The views must go before the Environment does,
// because its destructor takes the project and the default look-and-feel away again.
constexpr unsigned channels = 16, positions = 9;

// Xlib's default error handler ends the process on a protocol error; with this one installed the
// run goes on. Xlib ignores the returned value.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

std::unique_ptr<filterdesigntest::Curve> impulse(unsigned seed)
{
    std::vector<float> xs, ys;
    // 4800 samples at 48 kHz make 0.1 s. The envelope falls to 1/e after 300 samples (6.25 ms),
    // and the seed sets the pitch: seed 0 advances 0.03 rad per sample, about 229 Hz.
    for (int i = 0; i < 4800; ++i)
    {
        xs.push_back((float)i / 48000.0f);
        ys.push_back(std::exp(-(float)i / 300.0f) * std::sin((float)(i * (seed + 3)) * 0.01f));
    }
    return std::make_unique<filterdesigntest::Curve>(xs, ys);
}

/** JUCE, a temporary home and a DataProxy holding a project of 16 channels at 9 positions. */
struct Environment
{
    // Declared first, hence built first and destroyed last: the look-and-feel and the constructor
    // body need JUCE running.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;

    Environment()
    {
        XSetErrorHandler(ignoreXError);
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        document->channels = channels;
        auto* proxy = ovrin::DataProxy::getInstance();
        // The proxy is a singleton and the loop below appends, so whatever it still holds is
        // removed first.
        proxy->entries.clear();
        proxy->positions.clear();
        ovrin::ChannelGroups groups;
        for (unsigned c = 0; c < channels; ++c)
        {
            ovrin::ChannelCurveEntry entry;
            entry.name = "Channel " + juce::String(c + 1);
            entry.channel = c;
            entry.avgSpectrum = filterdesigntest::measuredSpectrum(c);
            entry.avgQVSpectrum = filterdesigntest::measuredSpectrum(c + 1);
            entry.avgImpResp = std::shared_ptr<ovrin::CurveProvider>(impulse(c));
            entry.avgQVImpResp = std::shared_ptr<ovrin::CurveProvider>(impulse(c + 1));
            entry.target = filterdesigntest::startTarget();
            proxy->entries.push_back(entry);
            // Each channel forms a group of its own: channel 3 gives groups[3] = {3}.
            groups[c] = {c};
        }
        for (unsigned p = 0; p < positions; ++p)
        {
            auto curves = std::make_unique<ovrin::PositionCurves>();
            curves->id = p;
            for (unsigned c = 0; c < channels; ++c)
            {
                // Index c means the same channel in the names and in the four curve lists, so all
                // five must grow together. The seed c + p moves the curves on with channel and
                // position: channel 2 at position 3 uses seed 5.
                curves->channelNames.push_back(proxy->entries[c].name.toStdString());
                auto spectrum = filterdesigntest::measuredSpectrum(c + p);
                curves->spectra.push_back(std::make_unique<filterdesigntest::Curve>(*spectrum));
                curves->validatedSpectra.push_back(std::make_unique<filterdesigntest::Curve>(*spectrum));
                curves->impulses.push_back(impulse(c + p));
                curves->validatedImpulses.push_back(impulse(c + p + 1));
            }
            proxy->positions[p] = std::move(curves);
        }
        proxy->setGroups(groups);
    }
    ~Environment()
    {
        ovrin::DataProxy::getInstance(true);
        ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
        // JUCE must not keep pointing at the lookAndFeel member, which is destroyed right after
        // this body.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
};

void BM_BuildPage16Channels9Positions(benchmark::State& state)
{
    Environment environment;
    for (auto _ : state)
    {
        // Raised again in each iteration, so that every build starts with the flag set as the
        // first one did.
        ovrin::DataProxy::getInstance()->channelsChanged = true;
        auto page = std::make_unique<GraphPage>();
        page->equip({});
        page->getContent()->setBounds(0, 0, 1280, 720);
        page->activate();
        // The snapshot paints the whole content into an image without a window, which brings the
        // first paint into the timed work.
        const auto image = page->getContent()->createComponentSnapshot({0, 0, 1280, 720});
        benchmark::DoNotOptimize(image.getPixelAt(640, 360));
        // Destroying the page happens inside the timed loop and counts in the result.
        page.reset();
    }
    state.counters["strips"] = channels;
}
BENCHMARK(BM_BuildPage16Channels9Positions)->Unit(benchmark::kMillisecond);

void BM_ZoomStepMirroredAcross16Strips(benchmark::State& state)
{
    Environment environment;
    ovrin::DataProxy::getInstance()->channelsChanged = true;
    ChannelsContainer container;
    container.setSize(1200, 600);
    auto* editor = container.findStrip(0)->getFilterEditor();
    for (auto _ : state)
    {
        // Zooming back returns the view to its start for the next iteration; the reported time
        // therefore covers both calls.
        editor->zoomIn({100.0f, -10.0f, 1000.0f, 10.0f}, false);
        editor->zoomBack(false);
    }
    state.counters["followers"] = channels - 1;
}
BENCHMARK(BM_ZoomStepMirroredAcross16Strips)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
