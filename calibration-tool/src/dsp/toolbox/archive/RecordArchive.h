#pragma once

#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxTypes.h"
#include "dsp/toolbox/ToolboxVector.h"

#include <boost/archive/basic_archive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <string>

/**
    Archive forms of the toolbox records, shared by the project file and the exchange with the remote
    DSP service. A Vector<float> is its "size" element followed, when not empty, by the raw
    little-endian floats as the base-64 text of the enclosing element (the archive's binary form).

    Loading bounds every vector before allocating, against a per-vector ceiling and against the
    byte budget of the innermost ArchiveLoadBudget on the thread; the item count of every standard
    collection read from a text archive is bounded the same way before the collection reserves room.
*/
namespace ovrintoolbox
{
/** The most samples one archived vector may hold. */
inline constexpr int64_t maxArchivedVectorSamples = int64_t(1) << 27;

/** The most items one archived collection may hold. */
inline constexpr uint64_t maxArchivedCollectionItems = uint64_t(1) << 20;

/** Limits, while it exists, the bytes all vectors loaded on this thread may take and the item count
    of any one collection (nested scopes replace the outer one until they end). Without a scope only
    the fixed ceilings apply. */
class ArchiveLoadBudget
{
public:
    ArchiveLoadBudget(uint64_t bytes, uint64_t collectionItems);
    ~ArchiveLoadBudget();
    ArchiveLoadBudget(const ArchiveLoadBudget&) = delete;
    ArchiveLoadBudget& operator=(const ArchiveLoadBudget&) = delete;

    /** Takes bytes from the current scope's budget; throws std::length_error when they exceed it or
        the vector ceiling. */
    static void take(int64_t samples);

    /** Throws std::length_error when a collection of that many items exceeds the current limit. */
    static void checkCount(uint64_t items);

private:
    uint64_t remaining;
    uint64_t maxItems;
    ArchiveLoadBudget* outer;
};
} // namespace ovrintoolbox

namespace boost::serialization
{
/** Reads a collection's item count from a text archive and bounds it before the collection reserves
    room for that many items. The text archives read numbers with >>, which finds this by
    argument-dependent lookup ahead of the conversion to std::size_t. */
inline std::istream& operator>>(std::istream& is, collection_size_type& count)
{
    std::size_t items = 0;
    if (is >> items)
    {
        ovrintoolbox::ArchiveLoadBudget::checkCount(items);
        count = collection_size_type(items);
    }
    return is;
}

template <class Archive> void save(Archive& ar, const ovrintoolbox::Vector<float>& v, const unsigned int)
{
    const int32_t size = v.items != nullptr ? v.size : 0;
    ar << boost::serialization::make_nvp("size", size);
    if (size > 0)
        ar.save_binary(v.items, static_cast<std::size_t>(size) * sizeof(float));
}

template <class Archive> void load(Archive& ar, ovrintoolbox::Vector<float>& v, const unsigned int)
{
    int32_t size = 0;
    ar >> boost::serialization::make_nvp("size", size);
    ovrintoolbox::releaseVector(v);
    if (size < 1)
        return;
    ovrintoolbox::ArchiveLoadBudget::take(size);
    auto block = ovrintoolbox::makeOtbArray<float>(size);
    if (block == nullptr)
        throw std::bad_alloc();
    std::memset(block.get(), 0, static_cast<std::size_t>(size) * sizeof(float));
    ar.load_binary(block.get(), static_cast<std::size_t>(size) * sizeof(float));
    v.items = block.release();
    v.size = size;
}

template <class Archive>
void serialize(Archive& ar, ovrintoolbox::Vector<float>& v, const unsigned int version)
{
    split_free(ar, v, version);
}

template <class Archive> void serialize(Archive& ar, ovrintoolbox::cplxZeroPolarForm& z, const unsigned int)
{
    ar& make_nvp("normAngle", z.normAngle);
    ar& make_nvp("radius", z.radius);
}

template <class Archive>
void serialize(Archive& ar, ovrintoolbox::SingleChannelServerComputationInputData& d, const unsigned int)
{
    ar& make_nvp("desiredSampleRates", d.desiredSampleRates);
    ar& make_nvp("excessPhaseZeros", d.excessPhaseZeros);
    ar& make_nvp("reverseSign", d.reverseSign);
    ar& make_nvp("sampleRate", d.sampleRate);
    ar& make_nvp("filterLengthMs", d.filterLengthMs);
    ar& make_nvp("winLengthMs", d.winLengthMs);
    ar& make_nvp("magnDistThreshold", d.magnDistThreshold);
    ar& make_nvp("isValid", d.isValid);
}

} // namespace boost::serialization

namespace ovrintoolbox
{
/** Loads a map of rates to sample vectors in boost's map form (count, item version, items) so that
    no vector is lost: a repeated rate frees the vector read for it, and a failure part way frees
    the one being read. Found by argument-dependent lookup ahead of boost's general map loader. */
template <class Archive> void load(Archive& ar, std::map<uint32_t, Vector<float>>& map, const unsigned int)
{
    for (auto& entry : map)
        releaseVector(entry.second);
    map.clear();
    boost::serialization::collection_size_type count;
    ar >> boost::serialization::make_nvp("count", count);
    boost::serialization::item_version_type itemVersion(0);
    if (boost::archive::library_version_type(3) < ar.get_library_version())
        ar >> boost::serialization::make_nvp("item_version", itemVersion);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    {
        std::pair<const uint32_t, Vector<float>> item{};
        try
        {
            ar >> boost::serialization::make_nvp("item", item);
        }
        catch (...)
        {
            releaseVector(item.second);
            throw;
        }
        if (!map.emplace(item.first, item.second).second)
            releaseVector(item.second);
    }
}
} // namespace ovrintoolbox

namespace boost::serialization
{
template <class Archive>
void save(Archive& ar, const ovrintoolbox::SingleChannelServerComputationOutputData& d, const unsigned int)
{
    ar << make_nvp("timeCorrFilterMap", d.timeCorrFilterMap);
}

template <class Archive>
void load(Archive& ar, ovrintoolbox::SingleChannelServerComputationOutputData& d, const unsigned int)
{
    d.clear();
    // The map holds the vectors by value: a failure part way frees what was read so far.
    try
    {
        ar >> make_nvp("timeCorrFilterMap", d.timeCorrFilterMap);
    }
    catch (...)
    {
        d.clear();
        throw;
    }
}

template <class Archive>
void serialize(Archive& ar, ovrintoolbox::SingleChannelServerComputationOutputData& d,
               const unsigned int version)
{
    split_free(ar, d, version);
}
} // namespace boost::serialization

BOOST_CLASS_VERSION(ovrintoolbox::cplxZeroPolarForm, 0)
BOOST_CLASS_VERSION(ovrintoolbox::SingleChannelServerComputationInputData, 0)
BOOST_CLASS_VERSION(ovrintoolbox::SingleChannelServerComputationOutputData, 0)
