#pragma once

namespace ovrinio::v2
{

/** The value to put into a scalar floating-point field of an endpoint message: -0.0 becomes +0.0.
    The endpoint wire leaves out a field that holds zero, but the protobuf runtime decides that by
    the bits, so a negative zero (an attenuation of 0 dB sent as gain -0.0) would reach the wire.
    Every other value, NaN included, is passed on unchanged. */
template <typename Float> constexpr Float wireValue(Float value) noexcept
{
    return value == Float(0) ? Float(0) : value;
}

} // namespace ovrinio::v2
