/*
 * Works out where filter design has to resume by testing the latest stage first and falling back
 * to an earlier one when its results are missing. It also clears outdated input marks.
 */
#include "view/pages/FilterCreation.h"

#include <algorithm>

FilterCreationPlan planFilterCreation(ovrin::OvrinDocument& document, int minNumberOfMeasurements)
{
    FilterCreationPlan plan;
    const auto ids = document.getMeasurementIds();
    const auto rates = document.getFilterDesignRates();
    plan.tooFewMeasurements = (int)ids.size() < minNumberOfMeasurements;
    plan.noSweetSpot = std::find(ids.begin(), ids.end(), 0u) == ids.end();

    // Held to the end, so the tests and the clearing of the marks see one state of the channels.
    const juce::ScopedLock sl(document.mutex);
    const std::uint32_t n = document.channels.get();
    bool allValid = true;
    for (std::uint32_t c = 0; c < n; ++c)
        allValid = allValid && document.getChannelFilters(c).valid;
    if (n == 0 || allValid)
    {
        plan.stage = DesignStage::nothingToDesign;
        return plan;
    }

    bool firsComplete = true;
    for (std::uint32_t c = 0; c < n && firsComplete; ++c)
    {
        const auto& filters = document.getChannelFilters(c).filters;
        // One gap is enough: with two channels and two rates, three usable FIRs out of four still
        // give false.
        for (const auto rate : rates)
        {
            const auto found = filters.find(rate);
            if (found == filters.end() || found->second == nullptr || found->second->timeCorrFIR.size <= 0)
            {
                firsComplete = false;
                break;
            }
        }
    }

    bool inputValid = true;
    for (std::uint32_t c = 0; c < n; ++c)
        inputValid = inputValid && document.getChannelFilters(c).serverInputData.isValid;
    const std::uint32_t projectRate = document.srPlay.get();
    // One outdated channel out of three clears all three marks. This happens even when complete
    // FIRs then select magnitudeCorrection, so a later run cannot resume from stale input.
    for (std::uint32_t c = 0; c < n; ++c)
    {
        const auto& input = document.getChannelFilters(c).serverInputData;
        if (input.sampleRate != projectRate || input.desiredSampleRates != rates)
        {
            for (std::uint32_t k = 0; k < n; ++k)
                document.getChannelFilters(k).serverInputData.isValid = false;
            inputValid = false;
            break;
        }
    }

    if (firsComplete)
        plan.stage = DesignStage::magnitudeCorrection;
    else if (inputValid)
        plan.stage = DesignStage::remoteTimeCorrection;
    else
        plan.stage = DesignStage::timeCorrectionDesign;
    return plan;
}
