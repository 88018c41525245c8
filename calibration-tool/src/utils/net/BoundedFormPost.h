#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <string>

/** How a bounded form POST ended. */
enum class FormPostOutcome
{
    complete,     // the whole reply arrived: status and body are valid
    noConnection, // no reply at all: the connection was refused or closed before any status arrived
    timedOut,     // the deadline passed before the whole reply had arrived
    cancelled,    // shouldStop said so before the whole reply had arrived
    tooLarge,     // the reply is (or says it is) larger than maxBodyBytes
    truncated,    // the connection ended before the reply was complete
};

/** The limits of one exchange. */
struct FormPostLimits
{
    /** One deadline for everything: connecting, sending, the status and the whole body. */
    int totalTimeoutMs = 30000;
    /** The most body bytes taken; a larger reply is dropped as tooLarge. */
    std::size_t maxBodyBytes = std::size_t(24) << 20;
    /** Asked about every 20 ms while the exchange runs, on a watcher thread of the exchange; true
        ends it as cancelled. May be empty. */
    std::function<bool()> shouldStop;
};

/** What a bounded form POST brought back. */
struct FormPostReply
{
    FormPostOutcome outcome = FormPostOutcome::noConnection;
    /** The HTTP status (0 when none arrived). */
    int statusCode = 0;
    /** The body read so far (the whole body when complete), as bytes. */
    std::string body;
    /** Milliseconds from the start of the exchange to its end. */
    double elapsedMs = 0.0;
};

/** A short description of an outcome for the log ("timed out", "too large", ...). */
juce::String describeFormPostOutcome(FormPostOutcome outcome);

/**
    Sends the parameters of url as an application/x-www-form-urlencoded POST through juce's web
    stream and reads the whole reply, within one deadline for the whole exchange and a cap on the
    body. A watcher thread, started and joined by the call, cancels the transfer when the deadline
    passes or shouldStop says so, so a peer that answers slowly, byte by byte or never holds the
    caller for at most the deadline (plus the ~20 ms of a watch step).

    Blocks the calling thread: call it on a worker, never on the message thread.
*/
FormPostReply postFormBounded(const juce::URL& url, const FormPostLimits& limits);
