#pragma once

namespace ovrin::parser::FIIR
{

/** One IIR section (b0 + b1 z^-1) / (1 + a1 z^-1 + a2 z^-2); b2 is always zero and not stored.
    The same four floats, in this order, as in the filter-set XML and the device data blocks. */
struct SSection
{
    float a1;
    float a2;
    float b0;
    float b1;
};

/** Result codes of ParseXML (8 is not used). */
enum EResult : int
{
    Result_Ok = 0,
    Result_ParseError = 1,       ///< the text is not well-formed XML (or nests too deeply)
    Result_NoRoot = 2,           ///< no top-level element with the root name
    Result_NoMera = 3,           ///< the root has no child "Mera"
    Result_NoFIR = 4,            ///< a coefficient set without "FIR", or a "FIR" without "taps"
    Result_NoIIR = 5,            ///< a FIIR coefficient set without "IIR"
    Result_NoMemory = 6,         ///< the tap or section buffer cannot be had
    Result_TooFewTaps = 7,       ///< fewer tap numbers than "NbrOfTaps"
    Result_BadSections = 9,      ///< a short section, or a section count other than "NbrOfSections"
    Result_NoChannel = 10,       ///< "Mera" has no child "Channel"
    Result_BadTopology = 11,     ///< "Topology" absent or neither FIIR nor FIR
    Result_CallbackRefused = 12, ///< a report of the callback answered false
};

/** Bits of IFIIRCallback_Wants. */
enum EWants : unsigned
{
    Wants_FilterInfo = 0x1,
    Wants_ChannelInfo = 0x2,
    Wants_FilterData = 0x4,
    Wants_All = 0x7,
};

/** Receives the content of a filter-set document from ParseXML, in document order, on the thread
    that runs ParseXML. Every pointer handed over is valid only during the call; copy what you keep.
    Absent text attributes arrive as null pointers. Returning false stops the reading with
    Result_CallbackRefused. The order of the virtual operations is fixed. */
class IFIIRCallback
{
public:
    virtual ~IFIIRCallback() = default;

    /** Which reports are wanted (EWants bits); a clear bit also skips reading what feeds it. */
    virtual unsigned IFIIRCallback_Wants() const = 0;

    /** The attributes of "Mera"; channelCount is not compared with the channels that follow. */
    virtual bool IFIIRCallback_FilterInfo(const char* projectName, const char* technology,
                                          unsigned channelCount, const char* creationDate,
                                          const char* creator, const char* creatorVersion,
                                          const char* fileName, const char* numberRepresentation) = 0;

    /** One channel; channel is its 0-based position in the document, not its "Number". */
    virtual bool IFIIRCallback_ChannelInfo(unsigned channel, const char* name, unsigned number, float gaindB,
                                           float delayMs, float maxFilterGaindB, int subwoofer,
                                           float xoverFreq) = 0;

    /** One coefficient set of the channel reported before; a FIR set has no sections. extra is
        the text of "Extra" (at most 1023 characters) or null. */
    virtual bool IFIIRCallback_FilterData(unsigned channel, unsigned fs, bool minPhase, const float* taps,
                                          unsigned tapCount, const SSection* sections, unsigned sectionCount,
                                          const char* extra) = 0;
};

/** Reads and checks a filter-set document (NUL-terminated UTF-8; the caller's text is copied, never
    changed) and reports it to callback, which may be null (then the document is only checked).
    rootName is the required name of the root element; null takes the first top-level element.
    Returns an EResult. Counts read from the document are checked against the text before anything
    is allocated for them. Exceptions thrown by the callback pass through. Any thread; no state. */
int ParseXML(const char* xml, IFIIRCallback* callback, const char* rootName);

} // namespace ovrin::parser::FIIR
