#!/usr/bin/env python3
"""Packs a folder into the support package: file entries only, deflated, in path order without
regard to letter case, with fixed times so that the same files give the same bytes."""
import os
import sys
import zipfile


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: make_package.py FOLDER OUTPUT.zip", file=sys.stderr)
        return 2
    folder, output = sys.argv[1], sys.argv[2]
    files = []
    for root, _dirs, names in os.walk(folder):
        for name in names:
            full = os.path.join(root, name)
            files.append((os.path.relpath(full, folder).replace(os.sep, "/"), full))
    files.sort(key=lambda item: item[0].lower())
    tmp = output + ".part"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, full in files:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            mode = 0o755 if os.access(full, os.X_OK) else 0o644
            info.external_attr = (0o100000 | mode) << 16
            with open(full, "rb") as source:
                archive.writestr(info, source.read())
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
