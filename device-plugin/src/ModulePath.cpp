/*
 * Asks the dynamic loader which loaded image contains this function's own address.
 */
#include "ModulePath.h"

#include <dlfcn.h>

namespace ovrinio
{

juce::File ownModuleFile()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ownModuleFile), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0')
        return {};
    // A relative name is resolved against the current directory; an absolute one is taken as it
    // is.
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(info.dli_fname));
}

} // namespace ovrinio
