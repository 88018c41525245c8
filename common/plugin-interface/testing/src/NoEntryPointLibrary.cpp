// A shared library that is no plug-in: it exports neither GetVersionedPluginObject nor the other
// entry points, for tests of the host's refusal.

extern "C" __attribute__((visibility("default"))) int VelumoNotAPlugin()
{
    return 0;
}
