#include "utils/text/ResultNames.h"

#include <velumo_io/Result.h>

juce::String resultName(std::int32_t code)
{
    return juce::String::fromUTF8(velumo_io::resultText(code));
}
