#include "view/components/ComponentTreeDump.h"

#include <cxxabi.h>

namespace
{
juce::String classNameOf(const juce::Component& component)
{
    const char* mangled = typeid(component).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled != nullptr ? juce::String(demangled.get()) : juce::String(mangled);
}

juce::String textOf(const juce::Component& component)
{
    if (auto* button = dynamic_cast<const juce::Button*>(&component))
        return button->getButtonText();
    if (auto* label = dynamic_cast<const juce::Label*>(&component))
        return label->getText();
    if (auto* combo = dynamic_cast<const juce::ComboBox*>(&component))
        return combo->getText();
    if (auto* editor = dynamic_cast<const juce::TextEditor*>(&component))
        return editor->getText();
    if (auto* window = dynamic_cast<const juce::TopLevelWindow*>(&component))
        return window->getName();
    return {};
}

/** The items of a combo box's list (the menu a click opens), in list order. */
juce::var itemsOf(const juce::ComboBox& combo)
{
    juce::Array<juce::var> items;
    for (int i = 0; i < combo.getNumItems(); ++i)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty("id", combo.getItemId(i));
        item->setProperty("text", combo.getItemText(i));
        item->setProperty("enabled", combo.isItemEnabled(combo.getItemId(i)));
        items.add(juce::var(item));
    }
    return items;
}

/** The text an item of an open menu shows: the menu draws it and only publishes it as the item's
    accessible title. */
juce::String menuItemTextOf(juce::Component& component, const juce::String& className)
{
    if (!className.startsWith("juce::PopupMenu::"))
        return {};
    auto* handler = component.getAccessibilityHandler();
    return handler != nullptr ? handler->getTitle() : juce::String();
}
} // namespace

juce::var describeComponentTree(juce::Component& root)
{
    auto* node = new juce::DynamicObject();
    const auto className = classNameOf(root);
    node->setProperty("class", className);
    node->setProperty("name", root.getName());
    auto text = textOf(root);
    if (text.isEmpty())
        text = menuItemTextOf(root, className);
    node->setProperty("text", text);
    // The accessible description: an alert window's message, which it only draws.
    node->setProperty("description", root.getDescription());
    const auto bounds = root.getScreenBounds();
    node->setProperty("x", bounds.getX());
    node->setProperty("y", bounds.getY());
    node->setProperty("width", bounds.getWidth());
    node->setProperty("height", bounds.getHeight());
    node->setProperty("visible", root.isVisible());
    node->setProperty("showing", root.isShowing());
    node->setProperty("enabled", root.isEnabled());
    // Any tooltip client: a listening-position marker says its state only in its tooltip.
    if (auto* client = dynamic_cast<juce::TooltipClient*>(&root))
        node->setProperty("tooltip", client->getTooltip());
    else
        node->setProperty("tooltip", juce::String());
    if (auto* toggle = dynamic_cast<juce::Button*>(&root))
        node->setProperty("toggled", toggle->getToggleState());
    if (auto* slider = dynamic_cast<juce::Slider*>(&root))
        node->setProperty("value", slider->getValue());
    if (auto* combo = dynamic_cast<juce::ComboBox*>(&root))
    {
        node->setProperty("items", itemsOf(*combo));
        node->setProperty("selectedId", combo->getSelectedId());
    }

    // Components publish state that is only drawn (the step panel's steps) as properties.
    auto* properties = new juce::DynamicObject();
    for (const auto& property : root.getProperties())
        properties->setProperty(property.name, property.value);
    node->setProperty("properties", juce::var(properties));

    juce::Array<juce::var> children;
    for (auto* child : root.getChildren())
        children.add(describeComponentTree(*child));
    node->setProperty("children", children);
    return juce::var(node);
}

ComponentTreeDumper::ComponentTreeDumper(const juce::File& watchedFolder) : folder(watchedFolder)
{
    folder.createDirectory();
    startTimer(50);
}

ComponentTreeDumper::~ComponentTreeDumper()
{
    stopTimer();
}

std::unique_ptr<ComponentTreeDumper> ComponentTreeDumper::fromEnvironment()
{
    const auto path = juce::SystemStats::getEnvironmentVariable("VELUMO_UI_DUMP_DIR", {});
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return nullptr;
    return std::make_unique<ComponentTreeDumper>(juce::File(path));
}

void ComponentTreeDumper::dump()
{
    juce::Array<juce::var> windows;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent(i))
        {
            // What the tree says is on the screen too once the answer is there (a screenshot taken
            // after it shows the same state).
            auto* peer = window->getPeer();
            if (peer != nullptr)
                peer->performAnyPendingRepaintsNow();
            auto tree = describeComponentTree(*window);
            // A window's own number, never given to another: a box that follows one of the same text
            // is told apart from it.
            if (peer != nullptr)
                tree.getDynamicObject()->setProperty("peerId", static_cast<juce::int64>(peer->getUniqueID()));
            windows.add(tree);
        }

    const auto target = folder.getChildFile("tree.json");
    juce::TemporaryFile temporary(target);
    if (temporary.getFile().replaceWithText(juce::JSON::toString(windows, false)))
        temporary.overwriteTargetFileWithTemporary();
}

void ComponentTreeDumper::timerCallback()
{
    const auto request = folder.getChildFile("request");
    if (!request.existsAsFile())
        return;
    request.deleteFile();
    dump();
}
