// The filter-set download of the first-generation device: one data block per sample rate from
// the unit's topology handler, then LoadFilter, a FilterChannel per filter, and per block a
// FilterData with the block in FilterDataChunk pieces.
#include "DeviceExchange.h"
#include "DeviceImpl.h"
#include "FIIRSourceImpl.h"
#include "FilterBlocks.h"

#include "log/PluginLog.h"
#include "logging/PeerText.h"
#include "tcp/DeviceChecks.h"

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <limits>

namespace ovrinio::v1
{
namespace
{
using velumo_io::EResult;

// Takes a set from its recorded XML to bytes on the unit, and takes the record back when that does
// not work out. The entry point records the set, then run goes through computeBlocks, announce and
// transfer in that order and stops at the first step that is not done. The byte total is worked
// out before the unit is contacted and feeds the announcement, the starting piece size and the
// progress fractions. Piece size, bytes sent and last fraction carry over from one block to the
// next. A cancel from the host is polled during waits and pauses and stays in force once given.
constexpr int kFilterNameLimit = 32;
// With the default of five tries, a piece that keeps failing costs four of these pauses, 2000 ms,
// on top of its timeouts.
constexpr int kRetryPauseMs = 500;
/** How often a wait asks the host whether it wants to cancel. */
constexpr int kCancelPollMs = 250;

/** Stands in for a missing progress callback: the download runs without progress. */
class SilentProgress : public velumo_io::IProgressCallback
{
public:
    // True means "go on" to the download, so this callback can never cancel it.
    bool message(const char*, int) override { return true; }
    bool progress(float) override { return true; }
};

/** Ends a clean-up exchange at its deadline also when the device is used without time limits:
    the download is over, and the host should not wait the long limit for it. */
std::function<bool()> cleanupDeadline(int ms)
{
    // The end is fixed when the predicate is made, not when it is first asked, so make it right at
    // the exchange it limits. With 3000 it answers false for three seconds and true from then on.
    const auto end = juce::Time::currentTimeMillis() + ms;
    return [end]
    {
        return juce::Time::currentTimeMillis() >= end;
    };
}
} // namespace

/** One download, from the computed blocks to the last piece. */
class FilterDownload
{
public:
    FilterDownload(DeviceImpl& d, unsigned s, FilterSetsImpl& fs, velumo_io::IProgressCallback& p)
        : device(d), slot(s), set(fs), host(p)
    {
        // The predicate holds this object's address, so the object must stay in place while an
        // exchange may still call it. Every exchange up to the last piece shares it; the clean-up
        // messages use cleanupDeadline instead, because a cancel already given would end them at
        // once.
        cancelPredicate = [this]
        {
            return askedToCancel();
        };
    }

    EResult run();

private:
    // Tells run what to undo: cancelled leads to DownloadCancelled, failed to RemoveFilter if the
    // unit had accepted the set. A step that returns failed has already stored the last error; for
    // cancelled, run stores it.
    enum class Step
    {
        done,
        failed,
        cancelled
    };

    Step computeBlocks();
    Step announce();
    Step transfer();
    Step sendBlock(const RateBlock& block);
    bool askedToCancel();
    bool pause(int ms);
    /** An exchange of the download that did not succeed: its reason becomes the last error. */
    Step failed(const Exchange& exchange, const char* what);
    int settingInt(const char* key, int fallback) const;

    // The device, set and host are borrowed and must outlive the download. The caller keeps the
    // set in place by holding slotChangeLock around the whole run.
    DeviceImpl& device;
    const unsigned slot;
    FilterSetsImpl& set;
    velumo_io::IProgressCallback& host;
    std::function<bool()> cancelPredicate;

    std::vector<RateBlock> blocks;
    // Sum of all block sizes. It is above zero once computeBlocks is done, which the division for
    // the progress fraction relies on.
    std::uint32_t total = 0;
    // Counts acknowledged bytes over all blocks, unlike the offset in sendBlock, which starts
    // again at 0 for each block.
    std::uint32_t sentBytes = 0;
    // Current piece size in bytes. It only gets smaller after transfer sets it, and what one block
    // learned about the unit's limit serves the next.
    int chunk = 0;
    // The value last reported or about to be; cancel polls repeat it so that the host sees no step
    // backwards.
    float lastFraction = 0.0f;
    bool cancelRequested = false;
    // Set once LoadFilter is acknowledged. Before that the unit holds nothing of this set, so a
    // failure needs no RemoveFilter.
    bool unitTookLoad = false;
    std::int64_t nextCancelPoll = 0;
};

// The fallback serves a missing key only. A key whose text does not begin with a number reads as
// 0, since getIntValue gives 0 for such text; "300" reads as 300.
int FilterDownload::settingInt(const char* key, int fallback) const
{
    const auto& settings = device.settings;
    if (!settings.containsKey(key))
        return fallback;
    return juce::String(settings.getText(key, "")).getIntValue();
}

// The host is asked at most once per kCancelPollMs, however often a wait calls this; the first
// call asks at once because nextCancelPoll starts at 0. After a cancel the host is not asked again
// and the answer stays true, so every later wait ends too.
bool FilterDownload::askedToCancel()
{
    if (cancelRequested)
        return true;
    const auto now = juce::Time::currentTimeMillis();
    if (now < nextCancelPoll)
        return false;
    nextCancelPoll = now + kCancelPollMs;
    if (!host.progress(lastFraction)) // the same fraction again: progress stays in order
        cancelRequested = true;
    return cancelRequested;
}

// The host gets the full text as last error, while the log line gets it through quotePeerText,
// because part of it may come from the unit and be very long.
FilterDownload::Step FilterDownload::failed(const Exchange& exchange, const char* what)
{
    const auto text = device.failureText(exchange, what);
    device.setLastError(text);
    LOG4CPLUS_ERROR(pluginLogger(),
                    "Error sending " << what << " to endpoint device: " << quotePeerText(text).toStdString());
    return Step::failed;
}

// Sleeps in steps of 10 ms so that a cancel ends the pause early. False means cancelled, true that
// the whole time went by.
bool FilterDownload::pause(int ms)
{
    const auto end = juce::Time::currentTimeMillis() + ms;
    while (juce::Time::currentTimeMillis() < end)
    {
        if (askedToCancel())
            return false;
        juce::Thread::sleep(10);
    }
    return true;
}

// Works without the unit, so a set that no topology can serve fails before a single message is
// sent.
FilterDownload::Step FilterDownload::computeBlocks()
{
    const auto built =
        buildRateBlocks(device.device, device.topologyInfo, set, device.settings.propertySet(), blocks);
    if (built.failed())
    {
        device.setLastError(built.getErrorMessage());
        return Step::failed;
    }
    // Added up in 64 bits so that a sum beyond the 32-bit total is seen here instead of wrapping
    // around to a small number.
    std::uint64_t sum = 0;
    for (const auto& block : blocks)
        sum += block.data.getSize();
    if (sum > std::numeric_limits<std::uint32_t>::max())
    {
        device.setLastError("Filter data too large");
        return Step::failed;
    }
    total = std::uint32_t(sum);
    // buildRateBlocks succeeds with an empty list when the topology names none of the rates; this
    // is where that becomes a failure.
    if (total == 0)
    {
        device.setLastError("No topology supported");
        return Step::failed;
    }
    host.message("", 0);
    LOG4CPLUS_TRACE(pluginLogger(), "Starting download to endpoint device");
    return Step::done;
}

// Order matters: LoadFilter opens the slot and states the total, and the FilterChannel messages
// follow it. Each exchange must be acknowledged before the next is sent, and a cancel is tested
// first so that it is not reported as a timeout or refusal.
FilterDownload::Step FilterDownload::announce()
{
    auto log = pluginLogger();
    auto name = juce::String::fromUTF8(set.name());
    if (name.length() > kFilterNameLimit)
    {
        name = name.substring(0, kFilterNameLimit);
        LOG4CPLUS_INFO(log, "Truncating filter name to max " << kFilterNameLimit << " chars");
    }
    LoadFilter load;
    load.set_deviceindex(0);
    load.set_slotindex(slot);
    load.mutable_filter()->set_name(name.toStdString());
    load.mutable_filter()->set_technology(set.description());
    load.mutable_filter()->set_noofchannels(std::uint32_t(set.filters.size()));
    load.mutable_filter()->set_totalnoofbytes(total);
    const auto loaded = device.command(load, 5000, cancelPredicate);
    if (loaded.cancelled())
        return Step::cancelled;
    if (!loaded.sent())
    {
        device.setLastError(device.failureText(loaded, "LoadFilter"));
        return Step::failed;
    }
    if (loaded.unanswered())
    {
        device.setLastError(device.failureText(loaded, "LoadFilter"));
        LOG4CPLUS_ERROR(log, "Timeout sending LoadFilter to endpoint device");
        return Step::failed;
    }
    if (!loaded.acknowledged())
    {
        device.setLastError(device.failureText(loaded, "LoadFilter"));
        LOG4CPLUS_ERROR(log, "Error sending LoadFilter to endpoint device. "
                                 << quotePeerText(loaded.refusal).toStdString());
        return Step::failed;
    }
    // From here on a failure makes run send RemoveFilter.
    unitTookLoad = true;

    // Gain shift between equalised and not equalised channels.
    float shift = 0.0f, rest = 0.0f;
    // The second number of the setting caps the upward shift. With "0;1.5" and a largest maximum
    // gain of 4 dB, shift is 1.5 and rest 2.5, which together make up the 4 dB. Text without
    // exactly two parts leaves both at 0 and so all gains as they are.
    const bool compensate = device.settings.containsKey("NoEqCompensateLimits");
    if (compensate)
    {
        const auto tokens = juce::StringArray::fromTokens(
            juce::String(device.settings.getText("NoEqCompensateLimits", "")), ";", "");
        if (tokens.size() == 2)
        {
            const auto limit = tokens[1].getFloatValue();
            // Starting at 0 means that filters which all have negative maximum gains count as a
            // largest of 0.
            float largest = 0.0f;
            for (const auto& filter : set.filters)
                largest = std::max(largest, filter->maxFilterGain);
            shift = std::min(limit, largest);
            rest = largest - shift;
        }
    }

    for (const auto& filter : set.filters)
    {
        // The filter goes to its own channel; its equalisation flag is that output's.
        const auto channelIndex = filter->getChannelIndex();
        // An unknown channel gives the largest 32-bit value, which fails the range test below; the
        // index is converted to int only behind that test.
        const auto output = device.outputIndexOf(channelIndex);
        const bool hasOutput = output < std::uint32_t(device.device.outputchannels_size());
        const bool hasNoEqField = hasOutput && device.device.outputchannels(int(output)).has_noeq();
        const bool noEq = hasNoEqField && device.device.outputchannels(int(output)).noeq();
        float gain = filter->getGain();
        if (compensate)
            gain = hasNoEqField ? gain - rest : gain + shift;

        FilterChannel message;
        message.set_channelindex(channelIndex);
        message.set_name(filter->name());
        message.set_gain_db(gain);
        message.set_delay_ms(filter->getDelay());
        message.set_maxgain_db(filter->maxFilterGain);
        message.set_latency_ms(filter->extraDelay);
        message.set_noeq(noEq);
        LOG4CPLUS_INFO(log, "Sending FilterChannel idx "
                                << channelIndex << ", name '" << filter->name() << "'"
                                << ", gain " << gain << " dB (orig. " << filter->getGain() << " dB), max "
                                << filter->maxFilterGain << " dB"
                                << ", delay " << filter->getDelay() << " ms"
                                << ", latency " << filter->extraDelay << " ms"
                                << ", EQ " << (noEq ? "NO" : "YES"));
        const auto sent = device.command(message, 1000, cancelPredicate);
        if (sent.cancelled())
            return Step::cancelled;
        if (!sent.acknowledged())
            return failed(sent, "FilterChannel");
    }
    return Step::done;
}

// Sends the header, then pieces one at a time, each repeated at the same offset until it is
// acknowledged. A piece over the message limit shrinks the piece size, a refusal or timeout uses
// up a try, and a lost connection or cancel ends the block.
FilterDownload::Step FilterDownload::sendBlock(const RateBlock& block)
{
    auto log = pluginLogger();
    const auto size = std::uint32_t(block.data.getSize());
    LOG4CPLUS_TRACE(log, "Sending FilterData samplerate " << block.rate << " Hz"
                                                          << ", size " << size << " bytes");
    FilterData data;
    data.set_deviceindex(0);
    data.set_slotindex(slot);
    data.set_samplerate(block.rate);
    for (const auto& c : block.channels)
        data.add_channelindices(c.physical);
    data.set_sizebytes(size);
    const auto announced = device.command(data, 5000, cancelPredicate);
    if (announced.cancelled())
        return Step::cancelled;
    if (!announced.acknowledged())
        return failed(announced, "FilterData");

    const auto* bytes = static_cast<const char*>(block.data.getData());
    std::uint32_t offset = 0;
    int attempts = 0;
    juce::String refusal; // of the piece being sent
    while (offset < size)
    {
        const auto length = std::min<std::uint32_t>(std::uint32_t(chunk), size - offset);
        // Share acknowledged before this piece. With two blocks of 1856 bytes, the first piece of
        // the second block reports 1856 / 3712 = 0.5.
        lastFraction = float(sentBytes) / float(total);
        FilterDataChunk piece;
        piece.set_deviceindex(0);
        piece.set_slotindex(slot);
        piece.set_dataoffset(offset);
        piece.add_data(std::string(bytes + offset, length));
        const auto timeoutMs = settingInt("FilterDataChunkTimeout", 3000);
        const auto answer = device.command(piece, timeoutMs, cancelPredicate);
        if (answer.bytesOver > 0)
        {
            // Over the unit's message limit: a smaller piece, a multiple of 4, at the same offset.
            const auto smaller = shrinkChunkSize(chunk, answer.bytesOver + 4);
            if (!smaller.ok() || (smaller.bytes & ~3) <= 0)
            {
                device.setLastError(smaller.ok()
                                        ? juce::String("The device's message limit leaves no room for "
                                                       "filter data")
                                        : juce::String(smaller.error));
                return Step::failed;
            }
            // Clearing the two low bits rounds down to a multiple of 4: 1027 becomes 1024, and 3
            // becomes 0, which the test above turns into a failure. No try is counted and no pause
            // made, as the next loop sends a different piece.
            chunk = smaller.bytes & ~3;
            continue;
        }
        if (!answer.sent())
            return failed(answer, "FilterDataChunk"); // the connection is gone: nothing to retry
        if (answer.cancelled())
            return Step::cancelled;
        if (answer.acknowledged())
        {
            // A cancel is only noted here; the bytes are booked first and the test below then ends
            // the download. That test also catches a cancel given while the piece was waited for,
            // and applies after the last piece as well.
            if (!host.progress(lastFraction))
                cancelRequested = true;
            attempts = 0;
            refusal.clear();
            offset += length;
            sentBytes += length;
            if (cancelRequested)
                return Step::cancelled;
            continue;
        }
        if (answer.state == kConnectionLost)
            return failed(answer, "FilterDataChunk");
        if (answer.refused())
        {
            refusal = device.failureText(answer, "FilterDataChunk");
            device.setLastError(refusal);
            LOG4CPLUS_ERROR(log, "Error sending FilterDataChunk error = " << 0 << ", offset " << offset
                                                                          << " bytes"
                                                                          << ", size " << length << " bytes");
            LOG4CPLUS_ERROR(log, "Error message '" << quotePeerText(refusal).toStdString() << "'");
        }
        else if (answer.sent())
        {
            LOG4CPLUS_WARN(log, "Timeout sending FilterDataChunk error = "
                                    << answer.state << ", offset " << offset << " bytes"
                                    << ", size " << length << " bytes");
        }
        ++attempts;
        // The count covers one piece, as an acknowledgement resets it. The default of 5 means five
        // sends in all, and a setting of 0 or less still gives one.
        if (attempts >= std::max(1, settingInt("FilterDataChunkRetries", 5)))
        {
            // A refusal seen in any try for this piece wins over a later timeout, since it says
            // more.
            const auto reason =
                refusal.isNotEmpty() ? refusal : juce::String("Filter data send failed, timeout");
            device.setLastError(reason);
            LOG4CPLUS_FATAL(log, "Fatal error sending FilterDataChunk message '"
                                     << quotePeerText(reason).toStdString() << "'");
            return Step::failed;
        }
        if (!pause(kRetryPauseMs))
            return Step::cancelled;
    }
    return Step::done;
}

// The first piece size comes from the total of all blocks and is set once, so that a size reduced
// during one block is kept for the next.
FilterDownload::Step FilterDownload::transfer()
{
    chunk = initialChunkSize(total).bytes;
    for (const auto& block : blocks)
        if (const auto step = sendBlock(block); step != Step::done)
            return step;
    // Each piece reports the share sent before it; the host also sees the whole transfer end. Its
    // answer no longer matters: nothing is left to cancel.
    lastFraction = 1.0f;
    host.progress(lastFraction);
    return Step::done;
}

EResult FilterDownload::run()
{
    auto step = computeBlocks();
    if (step == Step::done)
        step = announce();
    if (step == Step::done)
        step = transfer();
    if (step == Step::done)
        return velumo_io::Result_kOk;

    // The unit may hold part of the set: take it out again, so unit and records agree.
    if (step == Step::cancelled)
    {
        // Sent without looking at unitTookLoad: the cancel may have come while LoadFilter was
        // still waiting for its answer. The last error is stored after the exchange so that it is
        // the text the host reads.
        DownloadCancelled cancelled;
        cancelled.set_deviceindex(0);
        cancelled.set_slotindex(slot);
        device.command(cancelled, 3000, cleanupDeadline(3000));
        device.setLastError("Download cancelled");
        LOG4CPLUS_INFO(pluginLogger(), "Filter download cancelled");
    }
    else if (unitTookLoad && device.isConnected())
    {
        RemoveFilter remove;
        remove.set_deviceindex(0);
        remove.set_slotindex(slot);
        device.command(remove, 2000, cleanupDeadline(2000));
    }
    return velumo_io::Result_kFailed;
}

// slotChangeLock is held from recording to the end of the download, so no other holder of that
// lock can remove the set whose pointer is in use. slotLock is taken only to read the list, which
// leaves other users of that lock free during a long transfer. If the download fails, just this
// set is discarded and others in the slot stay.
EResult DeviceImpl::loadFilterSetFromXMLWithProgress(unsigned int slot, const char* xml, unsigned int length,
                                                     velumo_io::IProgressCallback* progress)
{
    SilentProgress silent;
    auto& host = progress != nullptr ? *progress : static_cast<velumo_io::IProgressCallback&>(silent);
    static const char preprocessing[] = "#Preprocessing filters...";
    host.message(preprocessing, int(sizeof preprocessing - 1));
    const std::lock_guard changing(slotChangeLock);
    const auto loaded = loadFilterSetFromXML(slot, xml, length);
    if (loaded != velumo_io::Result_kOk)
        return loaded;
    FilterSetsImpl* set = nullptr;
    {
        const std::lock_guard guard(slotLock);
        auto& list = slots[slot];
        if (list.empty())
            return velumo_io::Result_kFailed;
        // The set just recorded is the one sent (and the only one taken out again on failure).
        set = list.back().get();
    }
    FilterDownload download(*this, slot, *set, host);
    const auto result = download.run();
    if (result != velumo_io::Result_kOk)
        discardFilterSetInternal(set, true);
    return result;
}

// Positions in the output list need not equal channel indices, hence the search. The first match
// wins, and no match gives the largest 32-bit value, which is no valid position.
std::uint32_t DeviceImpl::outputIndexOf(unsigned channelIndex) const
{
    for (int i = 0; i < device.outputchannels_size(); ++i)
        if (device.outputchannels(i).channelindex() == channelIndex)
            return std::uint32_t(i);
    return std::numeric_limits<std::uint32_t>::max();
}

} // namespace ovrinio::v1
