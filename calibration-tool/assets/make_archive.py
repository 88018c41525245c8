#!/usr/bin/env python3
"""Builds the application's asset archive: a ZIP whose entries are named "assets/<folder>/<file>".

    make_archive.py <output.zip> <assets folder> <font files...>

The fonts go to "assets/fonts/"; html/, img/, languages/ and miccalfiles/ are taken from the assets
folder. The archive is reproducible: entries in sorted order, fixed times and permissions, no folder
entries. PNG images are stored (they are compressed already), everything else is deflated.
"""
import os
import sys
import zipfile

FOLDERS = ("html", "img", "languages", "miccalfiles")
FIXED_TIME = (2020, 1, 1, 0, 0, 0)


def collect(assets_dir, fonts):
    entries = {}
    for font in fonts:
        entries["assets/fonts/" + os.path.basename(font)] = font
    for folder in FOLDERS:
        root = os.path.join(assets_dir, folder)
        for dirpath, _, filenames in os.walk(root):
            for name in filenames:
                path = os.path.join(dirpath, name)
                entries["assets/" + os.path.relpath(path, assets_dir).replace(os.sep, "/")] = path
    return entries


def main():
    output, assets_dir, fonts = sys.argv[1], sys.argv[2], sys.argv[3:]
    entries = collect(assets_dir, fonts)
    temporary = output + ".tmp"
    with zipfile.ZipFile(temporary, "w") as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.create_system = 3
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_STORED if name.endswith(".png") else zipfile.ZIP_DEFLATED
            with open(entries[name], "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
