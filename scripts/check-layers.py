#!/usr/bin/env python3
"""Checks that includes reach one way only, along src/layers.txt.

  check-layers.py ROOT QT_INCLUDE_DIR     check the tree; exit 1 on a violation
  check-layers.py ROOT --readme           print the README's Layout list

Every #include of src, sim, bench and fuzz ("quoted", "../relative" and
<angle> alike) that leads to a file of the tree must lead to the file's own
layer or one below it; a Qt header must belong to a module its layer may use.
box-sim (sim/) includes only the device layer. Two parts (a header and its
source) that include each other, directly or around a circle, are a cycle.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.cc')
TOP = 1000  # bench and fuzz: above every layer


def read_layers(root):
    layers = []  # dicts: name, paths, modules, text, rank, peer_of
    rank = -1
    with open(os.path.join(root, 'src', 'layers.txt'), encoding='utf-8') as f:
        for line in f:
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            # "|cli | paths | ...": a leading bar makes a peer of the line before.
            peer = line.startswith('|')
            fields = (line[1:] if peer else line).rstrip('\n').split('|', 3)
            name, paths, modules, text = (f.strip() for f in fields + [''] * (4 - len(fields)))
            if not peer:
                rank += 1
            layers.append({'name': name, 'paths': paths.split(), 'modules': modules.split(),
                           'text': text, 'rank': rank,
                           'peer_of': layers[-1]['name'] if peer else None})
    return layers


def layer_of(path, layers):
    """The layer a tree path belongs to: the most specific path entry wins."""
    best, best_len = None, -1
    for layer in layers:
        for p in layer['paths']:
            if (p.endswith('/') and path.startswith(p)) or path == p:
                if len(p) > best_len:
                    best, best_len = layer, len(p)
    return best


def allowed_modules(layer, layers):
    """Qt modules a layer may use: its own and those of the layers below it
    (not those of a peer)."""
    mods = set()
    for other in layers:
        if other['rank'] < layer['rank'] or other is layer:
            mods.update(other['modules'])
    return mods


def qt_modules(qt_include):
    """Header name -> Qt module, from the Qt include folder (QtCore/QString...)."""
    table = {}
    for entry in sorted(os.listdir(qt_include)):
        folder = os.path.join(qt_include, entry)
        if not entry.startswith('Qt') or not os.path.isdir(folder):
            continue
        module = entry[2:]
        table[entry] = module  # <QtSql>
        for header in os.listdir(folder):
            table.setdefault(header, module)
            table[entry + '/' + header] = module
    return table


def tree_files(root):
    files = []
    for top in ('src', 'sim', 'bench', 'fuzz'):
        for folder, _dirs, names in os.walk(os.path.join(root, top)):
            for n in names:
                if n.endswith(SOURCE_ENDINGS):
                    files.append(os.path.relpath(os.path.join(folder, n), root).replace(os.sep, '/'))
    return sorted(files)


def resolve(root, including, name):
    """The tree file an include names, or None for a system or generated header."""
    here = os.path.dirname(including)
    for base in (here, 'src', '.', 'tests/support', 'sim', 'bench'):
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, '/')
        if not candidate.startswith('..') and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def part(path):
    """A header and its source are one part."""
    return os.path.splitext(path)[0]


def find_cycles(edges):
    """Strongly connected parts of more than one member (Tarjan)."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return out


def check(root, qt_include):
    layers = read_layers(root)
    modules = qt_modules(qt_include)
    by_name = {l['name']: l for l in layers}
    problems = []
    edges = {}
    for path in tree_files(root):
        top = path.split('/', 1)[0]
        if top == 'src':
            mine = layer_of(path, layers)
            if mine is None:
                problems.append(f'{path}: in no layer of src/layers.txt')
                continue
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            line = text.count('\n', 0, m.start()) + 1
            name = m.group(2).strip()
            where = f'{path}:{line}: {m.group(0).strip()}'
            target = resolve(root, path, name)
            if target is not None:
                if part(target) != part(path):
                    edges.setdefault(part(path), set()).add(part(target))
                problems.extend(_layer_problem(where, path, top, target, layers, by_name))
                continue
            module = modules.get(name)
            if module is not None and top in ('src', 'sim'):
                mine = layer_of(path, layers) if top == 'src' else by_name['device']
                allowed = allowed_modules(mine, layers) | ({'Core'} if top == 'sim' else set())
                if module not in allowed:
                    problems.append(f'{where}: Qt{module} is not for the {mine["name"] if top == "src" else "sim"} layer')
    for group in find_cycles(edges):
        problems.append('include cycle: ' + ' -> '.join(group) + ' -> ' + group[0])
    return problems


def _layer_problem(where, path, top, target, layers, by_name):
    ttop = target.split('/', 1)[0]
    if top in ('bench', 'fuzz'):
        return []
    if top == 'sim':
        if ttop == 'sim' or layer_of(target, layers) is by_name['device']:
            return []
        return [f'{where}: box-sim includes only the device layer and itself, not {target}']
    # src
    if ttop != 'src':
        return [f'{where}: src includes nothing outside src ({target})']
    mine, theirs = layer_of(path, layers), layer_of(target, layers)
    if theirs is None:
        return [f'{where}: {target} is in no layer']
    if theirs is mine:
        return []
    if theirs['rank'] > mine['rank']:
        return [f'{where}: {mine["name"]} must not include {theirs["name"]} (it is above)']
    if theirs['rank'] == mine['rank']:
        return [f'{where}: {mine["name"]} and {theirs["name"]} are peers and include nothing of each other']
    return []


def readme(root):
    lines = []
    for l in read_layers(root):
        paths = ', '.join(f'`{p}`' for p in l['paths'])
        mods = (' (Qt' + ', Qt'.join(l['modules']) + ')') if l['modules'] else ''
        peer = f', beside {l["peer_of"]}' if l['peer_of'] else ''
        lines.append(f'{len(lines) + 1}. **{l["name"]}**{peer}: {paths}{mods}: {l["text"]}')
    return '\n'.join(lines) + '\n'


def main(argv):
    if len(argv) == 3 and argv[2] == '--readme':
        sys.stdout.write(readme(argv[1]))
        return 0
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    problems = check(argv[1], argv[2])
    for p in problems:
        print(p)
    if problems:
        return 1
    print('layers ok')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
