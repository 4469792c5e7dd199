#!/usr/bin/env python3
"""Every "Menu > Item" the README names is an item of the application's menu
table (gui/shell/app/menu_table.cpp), so the steps it gives can be followed.
Usage: readme_menus.py SOURCE_ROOT"""
import os
import re
import sys


def menu_items(table_source):
    text = open(table_source, encoding='utf-8').read()
    items = set()
    for menu, title in re.findall(r'\{\s*"([^"]+)",\s*"([^"]*)",', text):
        if title:
            items.add((menu, title.replace('\\u2026', '\u2026')))
    return items


def readme_references(readme):
    text = open(readme, encoding='utf-8').read().replace('\n', ' ')
    text = re.sub(r'\s+', ' ', text)
    # "File > Add File as Scan Target…": the item runs to its ellipsis, or to
    # the last capitalised word before a lower-case one or punctuation.
    refs = []
    for m in re.finditer(r'\b([A-Z][a-z]+) > ((?:[A-Z0-9][\w-]*)(?: (?:[A-Z0-9][\w-]*|as|for|or|of|to|and|a))*(?:\u2026)?)', text):
        item = m.group(2)
        # lower-case joining words at the end belong to the sentence
        item = re.sub(r'( (?:as|for|or|of|to|and|a))+$', '', item)
        refs.append((m.group(1), item))
    return refs


def main():
    root = sys.argv[1]
    items = menu_items(os.path.join(root, 'gui/shell/app/menu_table.cpp'))
    refs = readme_references(os.path.join(root, 'README.md'))
    if not refs:
        print('README.md names no menu item')
        return 1
    bad = [r for r in refs if r not in items]
    for menu, item in bad:
        print(f'README.md names "{menu} > {item}", which the menu table does not hold')
    for menu, item in refs:
        if (menu, item) in items:
            print(f'ok {menu} > {item}')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
