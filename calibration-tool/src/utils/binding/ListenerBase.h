#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

namespace utility
{
/**
    Holds, for one kind of widget, the function bound to each widget (by address) and receives that
    widget kind's JUCE events. Derived handlers implement the event operation and the binding rules.
    Destroying the handler does not detach it from the widgets: owners destroy their widgets first or
    remove the bindings. Message thread only.
*/
template <typename Widget> class ListenerBase : public Widget::Listener
{
public:
    ~ListenerBase() override = default;

protected:
    /** Calls the function bound to widget; an unbound widget or an empty function is ignored. */
    void invokeBinding(Widget* widget) const
    {
        const auto found = bindings.find(widget);
        if (found != bindings.end() && found->second)
            found->second();
    }

    std::map<Widget*, std::function<void()>> bindings;
};

/** The button and combo-box binding rule: one function per widget, and a widget is enabled exactly
    when its function is not empty. */
template <typename Widget> class EnablingListenerHandler : public ListenerBase<Widget>
{
public:
    /** Binds function to widget, replacing an earlier binding, and enables the widget exactly when
        the function is not empty. */
    void add(Widget* widget, std::function<void()> function)
    {
        remove(widget);
        widget->addListener(this);
        widget->setEnabled(static_cast<bool>(function));
        this->bindings[widget] = std::move(function);
    }

    /** Drops the widget's binding and listener registration; its enabled state stays. */
    void remove(Widget* widget)
    {
        if (this->bindings.erase(widget) > 0)
            widget->removeListener(this);
    }
};

} // namespace utility
