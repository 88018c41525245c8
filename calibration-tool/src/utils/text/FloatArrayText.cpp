/*
 * Writes float arrays as text through streams fixed to the classic locale, either into one
 * bracketed string or into a file.
 */
#include "utils/text/FloatArrayText.h"

#include "utils/folders/AppFolders.h"

#include <locale>
#include <sstream>

namespace
{
std::ostringstream classicStream(int precision)
{
    std::ostringstream out;
    // Keeps the decimal point a '.' and the digits ungrouped whatever global locale the program
    // has set.
    out.imbue(std::locale::classic());
    out.precision(precision);
    return out;
}
} // namespace

juce::String formatFloatArray(const float* values, std::size_t count)
{
    if (count == 0 || values == nullptr)
        return {};

    // Nine significant digits are enough to read back the same float.
    auto out = classicStream(9);
    out << '[';
    for (std::size_t i = 0; i < count; ++i)
        out << (i == 0 ? "" : " ") << values[i];
    out << ']';
    return out.str();
}

void dumpFloatsToTextFile(const juce::String& name, const float* values, std::size_t count)
{
    const auto folder = getAppFolder(AppFolder::wav);
    folder.createDirectory();

    const auto file = folder.getChildFile(name).withFileExtension("txt");
    // FileOutputStream appends to a file that exists, so the older one is deleted first.
    if (file.existsAsFile())
        file.deleteFile();

    juce::FileOutputStream stream(file, 32768);
    if (!stream.openedOk())
        return;

    for (std::size_t i = 0; i < count; ++i)
    {
        auto line = classicStream(6);
        line << static_cast<double>(values[i]) << "\r\n";
        stream << juce::String(line.str());
    }
}
