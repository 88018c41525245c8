#include "model/ProjectFile.h"

#include "model/OvrinDocument.h"
#include "model/ProjectArchive.h"
#include "model/ProjectTextScanner.h"
#include "model/ProjectXmlArchive.h"
#include "streams/InputStreamBuffer.h"
#include "streams/InputStreamBufferWithCallback.h"
#include "streams/OutputStreamBufferWithCallback.h"
#include "streams/SizeofOutputStreamBuffer.h"
#include "utils/tasks/Task.h"
#include "utils/text/TextFormatter.h"

#include <boost/archive/xml_oarchive.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

namespace ovrin
{
namespace archive
{
float tiltFromText(const std::string& text)
{
    float value = 0.0f;
    if (!numberFromText(text, value))
        throw std::invalid_argument("bad tilt_per_oct value '" + text + "'");
    return value;
}

UnreadableFilterError::UnreadableFilterError(std::string filterElement, uint32_t filterRate)
    : std::runtime_error("the stored filter " + filterElement + " at " + std::to_string(filterRate) +
                         " Hz cannot be read"),
      element(std::move(filterElement)), rate(filterRate)
{
}

std::string UnreadableFilterError::withChannel(uint32_t channel) const
{
    return "the stored filter " + element + " of channel " + std::to_string(channel) + " at " +
           std::to_string(rate) + " Hz cannot be read";
}

FiirFilterState* filterFromStoredText(const juce::String& text, const char* element, uint32_t rate)
{
    if (text.isEmpty())
        return nullptr;
    if (auto* filter = fiirFromText(text))
        return filter;
    throw UnreadableFilterError(element, rate);
}
} // namespace archive

namespace projectfile
{
namespace
{
constexpr int bufferSize = 32768;

std::atomic<uint64_t> textLengthLimit{ProjectTextScanner::maxTextLength};

std::function<void(const juce::File&)>& beforeReplaceHook()
{
    static std::function<void(const juce::File&)> hook;
    return hook;
}

/** Passes progress on while open and notes a cancellation by the listener. */
class ProgressGate : public IProgressCallback
{
public:
    explicit ProgressGate(IProgressCallback* target) : listener(target) {}

    void progress(double fraction) override
    {
        if (!open || cancelled || listener == nullptr)
            return;
        try
        {
            listener->progress(fraction);
        }
        catch (const TaskCancelledException&)
        {
            cancelled = true;
            throw;
        }
    }

    /** Nothing reaches the listener any more, so nothing can throw from a destructor. */
    void close() { open = false; }

    IProgressCallback* listener;
    bool open = true;
    bool cancelled = false;
};

/** Passes writes on and remembers whether one of them failed. */
class CheckedOutputStream : public juce::OutputStream
{
public:
    explicit CheckedOutputStream(juce::OutputStream& target) : sink(target) {}

    void flush() override { sink.flush(); }
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return written; }
    bool write(const void* data, size_t n) override
    {
        if (failed || !sink.write(data, n))
        {
            failed = true;
            return false;
        }
        written += static_cast<juce::int64>(n);
        return true;
    }

    bool failed = false;

private:
    juce::OutputStream& sink;
    juce::int64 written = 0;
};

/** Closes the gate when the scope ends, also while an exception unwinds it. */
struct GateCloser
{
    ProgressGate& gate;
    ~GateCloser() { gate.close(); }
};

bool startsAsPlainXml(juce::InputStream& source)
{
    char head[5] = {};
    source.setPosition(0);
    const bool plain = source.read(head, 5) == 5 && std::memcmp(head, "<?xml", 5) == 0;
    source.setPosition(0);
    return plain;
}

/** The text of the file from its start: the stream itself or its zlib decompression. */
std::unique_ptr<juce::InputStream> openText(juce::InputStream& source, bool plain)
{
    source.setPosition(0);
    if (plain)
        return std::make_unique<juce::SubregionStream>(&source, 0, -1, false);
    return std::make_unique<juce::GZIPDecompressorInputStream>(&source, false,
                                                               juce::GZIPDecompressorInputStream::zlibFormat);
}

/** Passes progress on scaled into [offset, offset + scale]. */
class ScaledProgress : public IProgressCallback
{
public:
    ScaledProgress(IProgressCallback& target, double start, double share)
        : listener(target), offset(start), scale(share)
    {
    }
    void progress(double fraction) override { listener.progress(offset + scale * fraction); }

private:
    IProgressCallback& listener;
    double offset;
    double scale;
};

/** The first pass: checks the text and returns its length. It stops at the first fault and
    reports the share of the file read so far to the listener, whose cancellation ends it. */
uint64_t scanCounts(juce::InputStream& source, bool plain, int64_t progressTotal, IProgressCallback* listener)
{
    auto text = openText(source, plain);
    ProjectTextScanner scanner(textLengthLimit.load());
    std::vector<char> block(bufferSize);
    const double total = static_cast<double>(std::max<int64_t>(progressTotal, 1));
    while (!scanner.failed())
    {
        const int got = text->read(block.data(), bufferSize);
        if (got <= 0)
            break;
        scanner.feed(block.data(), static_cast<size_t>(got), static_cast<uint64_t>(source.getPosition()));
        if (listener != nullptr)
            listener->progress(std::min(1.0, static_cast<double>(source.getPosition()) / total));
    }
    return scanner.finish();
}

juce::Result loadError(const juce::String& reason)
{
    return juce::Result::fail("Load error : " + reason);
}

juce::Result saveError(const juce::String& reason)
{
    return juce::Result::fail(TextFormatter("Save error : {1}").arg(reason).text);
}

/** Writes the archive of the snapshot to os. Each shared record is written under the snapshot's
    record lock; with an output given, the text of each record stays in it until the lock is
    released (os must write into output). */
void writeArchive(const ProjectSnapshot& snapshot, std::ostream& os, RecordOutputBuffer* output)
{
    struct ContextScope
    {
        ContextScope(const juce::CriticalSection* lock, RecordOutputBuffer* output)
        {
            archive::recordWriteContext = {lock, output};
        }
        ~ContextScope() { archive::recordWriteContext = {}; }
    } scope(snapshot.recordLock, output);
    boost::archive::xml_oarchive ar(os);
    ar << boost::serialization::make_nvp("Document", snapshot);
}

/** Makes the directory entry of a rename durable. */
void syncFolder(const juce::File& folder)
{
    const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
} // namespace

juce::Result readProject(juce::InputStream& source, int64_t progressTotal, ProjectSnapshot& snapshot,
                         IProgressCallback* listener)
{
    ProgressGate gate(listener);
    try
    {
        source.setPosition(0);
        if (source.getTotalLength() == 0 || source.isExhausted())
            return loadError("the file is empty");
        const bool plain = startsAsPlainXml(source);
        // The first pass reports the first half of the progress, the archive the second.
        ScaledProgress scanProgress(gate, 0.0, 0.5), readProgress(gate, 0.5, 0.5);
        const int64_t scanTotal = progressTotal > 0 ? progressTotal : source.getTotalLength();
        const uint64_t textLength =
            scanCounts(source, plain, scanTotal, listener != nullptr ? &scanProgress : nullptr);

        auto text = openText(source, plain);
        std::unique_ptr<std::streambuf> buffer;
        if (listener != nullptr)
        {
            const auto total = progressTotal > 0 ? static_cast<uint64_t>(progressTotal) : textLength;
            buffer = std::make_unique<InputStreamBufferWithCallback<char>>(
                *text, std::numeric_limits<uint64_t>::max(), std::max<uint64_t>(total, 1), readProgress,
                bufferSize);
        }
        else
            buffer = std::make_unique<InputStreamBuffer<char>>(*text, bufferSize);

        // A cancellation inside a refill is swallowed by the stream, which then fails; the gate
        // remembers it.
        std::istream is(buffer.get());
        {
            GateCloser closer{gate};
            // Base 64 carries 3 bytes in 4 characters; an item takes at least 13 characters.
            ovrintoolbox::ArchiveLoadBudget budget(textLength * 3 / 4 + 16, textLength / 13 + 1);
            // The scan has checked that end tags match; the reader checks each element's name.
            archive::ProjectXmlIArchive ar(is);
            ar >> boost::serialization::make_nvp("Document", snapshot);
            gate.close();
        }
        if (gate.cancelled)
            return loadError("Loading was cancelled");
        return juce::Result::ok();
    }
    catch (const TaskCancelledException&)
    {
        return loadError("Loading was cancelled");
    }
    catch (const std::exception& e)
    {
        return gate.cancelled ? loadError("Loading was cancelled") : loadError(e.what());
    }
}

juce::Result writeProject(const ProjectSnapshot& snapshot, juce::OutputStream& sink,
                          IProgressCallback* listener)
{
    ProgressGate gate(listener);
    try
    {
        uint64_t total = 0;
        if (listener != nullptr)
        {
            SizeofOutputStreamBuffer<char> counter(total, bufferSize);
            std::ostream os(&counter);
            writeArchive(snapshot, os, nullptr);
            os.flush();
        }

        CheckedOutputStream checked(sink);
        juce::GZIPCompressorOutputStream zip(checked, 9);
        {
            OutputStreamBufferWithCallback<char> buffer(zip, &gate, total, bufferSize);
            GateCloser closer{gate};
            // Compression and the sink run outside the document's lock: the records' texts wait
            // here until each record's lock is released.
            RecordOutputBuffer records(buffer, bufferSize);
            std::ostream os(&records);
            writeArchive(snapshot, os, &records);
            os.flush(); // the last block and its progress report, which may cancel
            if (gate.cancelled)
                return juce::Result::fail("Save error : Saving was cancelled");
            if (!os.good())
                return saveError("the project could not be written");
        }
        zip.flush();
        if (checked.failed)
            return saveError("the project could not be written");
        return juce::Result::ok();
    }
    catch (const TaskCancelledException&)
    {
        return juce::Result::fail("Save error : Saving was cancelled");
    }
    catch (const std::exception& e)
    {
        return gate.cancelled ? juce::Result::fail("Save error : Saving was cancelled") : saveError(e.what());
    }
}

juce::Result saveProject(const ProjectSnapshot& snapshot, const juce::File& target,
                         IProgressCallback* listener)
{
    juce::TemporaryFile temporary(target);
    auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile(), bufferSize);
    if (stream->failedToOpen())
        return juce::Result::fail(TextFormatter("File not found : '{1}'").arg(target.getFullPathName()).text);

    auto written = writeProject(snapshot, *stream, listener);
    if (written.failed())
        return written;

    stream->flush(); // also syncs the file to the disk
    const auto status = stream->getStatus();
    stream.reset();
    if (status.failed())
        return saveError(status.getErrorMessage());

    if (const auto& hook = beforeReplaceHook())
        hook(temporary.getFile());

    if (!temporary.overwriteTargetFileWithTemporary())
        return saveError("the project file could not be replaced: " + target.getFullPathName());
    syncFolder(target.getParentDirectory());
    return juce::Result::ok();
}

void setTextLengthLimit(uint64_t bytes)
{
    textLengthLimit = bytes > 0 ? bytes : ProjectTextScanner::maxTextLength;
}

void setBeforeReplaceHook(std::function<void(const juce::File&)> hook)
{
    beforeReplaceHook() = std::move(hook);
}
} // namespace projectfile

namespace
{
juce::Result loadInto(OvrinDocument& document, const juce::File& file, IProgressCallback* listener,
                      bool repair)
{
    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return juce::Result::fail("File not found : '" + file.getFullPathName() + "'");
    ProjectSnapshot snapshot;
    const auto result = projectfile::readProject(in, file.getSize(), snapshot, listener);
    if (result.failed())
        return result;
    const bool withoutTopology = snapshot.fileVersion == 0;
    document.restoreSnapshot(std::move(snapshot));
    document.setModified(false);
    if (withoutTopology)
        document.setDefaultTopology();
    if (repair)
        document.repairAfterLoad();
    return juce::Result::ok();
}
} // namespace

juce::Result OvrinDocument::loadDocument(const juce::File& file)
{
    return loadInto(*this, file, nullptr, false);
}

juce::Result OvrinDocument::saveDocument(const juce::File& file)
{
    return saveDocument(file, nullptr);
}

juce::Result OvrinDocument::loadDocument(const juce::File& file, IProgressCallback* listener)
{
    return loadInto(*this, file, listener, true);
}

juce::Result OvrinDocument::saveDocument(const juce::File& file, IProgressCallback* listener)
{
    // The flag is cleared with the snapshot, so changes made while the file is written raise it again.
    // A failed save puts the flag back without counting that as a change.
    ProjectSnapshot snapshot;
    bool wasModified = false;
    {
        const juce::ScopedLock sl(mutex);
        snapshot = takeSnapshot();
        wasModified = modified.exchange(false);
    }
    const auto result = projectfile::saveProject(snapshot, file, listener);
    if (result.failed() && wasModified)
        modified.restore();
    return result;
}
} // namespace ovrin
