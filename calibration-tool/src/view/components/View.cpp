/*
 * Turns clicks on a view's canvas into its activated signal through a single connection, so
 * attaching another canvas first drops the old one.
 */
#include "view/components/View.h"

View::View()
{
    if (auto* canvas = getOwnCanvas())
        attachCanvas(canvas);
}

View::~View()
{
    canvasConnection.disconnect();
    activated.disconnect_all_slots();
    changed.disconnect_all_slots();
    icon = {};
}

void View::attachCanvas(SnapshotCanvas* canvas)
{
    canvasConnection.disconnect();
    setOwnCanvas(canvas);
    if (canvas != nullptr)
        canvasConnection = canvas->clicked.connect([this] { activated(this); });
}
