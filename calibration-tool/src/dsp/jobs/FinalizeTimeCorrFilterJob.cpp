/*
 * Sends the channels' request records to the remote service in one form post, checks the reply and
 * stores the FIRs it carries in the document. run copies the records under the document lock;
 * exchange then does the transfer without that lock and signals trouble by throwing, which run
 * turns into a result code. After a good exchange the phase check goes through the channel groups:
 * checkGroup compares the spectrum of the summed responses with and without correction, and
 * apZerosToImpulseResponses rebuilds the filters of a group that cancels. When the result is not
 * OK, run clears the FIRs at the requested rates and marks the channels' filters not valid.
 */
#include "dsp/jobs/FinalizeTimeCorrFilterJob.h"

#include "dsp/jobs/DspJobManager.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Fftfilt.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/MeasurementAnalysis.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/archive/ServiceExchange.h"
#include "model/proxy/DataProxy.h"
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/app/ProductInfo.h"
#include "utils/crypto/Encryption.h"
#include "utils/crypto/MachineIdentifier.h"
#include "utils/logging/PeerText.h"
#include "utils/net/BoundedFormPost.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <cmath>
#include <sstream>

using namespace ovrintoolbox;

namespace
{
constexpr int defaultRequestTimeoutMs = 30000;

/** The most bytes of a reply body the job reads, unless the setting says otherwise. */
constexpr int defaultMaxReplyBytes = 24 << 20;

std::size_t maxReplyBytes()
{
    const int bytes = SettingsManager::userSettings().getIntValue(settingkeys::dspServiceMaxReplyBytes,
                                                                  defaultMaxReplyBytes);
    // A setting of zero or less falls back to the default of 24 MiB (25165824 bytes). Without this
    // test a negative number would become a huge limit in the cast to an unsigned type.
    return static_cast<std::size_t>(bytes > 0 ? bytes : defaultMaxReplyBytes);
}

/** The user's words for a failed transfer, and the reason for the log. */
FinalizeTimeCorrFilterJob::SError transferError(const FormPostReply& reply, const FormPostLimits& limits)
{
    using Job = FinalizeTimeCorrFilterJob;
    const auto bytes = juce::String(static_cast<juce::int64>(reply.body.size())) + " bytes";
    const auto after = " after " + juce::String(juce::roundToInt(reply.elapsedMs)) + " ms";
    switch (reply.outcome)
    {
    // A timeout shares its code and its user text with an empty reply, even when part of the body
    // had arrived. The byte count in the log tells the two apart.
    case FormPostOutcome::timedOut:
        return {Job::emptyReply,
                "no complete reply within " + juce::String(limits.totalTimeoutMs) + " ms (" + bytes +
                    " read)",
                "Server timeout!"};
    case FormPostOutcome::noConnection:
        return {Job::noConnection, "no connection or no answer" + after, "Internet down!"};
    case FormPostOutcome::tooLarge:
        return {Job::unreadableReply,
                "reply larger than " + juce::String(static_cast<juce::int64>(limits.maxBodyBytes)) + " bytes",
                "Server reply too large!"};
    case FormPostOutcome::truncated:
        return {Job::unreadableReply, "reply ended early" + after + " (" + bytes + " read)",
                "Server reply incomplete!"};
    // Neither outcome becomes an error record: exchange throws ExchangeCancelled for the first and
    // reads the body for the second before it would call this function.
    case FormPostOutcome::cancelled:
    case FormPostOutcome::complete:
        break;
    }
    return {};
}

/** An undecodable reply: the reason goes to the log, the user reads one text for all of them. */
FinalizeTimeCorrFilterJob::SError unreadable(const juce::String& reason)
{
    return {FinalizeTimeCorrFilterJob::unreadableReply, reason, "Server reply unreadable!"};
}

/** The smallest and largest plausible peak of a time-correction FIR (an all-pass of unit energy). */
constexpr float minFirPeak = 1.0e-3f;
// When the squares of all taps add up to 1, no single tap can exceed 1, so a limit of 4 leaves
// about 12 dB of room above that.
constexpr float maxFirPeak = 4.0f;

/** A reply FIR is stored only when its length matches what the channel asked for at that rate (a
    tap either way for rounding), every tap is finite and its peak is that of an all-pass. */
bool isPlausibleFir(const SingleChannelServerComputationInputData& request, std::uint32_t rate,
                    const Vector<float>& fir)
{
    if (fir.items == nullptr || fir.size < 1)
        return false;
    // Adding 0.5 before the cut rounds to the nearest tap: 48000 Hz and 100 ms give 4800, so
    // lengths from 4799 to 4801 pass. apZerosToImpulseResponses computes its lengths with the same
    // formula, and the two should stay alike.
    const int expected = static_cast<int>(static_cast<float>(rate) * request.filterLengthMs / 1000.0f + 0.5f);
    if (std::abs(fir.size - expected) > 1)
        return false;
    float peak = 0.0f;
    for (int i = 0; i < fir.size; ++i)
    {
        // The peak test alone would miss a NaN, because std::max(peak, NaN) compares false and
        // keeps the old peak.
        if (!std::isfinite(fir.items[i]))
            return false;
        peak = std::max(peak, std::abs(fir.items[i]));
    }
    // An all-zero FIR is refused here, since its peak stays at 0.
    return peak >= minFirPeak && peak <= maxFirPeak;
}

// The phase check applies this to the playback rate and the rebuild to the record's sampleRate;
// both answer another rate with their invalid-input code.
bool isStandardRate(std::uint32_t fs)
{
    return fs == 44100 || fs == 48000 || fs == 88200 || fs == 96000;
}

// Compares text only and resolves no names, so a host name that merely points to the local machine
// does not count as loopback.
bool isLoopbackHost(const juce::String& host)
{
    if (host == "localhost" || host == "[::1]" || host == "::1")
        return true;
    // An IPv4 literal in 127.0.0.0/8, nothing that only looks like one.
    const auto parts = juce::StringArray::fromTokens(host, ".", "");
    // Exactly four parts are needed, so "127.1" fails on the count, and so does a longer name that
    // begins with "127.0.0.1.".
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || !part.containsOnly("0123456789") ||
            part.getIntValue() > 255)
            return false;
    return true;
}

/** Rebuilds one cancelling group's time correction without excess-phase zeros. */
ERR_CODE apZerosToImpulseResponses(ovrin::OvrinDocument& document, const std::vector<std::uint32_t>& channels,
                                   std::vector<std::uint32_t>* lastRates)
{
    bool rateSeen = false;
    for (const auto channel : channels)
    {
        // Held while this channel's responses are computed as well as stored, but released between
        // channels, so another thread may see a group that is only partly rebuilt.
        const juce::ScopedLock sl(document.mutex);
        auto& filters = document.getChannelFilters(channel);
        auto& record = filters.serverInputData;
        // record refers to the document's own data, not to a copy. The zeros and the sign
        // therefore stay reset after the call, even when one of the checks below ends it.
        record.excessPhaseZeros.clear();
        record.reverseSign = false;
        // The window must fit into the filter, and the filter must last at least 0.1 ms, which at
        // 44100 Hz is 4 taps (4.41 + 0.5, cut to a whole number).
        if (!isStandardRate(record.sampleRate) || record.winLengthMs > record.filterLengthMs ||
            record.filterLengthMs < 0.1f)
            return APZEROSTOIMPULSERESPONSES_INVALID_INPUT;
        // A channel that asks for no rates is passed over once an earlier channel of the group had
        // some; before that it is invalid input.
        if (record.desiredSampleRates.empty())
        {
            if (!rateSeen)
                return APZEROSTOIMPULSERESPONSES_INVALID_INPUT;
            continue;
        }
        rateSeen = true;
        // A copy is sorted, so the order of the rates in the record stays as it was.
        auto rates = record.desiredSampleRates;
        std::sort(rates.begin(), rates.end());
        // The responses for all rates are computed before the first one is stored. A failure at
        // one rate therefore leaves this channel's FIRs as they were, though channels handled
        // earlier keep their new ones.
        std::vector<OtbPtr<float>> responses;
        std::vector<int> lengths;
        const std::vector<cplxZeroPolarForm> none;
        for (const auto rate : rates)
        {
            const int len =
                static_cast<int>(static_cast<float>(rate) * record.filterLengthMs / 1000.0f + 0.5f);
            float* out = nullptr;
            const auto code = apZeros2Imp(&none, &out, len, static_cast<int>(rate), true, record.winLengthMs,
                                          record.magnDistThreshold);
            // Takes over the buffer before the code is looked at, so that the early return
            // releases it too.
            OtbPtr<float> owned(out);
            if (code != OK)
                return code;
            responses.push_back(std::move(owned));
            lengths.push_back(len);
        }
        for (std::size_t i = 0; i < rates.size(); ++i)
        {
            // Borrows the samples; responses owns them and frees them at the end of this channel's
            // pass.
            const Vector<float> fir{lengths[i], responses[i].get()};
            filters.setTimeCorrFIR(rates[i], &fir);
        }
        // Each channel overwrites the list, so the caller ends up with the ascending rates of the
        // last channel rebuilt, not with a union over the group.
        if (lastRates != nullptr)
            *lastRates = rates;
    }
    return OK;
}

/** Whether the group's corrected channels cancel each other: sets detected. */
ERR_CODE checkGroup(ovrin::OvrinDocument& document, const std::vector<std::uint32_t>& channels,
                    bool& detected)
{
    // Reset first, so that an early return with OK means that nothing was found.
    detected = false;
    const std::uint32_t fs = document.srPlay.get();
    // Starting from 10 to 1000 Hz, the band shrinks to what all targets of the group share: limits
    // of 80 to 20000 Hz and 40 to 150 Hz leave 80 to 150 Hz.
    double lo = 10.0;
    double hi = 1000.0;
    struct Source
    {
        const Vector<float>* fir = nullptr;
        const Vector<float>* response = nullptr;
    };
    std::vector<Source> sources;
    bool complete = true;

    // Held to the end of the function, because sources keeps raw pointers to FIRs and responses
    // inside the document.
    const juce::ScopedLock sl(document.mutex);
    // The check uses only the measurement stored under key 0.
    const auto position = document.measurements.find(0);
    for (const auto channel : channels)
    {
        // A missing filter or measurement just leaves a null pointer here. It becomes an error
        // further down, and only if the group has a common band to check.
        Source source;
        auto& filters = document.getChannelFilters(channel);
        const auto rate = filters.filters.find(fs);
        if (rate != filters.filters.end() && rate->second != nullptr)
            source.fir = &rate->second->timeCorrFIR;
        if (position != document.measurements.end() && position->second != nullptr)
        {
            const auto measured = position->second->channels.find(channel);
            if (measured != position->second->channels.end() && measured->second != nullptr)
                source.response = &measured->second->impresp;
        }
        const auto target = document.chtargets.find(channel);
        if (target != document.chtargets.end())
        {
            lo = std::max(lo, static_cast<double>(target->second.lowLimitHz));
            hi = std::min(hi, static_cast<double>(target->second.highLimitHz));
        }
        else
            complete = false;
        sources.push_back(source);
    }
    // Channels without a common band have nothing to compare, which is a normal result: a
    // subwoofer up to 80 Hz beside speakers from 80 Hz gives lo = hi = 80. This has to come before
    // the input checks, so that such a group is not refused for missing data.
    if (!(lo < hi && lo < 1000.0))
        return OK;
    if (!isStandardRate(fs) || !complete)
        return PHASECANCELLATIONCHECK_INVALID_INPUT;
    for (const auto& source : sources)
        if (source.fir == nullptr || source.response == nullptr || source.fir->items == nullptr ||
            source.response->items == nullptr || source.fir->size < 8 || source.response->size < 8)
            return PHASECANCELLATIONCHECK_INVALID_INPUT;

    // front() needs at least one channel, which phaseCancellationCheck ensures by dropping empty
    // groups. The stretch compared is half a second at most, 24000 samples at 48000 Hz, and the
    // loop below requires every channel to have that many.
    const int m = std::min(sources.front().response->size, static_cast<int>(fs * 0.5));
    for (const auto& source : sources)
        if (source.response->size < m)
            return PHASECANCELLATIONCHECK_INVALID_INPUT;
    const int nfft = nextFftSize(m);
    const int bins = nfft / 2 + 1;
    // Only the search for a dip starts at 20 Hz or above; the smoothing further down still begins
    // at bin 0.
    const double fLow = lo < 20.0 ? 20.0 : lo;

    auto filtered = makeOtbArray<float>(m);
    auto correctedSum = makeOtbArray<float>(m);
    auto measuredSum = makeOtbArray<float>(m);
    auto correctedSpec = makeOtbArray<float>(bins);
    auto measuredSpec = makeOtbArray<float>(bins);
    auto diff = makeOtbArray<float>(bins);
    if (!filtered || !correctedSum || !measuredSum || !correctedSpec || !measuredSpec || !diff)
        return PHASECANCELLATIONCHECK_MEM_ALLOC_ERR;
    // The two sums are built up with +=, so they must start from zero.
    std::fill_n(correctedSum.get(), m, 0.0f);
    std::fill_n(measuredSum.get(), m, 0.0f);
    std::fill_n(correctedSpec.get(), bins, 0.0f);
    std::fill_n(measuredSpec.get(), bins, 0.0f);
    std::fill_n(diff.get(), bins, 0.0f);

    // The responses are added sample by sample in time, once as measured and once filtered, so
    // that the phase between channels counts. Adding magnitude spectra instead would hide a
    // cancellation.
    for (const auto& source : sources)
    {
        for (int i = 0; i < m; ++i)
            measuredSum[i] += source.response->items[i];
        // One buffer serves all channels, so its content has to be added to correctedSum before
        // the next pass overwrites it.
        float* out = filtered.get();
        const auto code = fftfiltInto(source.response->items, source.response->size, source.fir->items,
                                      source.fir->size, &out, m);
        if (code != OK)
            return code;
        for (int i = 0; i < m; ++i)
            correctedSum[i] += filtered[i];
    }
    // The toolbox calls take the address of an output pointer. cs and ms are plain views for that
    // purpose, while the OtbPtr objects keep the ownership.
    float* cs = correctedSpec.get();
    float* ms = measuredSpec.get();
    if (auto code = imp2spectrum(correctedSum.get(), m, &cs, bins, false, true); code != OK)
        return code;
    if (auto code = imp2spectrum(measuredSum.get(), m, &ms, bins, false, true); code != OK)
        return code;

    // Clearing the lowest bit treats an odd size as the even one below it. At 48000 Hz an nfft of
    // 32768 gives about 1.465 Hz per bin.
    const double binHz = static_cast<double>(fs) / static_cast<double>(nfft & ~1);
    const int kHigh = static_cast<int>(hi / binHz + 0.5);
    // Smoothing covers twice the searched range, so bins near kHigh still have smoothable
    // neighbours above them. With hi = 1000 Hz and 1.465 Hz per bin, kHigh is 683 and s is 1366.
    const int s = std::min(2 * kHigh, bins);
    if (s > 0)
    {
        if (auto code = octMagnSmooth(cs, s, &cs, 1.0f); code != OK)
            return code;
        if (auto code = octMagnSmooth(ms, s, &ms, 1.0f); code != OK)
            return code;
    }
    if (bins <= 0)
        return PWR2DB_ERR;
    // A zero bin turns into minus infinity. In the measured sum it then fails the -14 dB test
    // below; in the corrected sum alone it makes diff minus infinity, which counts as a deep dip.
    for (int k = 0; k < bins; ++k)
    {
        cs[k] = 10.0f * std::log10(cs[k]);
        ms[k] = 10.0f * std::log10(ms[k]);
        diff[k] = cs[k] - ms[k];
    }
    const int kLow = static_cast<int>(fLow / binHz + 0.5);
    // A single bin is enough, and bin kHigh itself is not searched. Measured -6 dB against
    // corrected -11 dB gives a diff of -5 and is detected; a measured level of -20 dB is ignored
    // however far the correction lowers it.
    for (int k = std::max(kLow, 0); k < std::min(kHigh, bins); ++k)
        if (ms[k] > -14.0f && diff[k] < -4.0f)
        {
            detected = true;
            break;
        }
    return OK;
}
} // namespace

FinalizeTimeCorrFilterJob::FinalizeTimeCorrFilterJob(std::uint64_t group, ovrin::OvrinDocument::Ptr doc,
                                                     bool isInteractive)
    : DspJob<FinalizeTimeCorrFilterJob>(group, "FinalizeTimeCorrFilterJob"), document(std::move(doc)),
      interactive(isInteractive)
{
}

int FinalizeTimeCorrFilterJob::requestTimeoutMs()
{
    const int ms = SettingsManager::userSettings().getIntValue(settingkeys::dspServiceTimeoutMs,
                                                               defaultRequestTimeoutMs);
    // Zero or a negative setting means the default, not an exchange without a limit.
    return ms > 0 ? ms : defaultRequestTimeoutMs;
}

// In the status table an entry without "=" is skipped, a repeated token keeps its last code, and a
// code that is not a number reads as 0.
FinalizeTimeCorrFilterJob::ServiceSettings FinalizeTimeCorrFilterJob::loadServiceSettings()
{
    using ovrin::encryption::getHiddenString;
    ServiceSettings settings;
    const auto key = getHiddenString("dspServiceSettingKey");
    // This text is only the default: a user setting stored under the deciphered key name replaces
    // it. With an empty key name no setting is looked up.
    settings.location = getHiddenString("dspServiceLocation");
    if (key.isNotEmpty())
        settings.location = SettingsManager::userSettings().getValue(key, settings.location);
    // Seven entries are added whatever they contain, which is why exchange also looks for an empty
    // name and not just at the count.
    for (int i = 1; i <= 7; ++i)
        settings.parameterNames.add(getHiddenString("dspServiceParam" + juce::String(i)));
    settings.client = getHiddenString("dspServiceClient");
    // "TOKEN=code;TOKEN=code"
    for (const auto& entry : juce::StringArray::fromTokens(getHiddenString("dspServiceStatusTable"), ";", ""))
        if (entry.containsChar('='))
            settings.statusTable[entry.upToFirstOccurrenceOf("=", false, false).trim()] =
                entry.fromFirstOccurrenceOf("=", false, false).getIntValue();
    return settings;
}

bool FinalizeTimeCorrFilterJob::isAcceptedLocation(const juce::String& location)
{
    const juce::URL url(location);
    // Without "://" the whole text becomes the scheme, so "localhost/dsp" matches neither case
    // below and is refused.
    const auto scheme = location.upToFirstOccurrenceOf("://", false, true).toLowerCase();
    // Cuts off a port, so that "localhost:8080" is compared as "localhost".
    const auto host = url.getDomain().upToLastOccurrenceOf(":", false, false);
    if (host.isEmpty())
        return false;
    if (scheme == "https")
        return true;
    return scheme == "http" && isLoopbackHost(host);
}

bool FinalizeTimeCorrFilterJob::splitReply(const juce::String& body, juce::String& status,
                                           juce::String& payload)
{
    const auto text = body.trim();
    const int semicolon = text.indexOfChar(';');
    // Only the first semicolon separates: "A;b;c" gives the status "A" and the payload "b;c",
    // while "A;" gives an empty payload and still counts as split.
    status = semicolon < 0 ? text : text.substring(0, semicolon);
    payload = semicolon < 0 ? juce::String() : text.substring(semicolon + 1);
    return semicolon >= 0;
}

ERR_CODE FinalizeTimeCorrFilterJob::resultOf(const SError& error)
{
    // The prefix is matched with regard to case, unlike the name behind it. The job's own timeout
    // text, for instance, has no prefix and ends as -1.
    if (!error.info.startsWith("OTB:"))
        return static_cast<ERR_CODE>(-1);
    const auto name = error.info.fromFirstOccurrenceOf(":", false, false);
    for (int code = 0; code < errCodeCount; ++code)
        if (errCodeNames[code].name != nullptr && name.equalsIgnoreCase(errCodeNames[code].name))
            return static_cast<ERR_CODE>(errCodeNames[code].code);
    // A name that is not in the table still gives a nonzero code, distinct from the -1 above.
    return static_cast<ERR_CODE>(errCodeCount);
}

// Returns normally only after the reply's FIRs have been handed to the document. A failure leaves
// as SError and a requested stop as ExchangeCancelled, and run catches both.
void FinalizeTimeCorrFilterJob::exchange(std::uint32_t channels,
                                         const std::vector<SingleChannelServerComputationInputData>& records)
{
    const auto settings = loadServiceSettings();
    // Tested before the form is filled, so the machine identifier and the records are not sent to
    // a refused location.
    if (!isAcceptedLocation(settings.location) || settings.parameterNames.size() != 7 ||
        settings.parameterNames.contains(juce::String()))
    {
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(),
                        "The DSP service location or request form is not configured, or the location is not "
                        "an https address");
        // The user reads the same words as for a lost connection; only the log line above names
        // the configuration.
        throw SError{noConnection, "no usable service location", "Internet down!"};
    }

    const auto product = getProductInfo();
    // The order is part of the form's contract: the first value is sent under the name from
    // dspServiceParam1, the seventh under that from dspServiceParam7.
    const juce::String values[7] = {settings.client + ":3",
                                    product.version,
                                    juce::SystemStats::getOperatingSystemName(),
                                    juce::SystemStats::getJUCEVersion(),
                                    product.productIdentifier,
                                    getMachineIdentifier(),
                                    service::encodeRequest(records)};
    juce::URL url(settings.location);
    // withParameter leaves its object unchanged and returns a new URL, so each result has to be
    // assigned back.
    for (int i = 0; i < 7; ++i)
        url = url.withParameter(settings.parameterNames[i], values[i]);

    FormPostLimits limits;
    limits.totalTimeoutMs = requestTimeoutMs();
    limits.maxBodyBytes = maxReplyBytes();
    // Watcher thread of the exchange: the pool's request to end (shutdown, a stop) or a cancelled group.
    limits.shouldStop = [this]
    {
        return shouldExit() || DspJobManager::getInstance()->isGroupCancelled(groupId);
    };
    const auto reply = postFormBounded(url, limits);
    // Handled apart from the failures, because a stop that was asked for gets no error reason in
    // the group's report and no message box.
    if (reply.outcome == FormPostOutcome::cancelled)
        throw ExchangeCancelled{reply.elapsedMs};
    if (reply.outcome != FormPostOutcome::complete)
        throw transferError(reply, limits);

    const auto* bytes = reply.body.data();
    const auto size = static_cast<int>(reply.body.size());
    // A body that is not UTF-8 is dropped from the log text, but the user still sees the status
    // number.
    if (reply.statusCode < 200 || reply.statusCode > 299)
    {
        // Whatever such a body says (even the success status), it is no result.
        const auto body = juce::CharPointer_UTF8::isValidString(bytes, size)
                              ? juce::String::fromUTF8(bytes, size)
                              : juce::String();
        throw SError{httpError, body.trim(), "Server error " + juce::String(reply.statusCode)};
    }
    // The body is outside input: a text is made of it only when it is UTF-8.
    if (!juce::CharPointer_UTF8::isValidString(bytes, size))
        throw unreadable("reply is not UTF-8 text");
    const auto text = juce::String::fromUTF8(bytes, size).trim();
    // The text is already trimmed, so a body of nothing but white space counts as empty too.
    if (text.isEmpty())
        throw SError{emptyReply, "empty reply", "Server timeout!"};

    juce::String status, payload;
    if (!splitReply(text, status, payload))
        throw unreadable("reply without a status: '" + text + "'");
    // A body is a reply only when its status is one the service uses: an error page that happens to
    // hold a ";" (a style sheet, an entity) is no reply.
    const auto row = settings.statusTable.find(status);
    if (row == settings.statusTable.end())
        throw unreadable("reply with a status the service does not use: '" + text + "'");
    // With a failure status the payload is the service's reason. It travels as info, where
    // resultOf looks for an "OTB:" name, and the status token becomes the message.
    if (row->second != success)
        throw SError{row->second, payload, status};

    service::ReplyRecords replies;
    if (!service::decodeReply(payload, replies))
        throw unreadable("payload is no well-formed base-64 zlib archive of reply records");
    // Reply records are matched to channels by position, so the counts must agree before both
    // lists are indexed with the same i below.
    if (replies.size() != channels)
        throw SError{channelMismatch, "I/O channel mismatch", "DSPERROR"};

    // Everything is checked before anything is stored: a bad FIR fails the whole reply.
    for (std::uint32_t i = 0; i < channels; ++i)
        for (const auto& [rate, fir] : replies[i]->timeCorrFilterMap)
            if (!isPlausibleFir(records[i], rate, fir))
                throw unreadable("implausible FIR for channel " + juce::String(i) + " at " +
                                 juce::String(rate) + " Hz");
    // The lock is taken anew for each channel, so another thread can meet new FIRs on some
    // channels and old ones on others.
    for (std::uint32_t i = 0; i < channels; ++i)
    {
        const juce::ScopedLock sl(document->mutex);
        auto& filters = document->getChannelFilters(i);
        for (const auto& [rate, fir] : replies[i]->timeCorrFilterMap)
            filters.setTimeCorrFIR(rate, &fir);
    }
}

ERR_CODE FinalizeTimeCorrFilterJob::run()
{
    const std::uint32_t n = document->channels.get();
    std::vector<SingleChannelServerComputationInputData> records;
    {
        // The copy lets the job encode the request and wait for the service without the lock. It
        // also keeps the requested rates for the clean-up below, whatever happens to the document
        // meanwhile.
        const juce::ScopedLock sl(document->mutex);
        for (std::uint32_t i = 0; i < n; ++i)
            records.push_back(document->getChannelFilters(i).serverInputData);
    }

    ERR_CODE result = OK;
    // A steady clock, so that a change of the system time during the call does not distort the
    // measured duration.
    const auto start = std::chrono::steady_clock::now();
    try
    {
        exchange(n, records);
        std::ostringstream line;
        line << "DSP Server call time: "
             << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()
             << " ms";
        LOG4CPLUS_TRACE(log4cplus::Logger::getRoot(), line.str());
        // Has to follow the exchange, because it reads the new FIRs back from the document. Its
        // code becomes the job's result.
        result = phaseCancellationCheck(*document, nullptr);
    }
    catch (const SError& error)
    {
        result = report(error);
    }
    catch (const ExchangeCancelled& cancelled)
    {
        LOG4CPLUS_INFO(log4cplus::Logger::getRoot(),
                       "DSP Server request cancelled after " << juce::roundToInt(cancelled.afterMs) << " ms");
        // Not OK, so a cancelled job goes through the clean-up below just like a failed one.
        result = ERR_OPERATION_CANCELED;
    }

    // Also entered when the exchange went well but the phase check failed; the FIRs just stored at
    // the requested rates are then removed again.
    if (result != OK)
    {
        // Each channel is cleared at the rates of its own request.
        const juce::ScopedLock sl(document->mutex);
        for (std::uint32_t i = 0; i < n; ++i)
        {
            auto& filters = document->getChannelFilters(i);
            for (const auto rate : records[i].desiredSampleRates)
                filters.setTimeCorrFIR(rate, nullptr);
            filters.valid = false;
        }
    }
    return result;
}

ERR_CODE FinalizeTimeCorrFilterJob::report(const SError& error) const
{
    // message and info may quote the service: each is cut here, once, to a few hundred characters.
    LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(),
                    "DSP Server response '" << quotePeerText(error.message).toStdString()
                                            << "', info: " << quotePeerText(error.info).toStdString());
    juce::String text = quotePeerText(error.message);
    if (error.code == channelMismatch)
        text = error.message + "'" + error.info + "'";
    // The group's report names the failure whether or not a box shows it.
    DspJobManager::getInstance()->addJobErrorReason(groupId, text);
    if (interactive)
        showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, "DSP server processing failed",
                                    text);
    // The result depends on info alone, not on the text shown to the user.
    return resultOf(error);
}

ERR_CODE FinalizeTimeCorrFilterJob::phaseCancellationCheck(ovrin::OvrinDocument& document,
                                                           std::vector<std::uint32_t>* lastRates)
{
    std::map<std::uint32_t, std::vector<std::uint32_t>> groups;
    for (const auto& [groupId, channels] : ovrin::DataProxy::getInstance()->getGroups())
    {
        // Channels set to no EQ take no part in the check. A group left without channels is
        // dropped, as checkGroup relies on having at least one.
        std::vector<std::uint32_t> kept;
        for (const auto channel : channels)
            if (!document.isNoEq(channel))
                kept.push_back(channel);
        if (!kept.empty())
            groups[static_cast<std::uint32_t>(groupId)] = std::move(kept);
    }
    // The first error ends the loop, so later groups stay unchecked, while groups rebuilt before
    // it keep their new filters as far as this function is concerned.
    for (const auto& [groupId, channels] : groups)
    {
        bool detected = false;
        if (const auto code = checkGroup(document, channels, detected); code != OK)
            return code;
        if (detected)
        {
            LOG4CPLUS_WARN(log4cplus::Logger::getRoot(), " Phase cancellation was fixed!");
            if (const auto code = apZerosToImpulseResponses(document, channels, lastRates); code != OK)
                return code;
        }
    }
    return OK;
}
