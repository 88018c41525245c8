#pragma once

#include "model/OvrinDocument.h"

/** Where "Optimize" resumes the filter-design chain, derived from what the project holds. */
enum class DesignStage
{
    /** Every channel's filters are up to date (or there is no channel). */
    nothingToDesign,
    /** Time-correction FIRs exist at every filter-design rate: magnitude correction onwards. */
    magnitudeCorrection,
    /** The remote step's input is valid: the remote time correction onwards. */
    remoteTimeCorrection,
    /** From the per-channel time-correction design. */
    timeCorrectionDesign,
};

/** What createFilters finds before it starts anything. */
struct FilterCreationPlan
{
    /** Fewer stored positions than the setting "MinNumberOfMeasurements". */
    bool tooFewMeasurements = false;
    /** No measurement at the sweet spot (position 0). */
    bool noSweetSpot = false;
    DesignStage stage = DesignStage::nothingToDesign;
};

/**
    Reads the project for filter creation: the measurement checks and the first stage whose results are
    missing or out of date. A channel whose remote-step input was made at another project rate or for
    other filter rates makes every channel's input invalid (the marks are cleared in the document).
    Message thread; takes the document's lock.
*/
FilterCreationPlan planFilterCreation(ovrin::OvrinDocument& document, int minNumberOfMeasurements);

/** The box texts of the two checks; not translated. */
namespace filtercreation
{
inline constexpr const char* abortedTitle = "Optimization aborted";
inline constexpr const char* tooFewText = "The required number of measurements must have been completed in "
                                          "order to begin optimization! Press OK to continue.";
inline constexpr const char* noSweetSpotText =
    "The first measurement (in the sweet spot / exact center of listening area) must have been completed in "
    "order to begin optimization! Press OK to continue.";
} // namespace filtercreation
