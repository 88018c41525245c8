#pragma once

#include <cstddef>

/** The asset archive (a ZIP) linked into the executable's read-only data. */
extern "C" const unsigned char velumo_asset_archive_begin[];
extern "C" const unsigned char velumo_asset_archive_end[];

namespace assets
{
inline const void* embeddedArchiveData()
{
    return velumo_asset_archive_begin;
}

inline std::size_t embeddedArchiveSize()
{
    return static_cast<std::size_t>(velumo_asset_archive_end - velumo_asset_archive_begin);
}
} // namespace assets
