#pragma once

namespace velumo_io
{

/** Progress listener of filter-set downloads and discards. Implemented by the host; the device calls
    it while the operation runs and never after the operation has returned. The order of the
    virtual operations is part of the interface. */
class IProgressCallback
{
public:
    virtual ~IProgressCallback() = default;

    /** A status text of `length` bytes of UTF-8 (negative: zero-terminated). A text that begins with
        "#" is a complete status line (the leading "#" characters are dropped); any other text is a
        detail shown after the host's own title. Returns false once the user has cancelled. */
    virtual bool message(const char* text, int length) = 0;

    /** The fraction done, 0.0 to 1.0. Returns false once the user has cancelled. */
    virtual bool progress(float fraction) = 0;
};

} // namespace velumo_io
