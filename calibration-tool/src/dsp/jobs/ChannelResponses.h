#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "model/OvrinDocument.h"

#include <cstdint>
#include <vector>

/**
    The impulse responses of one channel over the document's measurement positions (ascending ids),
    gathered under the document's lock. The positions stay referenced for the object's life, so the
    pointers stay valid while another job replaces a position; the samples are read without the lock,
    which holds because only the channel's own jobs rewrite them.

    `length` is the shortest stored length, so no response is read past its end; a position without
    a record of the channel, or with an empty response, is skipped and counted in `missing`.
*/
struct ChannelResponses
{
    ChannelResponses(const ovrin::OvrinDocument& document, std::uint32_t channel);

    std::vector<float*> imps;
    std::vector<ovrin::ChannelMeasurement*> records;
    std::vector<std::uint32_t> ids;
    int length = 0;
    int missing = 0;

    int count() const { return static_cast<int>(imps.size()); }

    /** Copies of the responses (`length` samples each) aligned in time to the first one, as the
        channel data averages them; with one response, a plain copy. Every design step that reads the
        positions together works on these, while the stored responses stay as measured. Worker thread.
        Returns 0, TIMEALIGN_MEM_ALLOC_ERR or a code of timeAlignResponses (aligned is then unusable). */
    ovrintoolbox::ERR_CODE alignedCopies(int fs, bool isSubwoofer,
                                         std::vector<std::vector<float>>& aligned) const;

private:
    std::vector<ovrin::MultiChannelMeasurement::Ptr> positions;
};

/** The application settings the design jobs read at every run. Any thread. */
namespace jobsettings
{
double real(const juce::String& key, double defaultValue);
bool flag(const juce::String& key, bool defaultValue);
/** Whether the text dumps of the jobs are switched on ("DataDump"). */
bool dataDump();
} // namespace jobsettings
