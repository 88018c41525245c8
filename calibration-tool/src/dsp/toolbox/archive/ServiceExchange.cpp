/*
 * Turns request and reply records into compressed base-64 text and back. Encoding writes a boost
 * XML archive to a string and packs it; decoding unpacks the text under size limits, then reads
 * the archive inside an ArchiveLoadBudget scope. The decoders clear their output first and answer
 * an exception from the archive with false and empty records. Requests are archived as a plain
 * vector, while replies pass through ReplyList, which writes the pointed-to records by value.
 */
#include "dsp/toolbox/archive/ServiceExchange.h"

#include "dsp/toolbox/archive/RecordArchive.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/unique_ptr.hpp>

#include <sstream>

namespace ovrintoolbox::service
{
namespace
{
/** The reply records as the archive holds them: by value, one after another. */
struct ReplyList
{
    // Borrowed from the encoder or decoder; it must be set before archiving, since save and load
    // dereference it unchecked.
    ReplyRecords* records = nullptr;

    template <class Archive> void save(Archive& ar, const unsigned int) const
    {
        const boost::serialization::collection_size_type count(records->size());
        ar << boost::serialization::make_nvp("count", count);
        const boost::serialization::item_version_type itemVersion(0);
        ar << boost::serialization::make_nvp("item_version", itemVersion);
        // Every pointer is dereferenced, so the list must hold no null entries.
        for (const auto& record : *records)
            ar << boost::serialization::make_nvp("item", *record);
    }

    template <class Archive> void load(Archive& ar, const unsigned int)
    {
        boost::serialization::collection_size_type count;
        ar >> boost::serialization::make_nvp("count", count);
        // Reading the count already applied the budget's wider collection limit; this one bounds
        // the records themselves, so 1024 passes and 1025 throws.
        if (static_cast<std::size_t>(count) > maxRecords)
            throw std::length_error("too many records");
        boost::serialization::item_version_type itemVersion(0);
        ar >> boost::serialization::make_nvp("item_version", itemVersion);
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
        {
            // A record joins the list only once it is fully read. If reading throws, the
            // unique_ptr destroys the partial record and decodeReply clears the earlier ones.
            auto record = std::make_unique<SingleChannelServerComputationOutputData>();
            ar >> boost::serialization::make_nvp("item", *record);
            records->push_back(std::move(record));
        }
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()
};

/** The archive is read from its "Data" element on: the header is skipped here, so that the
    archive's destructor does not parse (and throw on) a damaged end. Without tag checking:
    boost's check of an end tag reads past the expected name. */
constexpr unsigned archiveFlags = boost::archive::no_header | boost::archive::no_xml_tag_checking;

std::istream& openData(const std::string& text, std::istringstream& in)
{
    // Drops everything ahead of the first "<Data", as the no_header flag requires. The caller owns
    // the stream, which must outlive the archive reading from it.
    const auto start = text.find("<Data");
    in.str(start == std::string::npos ? std::string() : text.substr(start));
    return in;
}
} // namespace

std::string requestArchiveText(const std::vector<SingleChannelServerComputationInputData>& records)
{
    std::ostringstream text;
    {
        // The archive's destructor writes the closing tag, so the inner scope must end before the
        // text is taken.
        boost::archive::xml_oarchive archive(text);
        archive << boost::serialization::make_nvp("Data", records);
    }
    return text.str();
}

juce::String packText(const std::string& text)
{
    juce::MemoryBlock block;
    {
        // The block is encoded only after this scope: flush ends the zlib stream, and the memory
        // stream's destructor trims the block to the bytes written.
        juce::MemoryOutputStream memory(block, false);
        juce::GZIPCompressorOutputStream zlib(memory, 9);
        zlib.write(text.data(), text.size());
        zlib.flush();
    }
    return block.toBase64Encoding();
}

bool unpackText(const juce::String& payload, std::string& text)
{
    text.clear();
    const int dot = payload.indexOfChar('.');
    // Refuses both a missing dot (-1) and a leading one (0), which would leave no byte count.
    if (dot <= 0)
        return false;
    const auto digits = payload.substring(0, dot);
    // Nine digits at most keep the conversion from overflowing. The count is checked before the
    // base-64 decoder sizes its block from it: 16777216 passes, 16777217 does not.
    if (!digits.containsOnly("0123456789") || digits.length() > 9 ||
        static_cast<std::size_t>(digits.getLargeIntValue()) > maxPayloadBytes)
        return false;

    juce::MemoryBlock block;
    if (!block.fromBase64Encoding(payload))
        return false;

    juce::MemoryInputStream compressed(block, false);
    juce::GZIPDecompressorInputStream inflater(&compressed, false,
                                               juce::GZIPDecompressorInputStream::zlibFormat);
    char chunk[32768];
    for (;;)
    {
        const int got = inflater.read(chunk, sizeof(chunk));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        // Tested before appending, so a small payload that inflates enormously stops at 64 MiB. On
        // failure the text may keep what was inflated so far.
        if (text.size() + static_cast<std::size_t>(got) > maxArchiveBytes)
            return false;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    // A stream that stops short of its end (or is no zlib stream at all) is malformed.
    if (!inflater.isExhausted() || text.empty())
        return false;
    return true;
}

juce::String encodeRequest(const std::vector<SingleChannelServerComputationInputData>& records)
{
    return packText(requestArchiveText(records));
}

bool decodeRequest(const juce::String& payload, std::vector<SingleChannelServerComputationInputData>& records)
{
    records.clear();
    std::string text;
    if (!unpackText(payload, text))
        return false;
    try
    {
        // Allows 64 MiB over all vectors and 1024 * 64 = 65536 items per collection; the item
        // limit exceeds maxRecords because it also governs collections inside a record, such as
        // its zeros.
        const ArchiveLoadBudget budget(maxArchiveBytes, maxRecords * 64);
        std::istringstream in;
        boost::archive::xml_iarchive archive(openData(text, in), archiveFlags);
        archive >> boost::serialization::make_nvp("Data", records);
        return records.size() <= maxRecords;
    }
    catch (...)
    {
        records.clear();
        return false;
    }
}

juce::String encodeReply(const ReplyRecords& records)
{
    std::ostringstream text;
    {
        boost::archive::xml_oarchive archive(text);
        // ReplyList serves both directions and so needs a non-const pointer; saving only reads
        // through it.
        ReplyList list{const_cast<ReplyRecords*>(&records)};
        archive << boost::serialization::make_nvp("Data", list);
    }
    return packText(text.str());
}

bool decodeReply(const juce::String& payload, ReplyRecords& records)
{
    records.clear();
    std::string text;
    if (!unpackText(payload, text))
        return false;
    try
    {
        const ArchiveLoadBudget budget(maxArchiveBytes, maxRecords * 64);
        std::istringstream in;
        boost::archive::xml_iarchive archive(openData(text, in), archiveFlags);
        // The record count needs no check afterwards, because ReplyList::load refuses an excessive
        // one before reading any record.
        ReplyList list{&records};
        archive >> boost::serialization::make_nvp("Data", list);
        return true;
    }
    catch (...)
    {
        records.clear();
        return false;
    }
}
} // namespace ovrintoolbox::service
