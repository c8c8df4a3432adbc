#!/usr/bin/env python3
"""Fails when an include of the programs' code goes against the layers.

Usage: check_layers.py [ROOT]   (ROOT: the source tree, by default the one this file is in)

The layers, from the bottom: platform/ (the DOS services and the console), then the programs
beside each other: the extractor (extractor/), the maker (maker/), the installer (installer/)
and the command interpreter (command/). Within the extractor report/ is at the bottom, then
archive/, then expand/ and select/ side by side, and driver/ on top. The maker shares the
format with the extractor (the library vyx_format) and nothing else of it.

A module is a header and its source (dir/name.h with dir/name.cpp); no two modules include
each other, directly or around a circle. Each finding names the include that breaks a rule,
as file:line, and the rule; the exit code is 1 when there is any, else 0.
"""

import os
import re
import sys

PROGRAM_DIRS = ("platform", "extractor", "maker", "installer", "command")
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

# The console and what runs children on a pseudo-terminal: the modules of the extractor below
# its driver reach none of it.
CONSOLE = {
    "platform/console.h",
    "platform/screen_device.h",
    "platform/terminal.h",
    "platform/child_program.h",
    "platform/child_screen.h",
    "platform/key_decoder.h",
    "platform/vt_parser.h",
}

# The headers of the format both programs share (vyx_format in extractor/CMakeLists.txt and
# vyx_platform_shared in platform/CMakeLists.txt).
SHARED_FORMAT = {
    "extractor/archive/vyx_format.h",
    "extractor/archive/crc.h",
    "extractor/archive/safe_name.h",
    "extractor/expand/bit_reader.h",
    "extractor/expand/decode_result.h",
    "extractor/expand/decoder_contract.h",
    "extractor/expand/decoder_io.h",
    "extractor/expand/reduce_format.h",
    "extractor/expand/shrink_format.h",
    "extractor/expand/unreduce_decoder.h",
    "extractor/expand/unshrink_decoder.h",
    "platform/cp437.h",
    "platform/dos_time.h",
    "platform/grouped_digits.h",
    "platform/host_files.h",
    "platform/utf8_decoder.h",
}

# The extractor's modules by height: an include goes to the same height or lower, and
# select/ and expand/ stand beside each other, each including nothing of the other.
EXTRACTOR_HEIGHT = {"report": 0, "archive": 1, "expand": 2, "select": 2, "driver": 3}

def part(path):
    """The top folder of a path, and its second one for the extractor."""
    pieces = path.split("/")
    if pieces[0] == "extractor" and len(pieces) > 2:
        return "extractor/" + pieces[1]
    return pieces[0]


def module_of(path):
    return os.path.splitext(path)[0]


def is_shared_format(path):
    return path in SHARED_FORMAT or (
        path.endswith(".cpp") and module_of(path) + ".h" in SHARED_FORMAT)


def broken_rule(source, target):
    """The rule the include of target by source breaks, or None."""
    src, dst = part(source), part(target)
    src_top, dst_top = src.split("/")[0], dst.split("/")[0]
    if src_top == "platform" and dst_top != "platform":
        return "platform/ includes no program"
    if is_shared_format(source) and not is_shared_format(target):
        return "the shared format includes only the shared format"
    if src in ("extractor/archive", "extractor/expand", "extractor/select"):
        if dst == "extractor/driver":
            return "extractor/archive, expand and select include nothing of driver/"
        if target in CONSOLE:
            return "extractor/archive, expand and select include no console"
    if src_top == "extractor" and dst_top == "extractor" and src != dst:
        low, high = src.split("/")[1], dst.split("/")[1]
        if low in EXTRACTOR_HEIGHT and high in EXTRACTOR_HEIGHT:
            if EXTRACTOR_HEIGHT[high] >= EXTRACTOR_HEIGHT[low]:
                return ("an extractor module includes only those below it "
                        "(report, archive, expand or select, driver)")
    if src_top in ("installer", "command") and dst_top in ("extractor", "maker"):
        return "installer/ and command/ include nothing of extractor/ or maker/"
    if src_top == "extractor" and dst_top in ("maker", "installer", "command"):
        return "extractor/ includes no other program"
    if src_top == "maker":
        if dst_top in ("installer", "command"):
            return "maker/ includes no other program"
        if dst_top in ("extractor", "platform") and target not in SHARED_FORMAT:
            return "maker/ includes of extractor/ and platform/ only the shared format"
    if src_top in ("installer", "command") and dst_top in ("installer", "command") \
            and src_top != dst_top:
        return "installer/ and command/ include nothing of each other"
    return None


def read_includes(root):
    """Every quoted include of the programs' code: (source, line number, target)."""
    found = []
    for top in PROGRAM_DIRS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                source = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if match:
                            found.append((source, number, match.group(1)))
    return found


def find_cycles(includes):
    """The modules that include each other around a circle: for each set of them, one circle
    as a list of (module, the include that leads on: source, line, target), and the set's
    other modules."""
    edges = {}
    for source, number, target in includes:
        a, b = module_of(source), module_of(target)
        if a != b and (a, b) not in edges:
            edges[(a, b)] = (source, number, target)
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
        graph.setdefault(b, [])
    for successors in graph.values():
        successors.sort()

    # Strongly connected components (Tarjan), without recursion.
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, 0)]
        while work:
            node, child = work.pop()
            if child == 0:
                index[node] = low[node] = counter
                counter += 1
                stack.append(node)
                on_stack.add(node)
            successors = graph[node]
            if child < len(successors):
                work.append((node, child + 1))
                nxt = successors[child]
                if nxt not in index:
                    work.append((nxt, 0))
                elif nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
                continue
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    components.append(set(component))
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])

    # One circle through each component, from its first module by name, by the shortest way
    # back to it.
    cycles = []
    for component in components:
        first = min(component)
        previous = {first: None}
        frontier = [first]
        closing = None
        while frontier and closing is None:
            following = []
            for node in frontier:
                for nxt in graph[node]:
                    if nxt == first:
                        closing = node
                        break
                    if nxt in component and nxt not in previous:
                        previous[nxt] = node
                        following.append(nxt)
                if closing is not None:
                    break
            frontier = following
        path = [closing]
        while previous[path[-1]] is not None:
            path.append(previous[path[-1]])
        path.reverse()
        circle = path + [first]
        steps = [(circle[i], edges[(circle[i], circle[i + 1])]) for i in range(len(circle) - 1)]
        cycles.append((steps, sorted(component - set(circle))))
    return sorted(cycles)


def check(root):
    """The findings for the tree at root, one line each."""
    includes = read_includes(root)
    findings = []
    for source, number, target in includes:
        rule = broken_rule(source, target)
        if rule is None:
            continue
        findings.append(f"{source}:{number}: includes {target}, but {rule}")
    for cycle, others in find_cycles(includes):
        modules = " -> ".join([module for module, _ in cycle] + [cycle[0][0]])
        steps = "; ".join(f"{source}:{number} includes {target}"
                          for _, (source, number, target) in cycle)
        also = f"; on circles with them: {', '.join(others)}" if others else ""
        findings.append(f"modules include each other around a circle: {modules} ({steps}){also}")
    return findings


def main(argv):
    if len(argv) > 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    root = argv[1] if len(argv) == 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not os.path.isdir(os.path.join(root, "platform")):
        print(f"check_layers.py: {root} holds no platform/: not the source tree", file=sys.stderr)
        return 2
    findings = check(root)
    for finding in findings:
        print(f"layers: {finding}", file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
