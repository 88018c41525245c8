#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <set>

namespace utility
{
/**
    Binds key codes to functions. A once-per-press binding fires once when its key goes down and not
    again on the keyboard's repeats until the key has been released. The owner attaches the handler to
    a component with addKeyListener. Message thread only.
*/
class KeyPressHandler : public juce::KeyListener
{
public:
    /** Returns true when the key press was consumed. */
    using Function = std::function<bool(const juce::KeyPress&)>;
    /** Whether a key code is held down; the default asks juce::KeyPress::isKeyCurrentlyDown. */
    using KeyStateQuery = std::function<bool(int keyCode)>;

    explicit KeyPressHandler(KeyStateQuery keyState = {});
    ~KeyPressHandler() override = default;

    /** Stores or replaces the binding of keyCode. */
    void add(int keyCode, Function function, bool oncePerPress);

    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    bool keyStateChanged(bool isKeyDown, juce::Component* originatingComponent) override;

    /** The component lost the keys: the keys held now are released where it does not see it (a box
        that came up between a key's press and its release takes the release), and their next
        press fires again. */
    void forgetHeldKeys() { heldKeys.clear(); }

private:
    struct Binding
    {
        Function function;
        bool oncePerPress = false;
    };

    bool isStillDown(int keyCode) const;

    KeyStateQuery isKeyDown;
    std::map<int, Binding> bindings;
    std::set<int> heldKeys;
};
} // namespace utility
