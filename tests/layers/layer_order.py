#!/usr/bin/env python3
"""Fails on an include that reaches up the layers.

The top-level folders may include only the folders listed for them; inside
gui/ a group may include its own headers and those of the groups below it
(the order at the top of gui/CMakeLists.txt). Usage:
    layer_order.py SOURCE_ROOT      check the tree
    layer_order.py --self-test      check that planted upward includes fail
"""
import os
import re
import sys
import tempfile

# What each top-level folder may include, besides itself.
ALLOWED = {
    'platform': set(),
    'fslib': {'engine'},
    'engine': {'fslib', 'platform'},
    'skbackend': {'engine', 'fslib', 'platform'},
    'VXCommon': {'engine', 'fslib', 'platform'},
    'tools': {'VXCommon', 'engine', 'fslib', 'platform'},
    'previewer': {'VXCommon', 'engine', 'fslib', 'platform'},
    'helpviewer': {'VXCommon', 'engine', 'fslib', 'platform'},
    'airportmenu': {'VXCommon', 'engine', 'fslib', 'platform'},
    'gui': {'VXCommon', 'engine', 'fslib', 'platform'},
    'dmprobe': {'gui', 'engine', 'fslib', 'platform'},
}
# gui/ groups, lowest first.
GUI_GROUPS = ['core', 'drives', 'settings', 'results', 'shell']

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = ('.h', '.hpp', '.cpp', '.c')


def faults(root):
    found = []
    for top, allowed in ALLOWED.items():
        base = os.path.join(root, top)
        for dirpath, _, files in os.walk(base):
            for name in files:
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    parts = target.split('/')
                    if len(parts) < 2 or parts[0] not in ALLOWED:
                        continue  # a file beside it, a generated or system header
                    if parts[0] != top and parts[0] not in allowed:
                        found.append(f'{rel}: includes "{target}" ({top} may not include {parts[0]})')
                        continue
                    if top == 'gui' and parts[0] == 'gui':
                        mine = rel.split(os.sep)[1]
                        theirs = parts[1]
                        if mine not in GUI_GROUPS or theirs not in GUI_GROUPS:
                            found.append(f'{rel}: "{target}" is outside the gui groups')
                        elif GUI_GROUPS.index(theirs) > GUI_GROUPS.index(mine):
                            found.append(f'{rel}: includes "{target}" (gui/{mine} is below gui/{theirs})')
    return found


def self_test():
    cases = [
        ('gui/core/backend/a.h', 'gui/shell/app/b.h', True),
        ('gui/settings/prefs/a.cpp', 'gui/results/tree/b.h', True),
        ('gui/results/browser/a.cpp', 'gui/settings/workspace/b.h', False),
        ('gui/drives/media/a.cpp', 'gui/drives/sources/b.h', False),
        ('VXCommon/foundation/a.cpp', 'gui/core/extensions/b.h', True),
        ('platform/link/a.cpp', 'engine/foundation/globals/b.h', True),
        ('engine/control/a.cpp', 'platform/identity/b.h', False),
        ('previewer/app/a.cpp', 'gui/core/extensions/b.h', True),
        ('gui/widgets/a.cpp', 'gui/core/b.h', True),
    ]
    ok = True
    for src, target, fails in cases:
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, src)
            os.makedirs(os.path.dirname(path))
            with open(path, 'w') as f:
                f.write(f'#include "{target}"\n#include <vector>\n')
            got = bool(faults(root))
            if got != fails:
                print(f'self-test: {src} -> {target}: expected {"a fault" if fails else "none"}')
                ok = False
    return ok


def main():
    if sys.argv[1:] == ['--self-test']:
        return 0 if self_test() else 1
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = faults(sys.argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
