/*
 * Serializes a project snapshot and the records inside it to and from a Boost XML archive. Writing
 * starts at ProjectSnapshot and descends through the overloads below; saving uses the newest form,
 * while classes that have gained fields branch on the version read from the file when loading.
 * Elements are read back in the order they were written, so a save and its load have to change
 * together. During a write, the thread's recordWriteContext lets records that jobs modify be
 * written under a lock while their text waits in memory. Channel and filter maps are loaded
 * through small reader structs instead of Boost's own map loading.
 */
#pragma once

// Archive forms of the project records (element names, class versions and what each version adds).
// Included only by the project file code and its tests.

#include "dsp/toolbox/archive/RecordArchive.h"
#include "model/ProjectSnapshot.h"
#include "model/RecordOutputBuffer.h"
#include "model/records/FiirText.h"

#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/utility.hpp>

#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace ovrin::archive
{
/** One channel record of a measurement being loaded. */
struct ChannelRecordIn
{
    // Made up front so that serialize can fill it in place. ChannelRecordsReader moves it into the
    // map after a complete read; if the read throws, it is freed with this struct.
    std::unique_ptr<ChannelMeasurement> record = std::make_unique<ChannelMeasurement>();
};

/** Loads the channel records of a measurement (see its serialize). */
struct ChannelRecordsReader
{
    // Refers to the measurement's own map, which must outlive the reader. Entries are added one by
    // one, so channels read before a failure stay in it.
    std::map<uint32_t, std::unique_ptr<ChannelMeasurement>>& channels;
};

/** What a record is written under (see RecordWriteLock); set by the writer for its thread. */
struct RecordWriteContext
{
    /** The lock under which jobs change the record's contents in place; null for none. */
    const juce::CriticalSection* lock = nullptr;
    /** The archive's output, which keeps a record's text until the lock is released; null when the
        text goes nowhere slow (the counting pass). */
    RecordOutputBuffer* output = nullptr;
};

// Thread-local, so saves on different threads each see their own lock and output. writeArchive
// sets it before the archive is created and resets it when its scope ends, also when an exception
// unwinds it.
inline thread_local RecordWriteContext recordWriteContext;

/** Holds the context's lock, when one is set, while one record's contents are written: jobs change
    some contents (quick-validation vectors, FIIR filters and responses) in place under the
    document's lock. The record's text stays in the output until the lock is released, so that
    compression and disk writes happen outside it. Loading sets no context. */
class RecordWriteLock
{
public:
    // Takes a copy of the context, so the destructor leaves the same lock and releases the same
    // output that were entered here, whatever happens to the thread's context in between.
    RecordWriteLock() : context(recordWriteContext)
    {
        // Holding starts before the lock is taken, so no text of this record can be passed on
        // while the lock is held.
        if (context.output != nullptr)
            context.output->hold();
        if (context.lock != nullptr)
            context.lock->enter();
    }
    ~RecordWriteLock()
    {
        // Reverse order of the constructor: the lock is left first, because release lets the
        // waiting text go on to compression and the disk.
        if (context.lock != nullptr)
            context.lock->exit();
        if (context.output != nullptr)
            context.output->release();
    }
    // A copy would leave the lock and release the output a second time.
    RecordWriteLock(const RecordWriteLock&) = delete;
    RecordWriteLock& operator=(const RecordWriteLock&) = delete;

private:
    const RecordWriteContext context;
};

/** tilt_per_oct's stored text as a float (numberFromText: a decimal number or a text for a value
    that is not finite); anything else throws. */
float tiltFromText(const std::string& text);

/** A stored FIIR filter that cannot be read; the filter-map reader adds the channel to its text. */
class UnreadableFilterError : public std::runtime_error
{
public:
    // Builds a message that names the element and the rate but not the channel, which is unknown
    // at the point where a filter is parsed.
    UnreadableFilterError(std::string filterElement, uint32_t filterRate);

    /** The same filter named with its channel. */
    std::string withChannel(uint32_t channel) const;

    // Kept beside the message so that withChannel can compose the full text again with the channel
    // put in the middle.
    const std::string element;
    const uint32_t rate;
};

/** The FIIR object of a stored FIIR text (the caller owns its reference): null for the empty text,
    which stands for no filter. A text fiirFromText cannot read throws UnreadableFilterError: a
    stored filter never turns into no filter without a word. */
FiirFilterState* filterFromStoredText(const juce::String& text, const char* element, uint32_t rate);

/** Loads the document's filter map (written as boost's map of record pointers), naming the channel
    of a filter that cannot be read. */
struct ChannelFiltersReader
{
    // Refers to the snapshot's map. Unlike ChannelRecordsReader, loading through this one empties
    // the map first.
    std::map<uint32_t, ChannelFilters::Ptr>& filters;
};
} // namespace ovrin::archive

namespace boost::serialization
{
// Texts ------------------------------------------------------------------------------------------

template <class Archive> void saveText(Archive& ar, const char* name, const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    ar << make_nvp(name, utf8);
}

template <class Archive> void loadText(Archive& ar, const char* name, juce::String& text)
{
    std::string utf8;
    ar >> make_nvp(name, utf8);
    // The bytes are decoded as UTF-8 with their length given, matching what saveText wrote; the
    // target text is replaced as a whole.
    text = juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

template <class Archive> void save(Archive& ar, const juce::File& file, const unsigned int)
{
    saveText(ar, "path", file.getFullPathName());
}

template <class Archive> void load(Archive& ar, juce::File& file, const unsigned int)
{
    juce::String path;
    loadText(ar, "path", path);
    // juce::File expects an absolute path, so an empty or relative text from the file becomes the
    // empty File instead of being resolved against some folder.
    file = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}

template <class Archive> void serialize(Archive& ar, juce::File& file, const unsigned int version)
{
    // split_free calls save for a writing archive and load for a reading one; the other serialize
    // functions that use it work the same way.
    split_free(ar, file, version);
}

template <class Archive> void save(Archive& ar, const juce::StringPairArray& pairs, const unsigned int)
{
    // A fixed-width count comes first, because load has no other way to know how many pair
    // elements follow.
    const int32_t count = pairs.size();
    ar << make_nvp("count", count);
    for (int i = 0; i < count; ++i)
    {
        const std::pair<std::string, std::string> pair(pairs.getAllKeys()[i].toStdString(),
                                                       pairs.getAllValues()[i].toStdString());
        ar << make_nvp("pair", pair);
    }
}

template <class Archive> void load(Archive& ar, juce::StringPairArray& pairs, const unsigned int)
{
    int32_t count = 0;
    ar >> make_nvp("count", count);
    pairs.clear();
    // A count of zero or less reads no pairs and leaves the array empty. set replaces the value of
    // a key that is already present, so of a repeated key the last value stays.
    for (int32_t i = 0; i < count; ++i)
    {
        std::pair<std::string, std::string> pair;
        ar >> make_nvp("pair", pair);
        pairs.set(juce::String::fromUTF8(pair.first.c_str()), juce::String::fromUTF8(pair.second.c_str()));
    }
}

template <class Archive> void serialize(Archive& ar, juce::StringPairArray& pairs, const unsigned int version)
{
    split_free(ar, pairs, version);
}

// Reference-counted records: the record itself as the value of "obj" -------------------------------

template <class Archive, class T>
void save(Archive& ar, const juce::ReferenceCountedObjectPtr<T>& pointer, const unsigned int)
{
    // Load expects an obj element for every pointer, so there is no stored form for null. Throwing
    // here ends the save instead of writing a project that cannot be read back.
    if (pointer == nullptr)
        throw std::logic_error("empty record in the project");
    const T& record = *pointer;
    ar << make_nvp("obj", record);
}

template <class Archive, class T>
void load(Archive& ar, juce::ReferenceCountedObjectPtr<T>& pointer, const unsigned int)
{
    // The new record is filled before it is assigned. If reading throws, the pointer keeps its
    // former value and the half-read record is freed by its reference count.
    juce::ReferenceCountedObjectPtr<T> record(new T());
    ar >> make_nvp("obj", *record);
    pointer = std::move(record);
}

template <class Archive, class T>
void serialize(Archive& ar, juce::ReferenceCountedObjectPtr<T>& pointer, const unsigned int version)
{
    split_free(ar, pointer, version);
}

// Model records ----------------------------------------------------------------------------------

template <class Archive> void serialize(Archive& ar, ovrintoolbox::targetBreakPointS& p, const unsigned int)
{
    ar& make_nvp("freq", p.freq);
    ar& make_nvp("gain", p.gain);
}

// Writes the version 2 form. The last five elements are the ones load treats by version;
// tilt_per_oct goes out as a number here but is read back as text.
template <class Archive> void save(Archive& ar, const ovrintoolbox::targetParamS& t, const unsigned int)
{
    ar << make_nvp("tgtBreakPoints", t.tgtBreakPoints);
    ar << make_nvp("HPSlopeOn", t.HPSlopeOn);
    ar << make_nvp("LPSlopeOn", t.LPSlopeOn);
    ar << make_nvp("f_HP", t.f_HP);
    ar << make_nvp("f_LP", t.f_LP);
    ar << make_nvp("HPorder", t.HPorder);
    ar << make_nvp("LPorder", t.LPorder);
    ar << make_nvp("lowLimitHz", t.lowLimitHz);
    ar << make_nvp("highLimitHz", t.highLimitHz);
    ar << make_nvp("tilt_per_oct", t.tilt_per_oct);
    ar << make_nvp("specStartMode", t.specStartMode);
    ar << make_nvp("specEndMode", t.specEndMode);
    ar << make_nvp("type_LP", t.type_LP);
    ar << make_nvp("type_HP", t.type_HP);
}

template <class Archive> void load(Archive& ar, ovrintoolbox::targetParamS& t, const unsigned int version)
{
    ar >> make_nvp("tgtBreakPoints", t.tgtBreakPoints);
    ar >> make_nvp("HPSlopeOn", t.HPSlopeOn);
    ar >> make_nvp("LPSlopeOn", t.LPSlopeOn);
    ar >> make_nvp("f_HP", t.f_HP);
    ar >> make_nvp("f_LP", t.f_LP);
    ar >> make_nvp("HPorder", t.HPorder);
    ar >> make_nvp("LPorder", t.LPorder);
    ar >> make_nvp("lowLimitHz", t.lowLimitHz);
    ar >> make_nvp("highLimitHz", t.highLimitHz);
    // Version 0 files end after highLimitHz, so asking for these elements there would fail on the
    // next element name.
    if (version >= 1)
    {
        std::string tilt;
        // Read as text because extracting a float from a stream fails on words such as nan or inf;
        // tiltFromText accepts texts for values that are not finite and throws on anything it
        // cannot parse.
        ar >> make_nvp("tilt_per_oct", tilt);
        t.tilt_per_oct = ovrin::archive::tiltFromText(tilt);
        ar >> make_nvp("specStartMode", t.specStartMode);
        ar >> make_nvp("specEndMode", t.specEndMode);
        ar >> make_nvp("type_LP", t.type_LP);
        ar >> make_nvp("type_HP", t.type_HP);
    }
    // Version 1 values are read above only to move past their elements and are then replaced. For
    // example, a version 1 file with a tilt of 1.0 loads as -0.5, and a version 2 file keeps 1.0.
    // Version 0 files get the same replacements for the fields they do not contain.
    if (version < 2)
    {
        // Earlier files kept values here that the current target model reads differently.
        t.tilt_per_oct = -0.5f;
        t.specStartMode = t.specEndMode = t.type_LP = t.type_HP = 0;
    }
}

template <class Archive>
void serialize(Archive& ar, ovrintoolbox::targetParamS& t, const unsigned int version)
{
    split_free(ar, t, version);
}

template <class Archive> void serialize(Archive& ar, ovrin::TargetInfo& info, const unsigned int version)
{
    ar& make_nvp("name", info.name);
    ar& make_nvp("output", info.output);
    ar& make_nvp("attenuation", info.attenuation);
    ar& make_nvp("isSubwoofer", info.isSubwoofer);
    // Saving always writes the element. A version 0 file has none, so isNoEq keeps the value it
    // had before loading.
    if (Archive::is_saving::value || version >= 1)
        ar& make_nvp("isNoEq", info.isNoEq);
}

template <class Archive> void serialize(Archive& ar, chart::SSystemRange& r, const unsigned int)
{
    ar& make_nvp("minX", r.minX);
    ar& make_nvp("minY", r.minY);
    ar& make_nvp("maxX", r.maxX);
    ar& make_nvp("maxY", r.maxY);
}

template <class Archive> void serialize(Archive& ar, chart::ChartControlsConfig& c, const unsigned int)
{
    ar& make_nvp("AVG_BEFORE", c.AVG_BEFORE);
    ar& make_nvp("AVG_AFTER", c.AVG_AFTER);
    ar& make_nvp("ALL_BEFORE", c.ALL_BEFORE);
    ar& make_nvp("ALL_AFTER", c.ALL_AFTER);
    ar& make_nvp("FILTER", c.FILTER);
    ar& make_nvp("TARGET", c.TARGET);
    ar& make_nvp("IMPULSE_VIEW", c.IMPULSE_VIEW);
    ar& make_nvp("ZOOMED", c.ZOOMED);
    ar& make_nvp("zoomHistory", c.zoomHistory);
}

template <class Archive> void serialize(Archive& ar, ovrin::ChannelsContainerConfig& c, const unsigned int)
{
    ar& make_nvp("filterConfig", c.filterConfig);
    ar& make_nvp("impulseConfig", c.impulseConfig);
    ar& make_nvp("activeGroupId", c.activeGroupId);
    ar& make_nvp("groups", c.groups);
}

template <class Archive>
void serialize(Archive& ar, ovrin::MultiChannelMeasurement::SStimulusParameters& s,
               const unsigned int version)
{
    ar& make_nvp("start", s.start);
    ar& make_nvp("end", s.end);
    ar& make_nvp("fadeOutWinStartHzFromEnd", s.fadeOutWinStartHzFromEnd);
    ar& make_nvp("length", s.length);
    ar& make_nvp("silence", s.silence);
    ar& make_nvp("iterations", s.iterations);
    ar& make_nvp("totalNbrOfSweeps", s.totalNbrOfSweeps);
    // The ramp fields came with version 1; for version 0 files they stay as the object was
    // constructed.
    if (Archive::is_saving::value || version >= 1)
    {
        ar& make_nvp("rampStartFreq", s.rampStartFreq);
        ar& make_nvp("rampEndFreq", s.rampEndFreq);
        ar& make_nvp("rampFinalAmplitude", s.rampFinalAmplitude);
    }
}

template <class Archive> void serialize(Archive& ar, ovrin::ChannelMeasurement& c, const unsigned int)
{
    // Held for the whole record, so that a job cannot change a vector between its size and its
    // elements being written. While loading, the context is empty and the guard does nothing.
    const ovrin::archive::RecordWriteLock guard;
    ar& make_nvp("gain", c.gain);
    ar& make_nvp("delay", c.delay);
    ar& make_nvp("sr", c.sr);
    ar& make_nvp("impresp", c.impresp);
    ar& make_nvp("spectrum", c.spectrum);
    ar& make_nvp("qvimpresp", c.qvimpresp);
    ar& make_nvp("qvspectrum", c.qvspectrum);
}

template <class Archive> void save(Archive& ar, const ovrin::MultiChannelMeasurement& m, const unsigned int)
{
    ar << make_nvp("nbrOfChannels", m.nbrOfChannels);
    ar << make_nvp("isAsync", m.isAsync);
    ar << make_nvp("Stimulus", m.Stimulus);
    // Raw pointers give the map the pointer form the file uses, without touching ownership. The
    // records therefore have to stay alive until the channels element has been written.
    std::map<uint32_t, ovrin::ChannelMeasurement*> channels;
    {
        // Only the copying of the map runs under the measurement's lock; each record's contents
        // are guarded later by the RecordWriteLock in its own serialize. Empty slots are left out:
        // a map with channels 0, 1 and 2 where 1 is null is written as two items, 0 and 2.
        const juce::ScopedLock sl(m.lock);
        for (const auto& entry : m.channels)
            if (entry.second != nullptr)
                channels.emplace(entry.first, entry.second.get());
    }
    ar << make_nvp("channels", channels);
    ar << make_nvp("waveform", m.waveform);
}

/** One channel record read as a value: the file writes it through a pointer, but the archive's
    pointer loading trusts the file's class and object numbers, which a damaged file can turn into
    wild accesses. Read as a value, the same element gets a fresh record that has one owner. */
template <class Archive>
void serialize(Archive& ar, ovrin::archive::ChannelRecordIn& in, const unsigned int version)
{
    // The version is the one stored for the channel record, passed on so that both ways of reading
    // share a single list of fields.
    serialize(ar, *in.record, version);
}

/** Reads a measurement's channel map, written as a map of record pointers. */
template <class Archive>
void serialize(Archive& ar, ovrin::archive::ChannelRecordsReader& reader, const unsigned int)
{
    // Follows the layout Boost writes for a map: the count, an item version for archives of
    // library version 4 and later, then the items. With library version 3 the first item comes
    // directly after the count, so reading an item version there would fail.
    collection_size_type count;
    item_version_type itemVersion(0);
    ar >> make_nvp("count", count);
    if (library_version_type(3) < ar.get_library_version())
        ar >> make_nvp("item_version", itemVersion);
    for (std::size_t i = 0; i < count; ++i)
    {
        // Declared inside the loop so that each item starts with a record of its own; the previous
        // one has been moved into the map.
        std::pair<uint32_t, ovrin::archive::ChannelRecordIn> item;
        ar >> make_nvp("item", item);
        // operator[] adds a null slot for a new channel, so a slot that is already filled means a
        // repeat. If two items both carry channel 1, the second finds the first one's record and
        // the load fails. The map is not cleared beforehand, so a channel present before loading
        // counts as a repeat too.
        auto& slot = reader.channels[item.first];
        if (slot != nullptr)
            throw std::runtime_error("channel " + std::to_string(item.first) + " is stored twice");
        slot = std::move(item.second.record);
    }
}

template <class Archive> void load(Archive& ar, ovrin::MultiChannelMeasurement& m, const unsigned int)
{
    ar >> make_nvp("nbrOfChannels", m.nbrOfChannels);
    ar >> make_nvp("isAsync", m.isAsync);
    ar >> make_nvp("Stimulus", m.Stimulus);

    // Fills the map directly and without taking m.lock, so the measurement must not be in use by
    // other threads while it loads.
    ovrin::archive::ChannelRecordsReader reader{m.channels};
    ar >> make_nvp("channels", reader);
    ar >> make_nvp("waveform", m.waveform);
}

template <class Archive>
void serialize(Archive& ar, ovrin::MultiChannelMeasurement& m, const unsigned int version)
{
    split_free(ar, m, version);
}

template <class Archive> void serialize(Archive& ar, ovrin::ChannelData& d, const unsigned int version)
{
    const ovrin::archive::RecordWriteLock guard;
    ar& make_nvp("avgImpResp", d.avgImpResp);
    ar& make_nvp("avgSpectrum", d.avgSpectrum);
    ar& make_nvp("avgQVImpResp", d.avgQVImpResp);
    ar& make_nvp("avgQVSpectrum", d.avgQVSpectrum);
    ar& make_nvp("gainCorrection_dB", d.gainCorrection_dB);
    ar& make_nvp("delayCorrection_ms", d.delayCorrection_ms);
    // Version 0 files hold no overrides, so both fields keep their constructed values.
    if (Archive::is_saving::value || version >= 1)
    {
        ar& make_nvp("gainOverride_dB", d.gainOverride_dB);
        ar& make_nvp("delayOverride_ms", d.delayOverride_ms);
    }
}

template <class Archive> void save(Archive& ar, const ovrin::FiltersForSampleRate& f, const unsigned int)
{
    ar << make_nvp("sr", f.sr);
    ar << make_nvp("timeCorrFIR", f.timeCorrFIR);
    ar << make_nvp("mixedPhaseFIR", f.mixedPhaseFIR);
    ar << make_nvp("minPhaseFIR", f.minPhaseFIR);
    // FIIR filters are stored as text rather than as objects. No lock is taken here;
    // ChannelFilters holds its guard while its filters element is written.
    saveText(ar, "mixedPhaseFIIR", ovrin::fiirToText(f.mixedPhaseFIIR));
    saveText(ar, "minPhaseFIIR", ovrin::fiirToText(f.minPhaseFIIR));
    ar << make_nvp("mixedPhaseFIIRImpResponse", f.mixedPhaseFIIRImpResponse);
    ar << make_nvp("mixedPhaseFIIRSpectrum", f.mixedPhaseFIIRSpectrum);
}

template <class Archive> void load(Archive& ar, ovrin::FiltersForSampleRate& f, const unsigned int version)
{
    // Has to be read before the FIIR texts, because filterFromStoredText puts this rate into its
    // error message.
    ar >> make_nvp("sr", f.sr);
    ar >> make_nvp("timeCorrFIR", f.timeCorrFIR);
    ar >> make_nvp("mixedPhaseFIR", f.mixedPhaseFIR);
    ar >> make_nvp("minPhaseFIR", f.minPhaseFIR);
    // Version 0 files end after minPhaseFIR; the FIIR filters and their responses are then left as
    // they were.
    if (version >= 1)
    {
        juce::String text;
        loadText(ar, "mixedPhaseFIIR", text);
        // An empty text passes null, meaning no filter, while an unreadable one throws before the
        // current filter is replaced.
        f.replaceMixedPhaseFIIR(ovrin::archive::filterFromStoredText(text, "mixedPhaseFIIR", f.sr));
        loadText(ar, "minPhaseFIIR", text);
        f.replaceMinPhaseFIIR(ovrin::archive::filterFromStoredText(text, "minPhaseFIIR", f.sr));
        ar >> make_nvp("mixedPhaseFIIRImpResponse", f.mixedPhaseFIIRImpResponse);
        ar >> make_nvp("mixedPhaseFIIRSpectrum", f.mixedPhaseFIIRSpectrum);
    }
}

template <class Archive>
void serialize(Archive& ar, ovrin::FiltersForSampleRate& f, const unsigned int version)
{
    split_free(ar, f, version);
}

template <class Archive> void serialize(Archive& ar, ovrin::ChannelFilters& c, const unsigned int version)
{
    // Covers the nested filters as well, since their texts and responses are written inside this
    // scope.
    const ovrin::archive::RecordWriteLock guard;
    ar& make_nvp("valid", c.valid);
    ar& make_nvp("filters", c.filters);
    // Files before version 2 lack serverInputData. Their filters are still read, but valid is
    // forced to false: a version 1 record stored with valid set to true comes out as false with
    // empty input data.
    if (Archive::is_saving::value || version >= 2)
        ar& make_nvp("serverInputData", c.serverInputData);
    else
    {
        c.valid = false;
        c.serverInputData = {};
    }
}

template <class Archive>
void serialize(Archive& ar, ovrin::archive::ChannelFiltersReader& reader, const unsigned int)
{
    collection_size_type count;
    item_version_type itemVersion(0);
    ar >> make_nvp("count", count);
    if (library_version_type(3) < ar.get_library_version())
        ar >> make_nvp("item_version", itemVersion);
    // Makes the result depend on the file alone, whatever the map held before.
    reader.filters.clear();
    for (std::size_t i = 0; i < count; ++i)
    {
        // Lives outside the try block so that the handler can still read item.first. A pair's key
        // is read before its value, so the channel number is already set when a filter inside the
        // value fails.
        std::pair<uint32_t, ovrin::ChannelFilters::Ptr> item;
        try
        {
            ar >> make_nvp("item", item);
        }
        catch (const ovrin::archive::UnreadableFilterError& e)
        {
            // Turns the error into one that names the channel, for example: the stored filter
            // minPhaseFIIR of channel 3 at 48000 Hz cannot be read. Other exceptions pass through
            // unchanged.
            throw std::runtime_error(e.withChannel(item.first));
        }
        // Like boost's own map reader, the first record of a channel stored twice is kept.
        reader.filters.emplace(item.first, std::move(item.second));
    }
}

// The document -------------------------------------------------------------------------------------

template <class Archive> void save(Archive& ar, const ovrin::ProjectSnapshot& d, const unsigned int)
{
    // Writes every element regardless of the version. The four groups at the end, from topology
    // on, were added by versions 1 to 4 in that order, which lets load stop early for older files.
    saveText(ar, "title", d.title);
    ar << make_nvp("srPlay", d.srPlay);
    ar << make_nvp("srCapture", d.srCapture);
    ar << make_nvp("channels", d.channels);
    ar << make_nvp("recChannel", d.recChannel);
    ar << make_nvp("customSystem", d.customSystem);
    ar << make_nvp("filterSampleRates", d.filterSampleRates);
    saveText(ar, "record", d.record);
    saveText(ar, "playback", d.playback);
    ar << make_nvp("miccalpoints", d.miccalpoints);
    ar << make_nvp("miccalfile", d.miccalfile);
    ar << make_nvp("measurements", d.measurements);
    ar << make_nvp("chdata", d.chdata);
    ar << make_nvp("chfilters", d.chfilters);
    ar << make_nvp("chtargets", d.chtargets);
    ar << make_nvp("chinfomap", d.chinfomap);
    ar << make_nvp("roomType", d.roomType);
    ar << make_nvp("deletedMicIds", d.deletedMicIds);
    ar << make_nvp("topology", d.topology);
    ar << make_nvp("channelconfig", d.channelconfig);
    saveText(ar, "filterCreationDate", d.filterCreationDate);
    saveText(ar, "filterCreationTime", d.filterCreationTime);
    ar << make_nvp("gainDelayInFilter", d.gainDelayInFilter);
}

template <class Archive> void load(Archive& ar, ovrin::ProjectSnapshot& d, const unsigned int version)
{
    // Kept for the caller: loadInto gives the document the default topology when this is 0,
    // because such files store none.
    d.fileVersion = version;
    loadText(ar, "title", d.title);
    ar >> make_nvp("srPlay", d.srPlay);
    ar >> make_nvp("srCapture", d.srCapture);
    ar >> make_nvp("channels", d.channels);
    ar >> make_nvp("recChannel", d.recChannel);
    ar >> make_nvp("customSystem", d.customSystem);
    ar >> make_nvp("filterSampleRates", d.filterSampleRates);
    loadText(ar, "record", d.record);
    loadText(ar, "playback", d.playback);
    ar >> make_nvp("miccalpoints", d.miccalpoints);
    ar >> make_nvp("miccalfile", d.miccalfile);
    ar >> make_nvp("measurements", d.measurements);
    ar >> make_nvp("chdata", d.chdata);
    // Reads the same layout that save writes from the plain map, but lets an unreadable filter be
    // reported with its channel.
    ovrin::archive::ChannelFiltersReader filters{d.chfilters};
    ar >> make_nvp("chfilters", filters);
    ar >> make_nvp("chtargets", d.chtargets);
    ar >> make_nvp("chinfomap", d.chinfomap);
    ar >> make_nvp("roomType", d.roomType);
    ar >> make_nvp("deletedMicIds", d.deletedMicIds);
    // The checks build on each other. A version 2 file supplies topology and channelconfig, while
    // the creation date, the time and gainDelayInFilter keep the snapshot's initial values.
    if (version >= 1)
        ar >> make_nvp("topology", d.topology);
    if (version >= 2)
        ar >> make_nvp("channelconfig", d.channelconfig);
    if (version >= 3)
    {
        loadText(ar, "filterCreationDate", d.filterCreationDate);
        loadText(ar, "filterCreationTime", d.filterCreationTime);
    }
    if (version >= 4)
        ar >> make_nvp("gainDelayInFilter", d.gainDelayInFilter);
}

template <class Archive> void serialize(Archive& ar, ovrin::ProjectSnapshot& d, const unsigned int version)
{
    split_free(ar, d, version);
}
} // namespace boost::serialization

// These numbers are stored in the file and come back as the version argument of load and
// serialize. Adding an element means raising the number of its class and reading the element only
// from that version on, as gainDelayInFilter does with 4. Classes set to track_never are written
// in full each time they occur, without object numbers. ChannelRecordIn is tracked because the
// records it reads were written through pointers and carry object numbers.
BOOST_CLASS_VERSION(ovrin::ProjectSnapshot, 4)
BOOST_CLASS_TRACKING(ovrin::ProjectSnapshot, boost::serialization::track_always)
BOOST_CLASS_TRACKING(ovrin::archive::ChannelRecordIn, boost::serialization::track_always)
BOOST_CLASS_VERSION(ovrin::TargetInfo, 1)
BOOST_CLASS_VERSION(ovrintoolbox::targetParamS, 2)
BOOST_CLASS_VERSION(ovrin::MultiChannelMeasurement::SStimulusParameters, 1)
BOOST_CLASS_VERSION(ovrin::ChannelData, 1)
BOOST_CLASS_VERSION(ovrin::ChannelFilters, 2)
BOOST_CLASS_VERSION(ovrin::FiltersForSampleRate, 1)
BOOST_CLASS_TRACKING(ovrin::MultiChannelMeasurement, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ovrin::ChannelData, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ovrin::ChannelFilters, boost::serialization::track_never)
BOOST_CLASS_TRACKING(ovrin::FiltersForSampleRate, boost::serialization::track_never)
