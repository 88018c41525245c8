/*
 * Writes data blocks to disk so that a reader of the final name sees either the old file or the
 * complete new one. writeFilterData only picks the name and leaves the work to
 * writeFileAtomically.
 */
#include "FilterDataDump.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace velumo::tcpsim
{

std::string filterDataFileName(std::uint32_t slot, std::uint32_t sampleRate)
{
    return "slot" + std::to_string(slot) + "-" + std::to_string(sampleRate) + ".bin";
}

bool writeFilterData(const std::string& folder, std::uint32_t slot, std::uint32_t sampleRate,
                     const Bytes& data)
{
    return writeFileAtomically(folder, filterDataFileName(slot, sampleRate), data);
}

bool writeFileAtomically(const std::string& folder, const std::string& name, const Bytes& data)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // The result is not checked here: if the folder is missing, opening the temporary file fails
    // and is reported below.
    fs::create_directories(folder, error);
    const auto target = fs::path(folder) / name;
    const auto temporary = fs::path(target).concat(".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        // Pushes out buffered bytes, so that a full disk shows in the check below and not after
        // the rename.
        out.flush();
        if (!out)
        {
            std::cerr << "could not write " << temporary << "\n";
            fs::remove(temporary, error);
            return false;
        }
    }
    fs::rename(temporary, target, error);
    if (error)
    {
        // Printed before the clean-up, which overwrites error.
        std::cerr << "could not write " << target << ": " << error.message() << "\n";
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace velumo::tcpsim
