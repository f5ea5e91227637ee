#!/usr/bin/env python3
"""Lists the functions of the C++ sources that run over a number of lines.

Usage: scripts/function-lengths.py [--max N] [--over N] [paths...]
  --max N   fail (exit 1) when a function is longer than N lines (default 100)
  --over N  list every function longer than N lines (default: the --max value)
Paths default to src/. A function's length counts its lines from the first
line of its signature to its closing brace. Lambdas and local classes count
as part of the function that holds them.
"""
import os
import re
import sys

CONTROL = re.compile(r'\b(if|for|while|switch|catch|return|else|do)\s*$')
SKIP_HEAD = re.compile(r'\b(namespace|class|struct|union|enum)\b|=\s*$|^\s*extern\s+"')


def strip(text):
    """Blanks comments, string and character literals, keeping line breaks."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i)); i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j])); i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i-1].isalnum() or text[i-1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c); i += 1; continue
            end = ')' + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + re.sub(r'[^\n]', ' ', text[i+2:j])[2:]); i = j
        elif c in '"\'':
            if c == "'" and i > 0 and text[i-1].isalnum() and i + 1 < n and text[i+1].isalnum():
                out.append(' '); i += 1; continue  # digit separator
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(c + ' ' * (min(j, n) - i - 1) + (c if j < n else '')); i = j + 1
        elif c == '#' and (i == 0 or text[i-1] == '\n'):
            j = i
            while True:
                k = text.find('\n', j)
                if k < 0: k = n; break
                if text[k-1] != '\\': break
                j = k + 1
            out.append(re.sub(r'[^\n]', ' ', text[i:k])); i = k
        else:
            out.append(c); i += 1
    return ''.join(out)


INIT_LIST = re.compile(r'^\s*(noexcept\s*(\([^()]*\))?\s*)?:[^:]')
TEMPLATE = re.compile(r'\btemplate\s*<')


def drop_template_heads(head):
    """The head without its "template <...>" parameter lists (any number,
    on any lines, nested angle brackets and parentheses counted), so that
    a "class" or "typename" among the parameters does not hide what
    follows: "template <class T> void f(T)" is a function."""
    out, i = [], 0
    while True:
        m = TEMPLATE.search(head, i)
        if not m:
            out.append(head[i:])
            return ''.join(out)
        out.append(head[i:m.start()])
        j, angles, parens = m.end(), 1, 0
        while j < len(head) and angles > 0:
            ch = head[j]
            if ch in '([{':
                parens += 1
            elif ch in ')]}':
                parens -= 1
            elif parens == 0 and ch == '<':
                angles += 1
            elif parens == 0 and ch == '>':
                angles -= 1
            j += 1
        out.append(re.sub(r'[^\n]', ' ', head[m.start():j]))
        i = j


def top_level_closes(head):
    """The positions of the ')' that close a top-level parenthesis."""
    depth = 0
    for k, ch in enumerate(head):
        if ch == '(':
            depth += 1
        elif ch == ')':
            depth -= 1
            if depth == 0:
                yield k


def is_function_head(head):
    head = drop_template_heads(head).strip()
    if not head or ')' not in head or SKIP_HEAD.search(head):
        return False
    if next(top_level_closes(head), None) is None:
        return False
    before = head[:head.find('(')]
    if re.search(r'\boperator\s*(\[\]|[^\w\s]+)\s*$', before):
        return True  # operator[], operator*, operator<=> ...
    if '=' in before or re.search(r'\bconcept\b', before):
        return False  # an initialiser or a concept's requires-expression
    if CONTROL.search(before) or before.rstrip().endswith(']') or not re.search(r'[\w~>\]=]\s*$', before.rstrip() or '('):
        return False
    return True


def opens_brace_initialiser(head):
    """True when a '{' after `head` initialises a member or base in a
    constructor's initialiser list ("Foo() : a_{1}, Base<T>{x} {") rather
    than opening its body: the head has the list and ends with a name."""
    head = drop_template_heads(head).strip()
    if not is_function_head(head) or not re.search(r'[\w>]$', head):
        return False
    first = next(top_level_closes(head), None)
    return first is not None and INIT_LIST.match(head[first+1:]) is not None


def functions(path):
    text = strip(open(path, encoding='utf-8', errors='replace').read())
    stack = []  # 'scope' | 'fn' | 'other'
    head_start = 0
    line = 1
    start_line = {}
    found = []
    for i, ch in enumerate(text):
        if ch == '\n':
            line += 1
        elif ch in ';':
            if not stack or stack[-1] == 'scope':
                head_start = i + 1
        elif ch == '{':
            inside_fn = any(s != 'scope' for s in stack)
            head = text[head_start:i]
            if inside_fn:
                stack.append('other')
            elif opens_brace_initialiser(head):
                stack.append('init')  # the head goes on after its closing brace
                continue
            elif is_function_head(head):
                stack.append('fn')
                first = head_start + len(head) - len(head.lstrip())
                start_line[len(stack)] = (text.count('\n', 0, first) + 1, ' '.join(head.split())[:90])
            elif re.search(r'\b(namespace|class|struct|union)\b[^=(]*$', head) or re.search(r'extern\s+"\s*"\s*$', head) or re.search(r'\benum\b', head):
                stack.append('scope' if not re.search(r'\benum\b', head) else 'other')
            else:
                stack.append('other')
            head_start = i + 1
        elif ch == '}':
            if stack:
                kind = stack.pop()
                if kind == 'fn':
                    first, name = start_line.pop(len(stack) + 1)
                    found.append((line - first + 1, first, name))
                if kind == 'init':
                    continue
            if not stack or stack[-1] == 'scope':
                head_start = i + 1
    return found


def main(argv):
    limit, over, paths = 100, None, []
    args = iter(argv)
    for a in args:
        if a == '--max':
            limit = int(next(args))
        elif a == '--over':
            over = int(next(args))
        else:
            paths.append(a)
    over = limit if over is None else over
    files = []
    for p in paths or ['src']:
        if os.path.isfile(p):
            files.append(p)
            continue
        for root, dirs, names in os.walk(p):
            dirs.sort()
            files += [os.path.join(root, f) for f in sorted(names) if f.endswith(('.cpp', '.hpp', '.h', '.cc'))]
    long = []
    for f in files:
        for length, first, name in functions(f):
            if length > over:
                long.append((length, f, first, name))
    long.sort(key=lambda r: (-r[0], r[1], r[2]))
    for length, f, first, name in long:
        print(f'{length:5d} {f}:{first} {name}')
    too_long = sum(1 for r in long if r[0] > limit)
    if too_long:
        print(f'{too_long} function(s) over {limit} lines', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
