#include "utils/testsupport/UnwritableFolder.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{
namespace
{
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

void setMode(const juce::File& file, mode_t mode)
{
    ::chmod(file.getFullPathName().toRawUTF8(), mode);
}
} // namespace

UnwritableFolder::UnwritableFolder(const juce::File& unwritable) : folder(unwritable)
{
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false))
        setMode(file, 0666);
    setMode(folder, 0555);
    if (::geteuid() != 0)
    {
        binds = true;
        return;
    }
    // The C library gives the new effective ids to every thread of the process; root's ids stay the
    // real and saved ones, so that they can be taken back.
    if (::setegid(nogroup) != 0)
        return;
    if (::seteuid(nobody) != 0)
    {
        ::setegid(0);
        return;
    }
    actsAsNobody = binds = true;
    // A change of ids makes the process's own /proc files root's; the sanitizers read them.
    ::prctl(PR_SET_DUMPABLE, 1);
}

UnwritableFolder::~UnwritableFolder()
{
    if (actsAsNobody)
    {
        [[maybe_unused]] const int user = ::seteuid(0);
        [[maybe_unused]] const int group = ::setegid(0);
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    setMode(folder, 0755);
}
} // namespace testsupport
