/*
 * Dispatches key presses to bound functions and suppresses keyboard repeats. A press records its
 * key code in a set of held keys, and key-state changes remove the codes that are no longer down.
 */
#include "utils/binding/KeyPressHandler.h"

namespace utility
{
KeyPressHandler::KeyPressHandler(KeyStateQuery keyState) : isKeyDown(std::move(keyState))
{
    if (!isKeyDown)
        isKeyDown = [](int keyCode)
        {
            return juce::KeyPress::isKeyCurrentlyDown(keyCode);
        };
}

void KeyPressHandler::add(int keyCode, Function function, bool oncePerPress)
{
    bindings[keyCode] = Binding{std::move(function), oncePerPress};
}

bool KeyPressHandler::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto found = bindings.find(key.getKeyCode());
    if (found == bindings.end() || !found->second.function)
        return false;

    // The insert fails when the code is already held, so a repeat is consumed without calling the
    // function.
    if (found->second.oncePerPress && !heldKeys.insert(key.getKeyCode()).second)
        return true; // a repeat of a key that already fired
    return found->second.function(key);
}

bool KeyPressHandler::keyStateChanged(bool keyWentDown, juce::Component*)
{
    if (keyWentDown)
        return false;
    // The callback does not say which key was released, so each held code is queried.
    for (auto it = heldKeys.begin(); it != heldKeys.end();)
        it = isStillDown(*it) ? std::next(it) : heldKeys.erase(it);
    return false;
}

bool KeyPressHandler::isStillDown(int keyCode) const
{
    // A letter may be recorded as 'a' or 'A' depending on shift, so either case counts as down.
    if (keyCode < 128 && juce::CharacterFunctions::isLetter(static_cast<juce::juce_wchar>(keyCode)))
    {
        const auto c = static_cast<juce::juce_wchar>(keyCode);
        return isKeyDown(static_cast<int>(juce::CharacterFunctions::toUpperCase(c))) ||
               isKeyDown(static_cast<int>(juce::CharacterFunctions::toLowerCase(c)));
    }
    return isKeyDown(keyCode);
}
} // namespace utility
