// JUCE installs a tolerant X error handler only in a standalone application; in a test program
// Xlib's default handler would end the process on the first error of a server without a window
// manager (JUCE sets properties whose atoms only a window manager creates). The application's own
// behaviour is restored here for every test of this program.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

class XErrorTolerance : public testing::Environment
{
public:
    void SetUp() override { XSetErrorHandler(ignoreXError); }
};

[[maybe_unused]] const auto* environment = testing::AddGlobalTestEnvironment(new XErrorTolerance());
} // namespace
