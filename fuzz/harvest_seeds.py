#!/usr/bin/env python3
"""Collects fuzz seeds from the string literals of the unit tests.

Every target's seeds are the inputs its tests already use, put into the target's input form.
Writes one file per seed to <out>/<target>/ (default build/fuzz-seeds); run_fuzzers merges
them with the committed fuzz/corpus/<target>/ before fuzzing.
"""
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

LITERAL = re.compile(
    r'R"(?P<delim>[^(\s]*)\((?P<raw>.*?)\)(?P=delim)"'  # raw string
    r'|"(?P<plain>(?:[^"\\\n]|\\.)*)"'  # ordinary string
    r'|(?P<other>//[^\n]*|/\*.*?\*/|\'(?:[^\'\\]|\\.)*\'|\s+|.)',  # anything else
    re.S)

ESCAPES = {'n': '\n', 'r': '\r', 't': '\t', '"': '"', "'": "'", '\\': '\\', '?': '?',
           'a': '\a', 'b': '\b', 'f': '\f', 'v': '\v'}


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != '\\':
            out.append(c)
            i += 1
            continue
        n = text[i + 1]
        if n in ESCAPES:
            out.append(ESCAPES[n])
            i += 2
        elif n == 'x':
            m = re.match(r'[0-9a-fA-F]+', text[i + 2:])
            out.append(chr(int(m.group(0), 16) & 0xFF))
            i += 2 + len(m.group(0))
        elif n in '01234567':
            m = re.match(r'[0-7]{1,3}', text[i + 1:])
            out.append(chr(int(m.group(0), 8) & 0xFF))
            i += 1 + len(m.group(0))
        else:  # \u escapes and the like: keep as written
            out.append(text[i:i + 2])
            i += 2
    return ''.join(out)


def literals(*names):
    """String literals of the test files, adjacent literals joined as the compiler joins them."""
    found = []
    for name in names:
        source = (ROOT / 'tests' / name).read_text()
        current = None
        for m in LITERAL.finditer(source):
            if m.group('raw') is not None or m.group('plain') is not None:
                piece = m.group('raw') if m.group('raw') is not None else unescape(m.group('plain'))
                current = piece if current is None else current + piece
            elif m.group('other').strip() and not m.group('other').startswith(('//', '/*')):
                if current is not None:
                    found.append(current)
                current = None
        if current is not None:
            found.append(current)
    return found


def seeds():
    json_like = [s for s in literals('core/json_reader_test.cpp', 'core/json_writer_test.cpp',
                                     'http/endpoint_handlers_test.cpp', 'e2e/endpoints_test.cpp')
                 if s.lstrip()[:1] in ('{', '[', 'n')]
    yield 'json_reader', json_like

    config = [s for s in literals('core/config_test.cpp') if ':' in s or s.startswith('-')]
    config.append((ROOT / 'exampleconfig.yaml').read_text())
    yield 'config', config

    targets = [s for s in literals('http/router_test.cpp', 'http/query_test.cpp',
                                   'http/request_target_test.cpp')
               if s[:1] in ('/', '*', '?') or '://' in s or '=' in s]
    methods = ['GET', 'POST', 'PUT', 'DELETE', 'OPTIONS', 'CONNECT']
    yield 'request_path', [f'{methods[i % len(methods)]} {t}' for i, t in enumerate(targets)]

    yield 'basic_auth', [s for s in literals('http/basic_auth_test.cpp') if '\n' not in s]

    ranges = [s for s in literals('http/byte_ranges_test.cpp') if '=' in s or '-' in s]
    yield 'byte_ranges', [f'{size}\n{r}' for r in ranges for size in (100, 0)]

    dates = literals('http/conditional_test.cpp', 'http/http_date_test.cpp')
    fields = ['If-Modified-Since', 'If-Unmodified-Since', 'If-Range', 'If-None-Match', 'If-Match']
    yield 'conditional', [f'{m}\n784111777\n{fields[i % len(fields)]}: {d}'
                          for i, d in enumerate(dates) for m in ('GET', 'PUT')]

    requests = [s for s in literals('http/connection_test.cpp', 'e2e/http_server_test.cpp',
                                    'e2e/endpoints_test.cpp', 'e2e/server_fixture.cpp')
                if re.search(r' HTTP/\d\.\d\r?\n', s)]
    yield 'connection', requests


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / 'build' / 'fuzz-seeds'
    for target, inputs in seeds():
        folder = out / target
        folder.mkdir(parents=True, exist_ok=True)
        for text in inputs:
            data = text.encode('latin-1', errors='replace') if all(ord(c) < 256 for c in text) \
                else text.encode('utf-8')
            (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)
        print(f'{target}: {len(inputs)} seeds in {folder}')


if __name__ == '__main__':
    main()
