/*
 * Switches between views, with the one left behind represented in the other by its canvas. A
 * view's activated signal leads through toggle to switchTo, which hands over the canvas and
 * updates currentIndex. Views are kept as raw pointers and not deleted here.
 */
#include "view/components/ToggleView.h"

ToggleView::ToggleView() = default;

ToggleView::~ToggleView() = default;

View* ToggleView::getView(int index) const
{
    return juce::isPositiveAndBelow(index, (int)views.size()) ? views[(size_t)index] : nullptr;
}

void ToggleView::addView(View* view, bool animate)
{
    jassert(view != nullptr);
    views.push_back(view);
    connections.emplace_back(view->activated.connect([this](View* v) { onToggleRequested(v); }));
    connections.emplace_back(view->changed.connect([this](View* v) { onViewNotification(v); }));

    if (views.size() >= 2)
    {
        addViewComponent(view->getComponent());
        // Treating the new view as current makes switchTo(0) show the first view, with the new
        // one's canvas as its partner.
        currentIndex = 1;
        switchTo(0, animate);
    }
}

int ToggleView::switchTo(int index, bool animate)
{
    auto* current = getView(currentIndex);
    auto* target = getView(index);
    if (current == nullptr || target == nullptr)
        return currentIndex;

    auto* currentComponent = current->getComponent();
    auto* targetComponent = target->getComponent();
    int width = currentComponent != nullptr ? currentComponent->getWidth() : 0;
    int height = currentComponent != nullptr ? currentComponent->getHeight() : 0;
    // Each dimension falls back separately to the target's own when the current component has
    // none.
    if (width == 0 && targetComponent != nullptr)
        width = targetComponent->getWidth();
    if (height == 0 && targetComponent != nullptr)
        height = targetComponent->getHeight();

    current->switchView(targetComponent, 0, 0, animate);
    // Follows switchView, so the canvas gets the snapshot as that call left it; with no canvas,
    // null is passed on.
    target->setPartnerCanvas(current->updateCanvas());
    target->showView(width, height, animate);
    currentIndex = index;
    return index;
}

void ToggleView::toggle()
{
    // With a single view the target is 0, so nothing happens if it is already current.
    const int target = (currentIndex == 0 && views.size() >= 2) ? 1 : 0;
    if (target != currentIndex)
        switchTo(target, true);
}

void ToggleView::onToggleRequested(View*)
{
    toggle();
}

void ToggleView::onViewNotification(View*) {}
