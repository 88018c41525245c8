#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace grpc
{
class Status;
}

namespace ovi::client
{

/** The one exception of the endpoint call layer: a call that did not end with status OK.
    what() is the status's error message; code() its gRPC status code (never 0). */
class grpc_exception : public std::runtime_error
{
public:
    grpc_exception(const std::string& message, std::int32_t code);

    std::int32_t code() const noexcept { return code_; }

private:
    std::int32_t code_;
};

} // namespace ovi::client
