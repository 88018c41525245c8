#pragma once

// A host thread that lists a device's filter sets over and over, reading every set it is handed,
// for the tests of listing while other threads change the lists.
#include <velumo_io/Device.h>
#include <velumo_io/Filter.h>
#include <velumo_io/FilterSet.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

/** Lists the sets of slots 0 and 1 on a thread of its own until stopped or destroyed, reading each set's
    name and its filters' names and channels, as a host's list view does. */
class FilterSetListing
{
public:
    explicit FilterSetListing(const velumo_io::Device& device)
        : host([this, &device] { listUntilDone(device); })
    {
    }

    ~FilterSetListing() { stop(); }

    /** Ends the listing and waits for the thread. */
    void stop()
    {
        done = true;
        if (host.joinable())
            host.join();
    }

    FilterSetListing(const FilterSetListing&) = delete;
    FilterSetListing& operator=(const FilterSetListing&) = delete;

    /** Complete passes over both slots so far. */
    int listings() const { return passes; }

    /** The bytes of text read so far (kept, so that the reads are not optimised away). */
    std::size_t textBytes() const { return bytesRead; }

private:
    void listUntilDone(const velumo_io::Device& device)
    {
        while (!done)
        {
            velumo_io::FilterSet* set = nullptr;
            for (unsigned slot = 0; slot < 2; ++slot)
                for (unsigned index = 0; device.enumFilterSets(slot, index, &set); ++index)
                {
                    std::size_t bytes = std::strlen(set->name());
                    velumo_io::Filter* filter = nullptr;
                    for (unsigned f = 0; set->enumFilters(f, &filter); ++f)
                        bytes += std::strlen(filter->name()) + std::size_t(filter->getChannelIndex());
                    bytesRead += bytes;
                }
            ++passes;
        }
    }

    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::atomic<std::size_t> bytesRead{0};
    std::thread host;
};
