/*
 * Computes target curves one channel group at a time: it collects the averaged spectra of the
 * group's channels, lets createAutoTarget work on all of them together and writes the resulting
 * targets back to the document. The first error ends the run.
 */
#include "dsp/jobs/AutoTargetJob.h"

#include "dsp/toolbox/TargetCurve.h"
#include "model/proxy/DataProxy.h"
#include "utils/features/FeatureHolder.h"

#include <map>
#include <memory>

using namespace ovrintoolbox;

AutoTargetJob::AutoTargetJob(std::uint64_t group, ovrin::OvrinDocument::Ptr doc)
    : DspJob<AutoTargetJob>(group, "AutoTargetJob"), document(std::move(doc))
{
}

ERR_CODE AutoTargetJob::run()
{
    const auto groups = ovrin::DataProxy::getInstance()->getGroups();
    const int fs = static_cast<int>(document->srPlay.get());
    const float limitHintHz =
        static_cast<float>(static_cast<int>(FeatureHolder::get(featurekey::autoTargetParameter, -1)));

    for (const auto& [groupId, channels] : groups)
    {
        if (channels.empty())
            continue;
        // The records stay referenced while the kernel reads their spectra.
        std::vector<ovrin::ChannelData::Ptr> held;
        std::map<unsigned, Vector<float>*> spectra;
        std::map<unsigned, targetParamS*> targets;
        for (const auto channel : channels)
        {
            auto data = document->getChannelData(channel);
            // The spectrum's address is taken before data is moved into held, because the move
            // empties data. A channel without data stays in the map with a null spectrum.
            spectra[channel] = data != nullptr ? &data->avgSpectrum : nullptr;
            targets[channel] = nullptr;
            held.push_back(std::move(data));
        }
        const ERR_CODE code = createAutoTarget(&targets, &spectra, fs, limitHintHz);
        // Ownership of the targets is taken before the code is checked, so whatever the kernel put
        // into the map is also freed on the error return.
        std::vector<std::unique_ptr<targetParamS>> owned;
        for (auto& [channel, target] : targets)
            owned.emplace_back(target);
        if (code != OK)
            return code;
        for (const auto& [channel, target] : targets)
            if (target != nullptr)
                document->setChannelTarget(channel, *target);
    }
    return OK;
}
