/*
 * Fills both factory slots by position: first generation, then second.
 */
#include "DeviceFactories.h"

namespace ovrinio
{

DeviceFactories DeviceFactories::standard()
{
    return {&v1::createDevice, &v2::createDevice};
}

} // namespace ovrinio
