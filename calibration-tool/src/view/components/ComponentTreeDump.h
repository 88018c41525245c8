#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    The component tree as JSON, for GUI tests (JUCE draws its own text, so an X client cannot read
    it): for every component its class, name, text (buttons, labels), accessible description (an alert's
    message), screen bounds, visible, enabled and tooltip, with its children; a combo box adds its items and
   selected id, an item of an open menu its text. Message thread.
*/
juce::var describeComponentTree(juce::Component& root);

/**
    Writes the tree of every desktop window on request: while it exists it watches folder for a file
    "request" and answers each with "tree.json" (written to a temporary file and renamed), then
    deletes the request. Each window also carries its peer's unique id ("peerId"), which no later
    window gets. Message thread.
*/
class ComponentTreeDumper : private juce::Timer
{
public:
    explicit ComponentTreeDumper(const juce::File& folder);
    ~ComponentTreeDumper() override;

    /** The dumper named by the environment variable VELUMO_UI_DUMP_DIR; null when it is not set. */
    static std::unique_ptr<ComponentTreeDumper> fromEnvironment();

    /** Paints what is pending in every window, then writes tree.json. */
    void dump();

private:
    void timerCallback() override;
    const juce::File folder;
};
