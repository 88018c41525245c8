"""The filter-design page's channel strips before the save and after a load: the same strips with the
same header buttons, and their pictures alike (every pixel's colour within a small tolerance on all
but a few pixels). The charts' curves are computed in the background, so a picture is taken once it
has stopped changing, and after the load the walk waits for the strips to look as before."""

import os

from e2ekit.walk import StepFailed

# A pixel counts as changed when a colour channel moved by more than this; at most this share of a
# strip's pixels may change (antialiasing of curves drawn again).
PIXEL_TOLERANCE = 24
CHANGED_SHARE = 0.01


def _strips(tree):
    return sorted((n for n in tree.find_all(cls="Channel") if n.bounds[2] > 0 and n.bounds[3] > 0),
                  key=lambda n: (n.bounds[1], n.bounds[0]))


def _layout(tree):
    """The strips' names and places and the header buttons' names and places."""
    return ([(s.name, s.bounds) for s in _strips(tree)],
            sorted((n.name, n.bounds) for n in tree.find_all(cls="ChannelButton")))


def _pictures(walk, layout, label):
    from PIL import Image

    shot = walk.art.screenshot(label)
    path = os.path.join(walk.art.folder, shot)
    picture = Image.open(path).convert("RGB")
    return [picture.crop((x, y, x + w, y + h)) for _, (x, y, w, h) in layout[0]], shot


def _changed_share(old, new):
    from PIL import ImageChops

    difference = ImageChops.difference(old, new).getdata()
    return sum(1 for pixel in difference if max(pixel) > PIXEL_TOLERANCE) / float(len(difference))


def remember_strips(walk):
    """The step after the design: keeps the strips' layout and pictures, once the pictures stopped
    changing, for the comparison after the load."""
    layout = walk.wait_ui("the channel strips", lambda t: _strips(t) and _layout(t))
    last = [None]

    def settled():
        pictures, shot = _pictures(walk, layout, "strips")
        previous, last[0] = last[0], (pictures, shot)
        walk.art.current.images.remove(shot)  # one entry for the picture, written again each time
        return previous is not None and all(a.tobytes() == b.tobytes() for a, b in zip(previous[0], pictures))

    walk.wait_for("the strips' curves to settle", settled)
    walk.art.current.images.append(last[0][1])
    walk.strips_before = {"layout": layout, "pictures": last[0][0]}
    walk.art.note("strips %s; header buttons %s" % (", ".join(s[0] for s in layout[0]),
                                                    ", ".join(h[0] for h in layout[1])))
    return "no-screenshot"


def open_filter_design(walk):
    """Clicks the "Filter Design" row of the step panel."""
    panel = walk.tree().find(cls="ProgressWindow")
    names = [entry.split("|")[0] for entry in panel.props.get("steps", "").split(";")] if panel else []
    if "Filter Design" not in names:
        raise StepFailed("the step panel lists no Filter Design step")
    x, y, _, _ = panel.bounds
    # The panel's rows are 40 pixels high from 50 pixels below its top.
    walk.x.click(x + 100, y + 50 + 40 * names.index("Filter Design") + 20)
    walk.wait_ui("the filter-design page", lambda t: t.find(text="Optimize", where=lambda n: "Button" in n.cls))


def compare_strips(walk):
    """After the load: opens the filter-design page and waits for its strips to look as before the save."""
    before = getattr(walk, "strips_before", None)
    if before is None:
        return
    open_filter_design(walk)
    layout = walk.wait_ui("the channel strips", lambda t: _strips(t) and _layout(t))
    if layout[1] != before["layout"][1]:
        raise StepFailed("the channel header buttons after the load %s differ from those before the save %s"
                         % (layout[1], before["layout"][1]))
    if layout[0] != before["layout"][0]:
        raise StepFailed("the strips after the load %s differ from those before the save %s"
                         % (layout[0], before["layout"][0]))
    shares = [1.0]

    def alike():
        pictures, shot = _pictures(walk, layout, "strips")
        walk.art.current.images.remove(shot)  # one entry for the picture, written again each time
        shares[:] = [_changed_share(a, b) for a, b in zip(before["pictures"], pictures)]
        return max(shares) <= CHANGED_SHARE

    try:
        walk.wait_for("the strips to look as before the save", alike, limit=30)
    except StepFailed:
        step = walk.art.current
        step.images.append("%02d-%s-strips.png" % (step.number, step.key))
        for number, picture in enumerate(before["pictures"]):
            name = "%02d-%s-strip%d-before.png" % (step.number, step.key, number + 1)
            picture.save(os.path.join(walk.art.folder, name))
            step.images.append(name)
        raise StepFailed("the strips look different after the load: %s of their pixels changed (at most %.0f %%)"
                         % (", ".join("%.1f %%" % (100 * s) for s in shares), 100 * CHANGED_SHARE))
    walk.art.current.images.append("%02d-%s-strips.png" % (walk.art.current.number, walk.art.current.key))
    walk.art.note("strips as before the save: %s of the pixels changed"
                  % ", ".join("%.2f %%" % (100 * s) for s in shares))
