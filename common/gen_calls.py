#!/usr/bin/env python3
"""Generates the code of the remote call catalogue from common/rpc_calls.tab.

The table is the one description of the 147 calls; everything that depends on
a call's arguments is generated from it, so the server's catalogue, the
server stubs, the handler prototypes and the client stubs cannot drift apart.

  gen_calls.py server TABLE SERVED OUTDIR   rpc_server_calls.h, rpc_catalogue.cpp,
                                            rpc_unserved.cpp, rpc_stand_ins.cpp
  gen_calls.py client TABLE OUTDIR          rpc_client_calls.h, rpc_client_calls.cpp

SERVED lists, one per line, the calls whose handler s_<call> is written in
bin/server; every other call gets a failing handler (SQL_ERROR, outputs left
unfilled) in rpc_unserved.cpp so that the program links until its handler
exists. Those defaults are strong: the program links them as objects beside
the handlers, so a handler whose call SERVED does not name is a duplicate
definition and fails the link. rpc_stand_ins.cpp, for tests only, holds the
same failing handler of every call, weak: a test links it with the stubs
instead of the handlers and defines the stand-ins it needs.

The argument names of the prototypes come from the table's meaning column
(see the table's head for the rule); the stubs' locals keep the argument's
position (a0, a1, ...), as the descriptors they unpack.

Conventions of the generated code (the handler's view of a call):
  x            RpcHandle *
  s i l u h    SQLSMALLINT, SQLINTEGER, SQLLEN, SQLULEN, std::uint32_t by value;
               an output: pointer to a zeroed local of the stub
  m S I Q L U  input: (std::int32_t length in local bytes, const T *data), data
               null when nothing arrived; output: (std::int32_t *length, T *data),
               *length holding the allowed capacity on entry, data zeroed
  t            REAL/DOUBLE values carried as 40-byte decimal text cells; the stub
               converts: a call of the form cell:T carries one value (T * or by
               value), one of the form cells:T (count, values) arrays
  w            (std::int32_t count, RpcWvItem *items)
"""

import os
import re
import sys

CELL = 40
MAX_ARGS = 20
CALL_COUNT = 147

# letter -> (kind bit, scalar?, local C++ element/scalar type)
KINDS = {
    'x': (0x200, True, 'RpcHandle *'),
    's': (0x1, True, 'SQLSMALLINT'),
    'i': (0x2, True, 'SQLINTEGER'),
    'l': (0x8000, True, 'SQLLEN'),
    'u': (0x10000, True, 'SQLULEN'),
    'h': (0x40, True, 'std::uint32_t'),
    'm': (0x4, False, 'char'),
    'S': (0x8, False, 'SQLSMALLINT'),
    'I': (0x10, False, 'SQLINTEGER'),
    'Q': (0x4000, False, 'std::int64_t'),
    'L': (0x20000, False, 'SQLLEN'),
    'U': (0x40000, False, 'SQLULEN'),
    't': (0x80, False, None),
    'w': (0x100, False, 'RpcWvItem'),
}
IN, OUT = 0x400, 0x800
RESULTS = {'int16': ('SQLRETURN', 0x1 | OUT), 'int32': ('std::int32_t', 0x2 | OUT)}

# The table's forms (see its head): cell forms, and the client stub's text,
# count and fixed-capacity arguments.
CELL_FORMS = {'cell:float': ('float', True), 'cell:double': ('double', True),
              'cells:float': ('float', False), 'cells:double': ('double', False)}
ARG_FORMS = ('text', 'count', 'fixed')

# C++ keywords and alternative tokens, and the names the generated code uses
# itself beside the parameters: no argument may be named like these.
CPP_KEYWORDS = set("""
    alignas alignof and and_eq asm auto bitand bitor bool break case catch char
    char8_t char16_t char32_t class compl concept const consteval constexpr
    constinit const_cast continue co_await co_return co_yield decltype default
    delete do double dynamic_cast else enum explicit export extern false float for
    friend goto if inline int long mutable namespace new noexcept not not_eq
    nullptr operator or or_eq private protected public register reinterpret_cast
    requires return short signed sizeof static static_assert static_cast struct
    switch template this thread_local throw true try typedef typeid typename union
    unsigned using virtual void volatile wchar_t while xor xor_eq""".split())
GENERATED_NAMES = {'rpc', 'result', 'words', 'failed', 'k', 'std', 'rpcclient', 'rpcstub'}
# What the client stub derives from a parameter's name (n_desc, n_cell, ...)
# and the handler's length and count words.
DERIVED_SUFFIXES = ('_length', '_count', '_desc', '_cell', '_cells', '_spare')


class Arg:
    def __init__(self, letter, out):
        self.letter = letter
        self.out = out
        self.bit, self.scalar, self.ctype = KINDS[letter]
        self.flags = self.bit | (OUT if out else IN)
        self.buffer_length_of = None  # index of the output block it sizes
        self.name = None              # from the meaning column
        self.phrase = None            # its part of the meaning
        self.text = False             # client: taken as a NUL-terminated text
        self.counted = False          # client: taken as (count, values)
        self.fixed = None             # client: fixed capacity in bytes


class Call:
    def __init__(self, position, ordinal, name, letters, result, forms, meaning):
        self.position = position
        self.ordinal = ordinal
        self.name = name
        self.letters = letters
        self.args = parse_letters(name, letters)
        if result not in RESULTS:
            fail(f'{name}: unknown result type {result!r}')
        self.result_type, self.result_flags = RESULTS[result]
        self.meaning = meaning
        if len(self.args) + 1 > MAX_ARGS:
            fail(f'{name}: more than {MAX_ARGS} arguments')
        self.cell_type, self.single_cell = 'double', False
        self.read_forms(forms)

    def read_forms(self, forms):
        tokens = [] if forms == '-' else forms.split(',')
        cells = [t for t in tokens if t in CELL_FORMS]
        has_cells = any(a.letter == 't' for a in self.args)
        if len(cells) > 1 or has_cells != bool(cells):
            fail(f'{self.name}: text cells need one cell form, a cell form needs text cells')
        if cells:
            self.cell_type, self.single_cell = CELL_FORMS[cells[0]]
        for t in tokens:
            if t not in CELL_FORMS:
                self.read_arg_form(t)

    def read_arg_form(self, token):
        fields = token.split(':')
        if fields[0] not in ARG_FORMS or len(fields) != (3 if fields[0] == 'fixed' else 2) \
                or not all(f.isdigit() for f in fields[1:]):
            fail(f'{self.name}: unknown form {token!r}')
        k = int(fields[1])
        if k >= len(self.args):
            fail(f'{self.name}: form {token!r} names no argument')
        a = self.args[k]
        if fields[0] == 'text':
            if a.out or a.letter != 'm':
                fail(f'{self.name}: form {token!r}: argument {k} is not an input block')
            a.text = True
        elif fields[0] == 'count':
            if a.out or a.letter != 'S':
                fail(f'{self.name}: form {token!r}: argument {k} is not an input int16 array')
            a.counted = True
        else:
            size = int(fields[2])
            if not a.out or a.scalar or a.letter in 'tw':
                fail(f'{self.name}: form {token!r}: argument {k} is not an output block')
            if size == 0 or size % int_size(a.ctype):
                fail(f'{self.name}: form {token!r}: {size} bytes are not whole elements')
            a.fixed = size

    def find_buffer_lengths(self):
        # An input integer named BufferLength right after an output block is the
        # client's own size of that block.
        by_meaning = set()
        for k, a in enumerate(self.args):
            if a.phrase == 'BufferLength' and k > 0:
                prev = self.args[k - 1]
                if prev.out and prev.letter == 'm':
                    by_meaning.add(k)
        by_letters = set()
        for k in range(1, len(self.args)):
            a, prev = self.args[k], self.args[k - 1]
            if not a.out and a.letter in 'siu' and prev.out and prev.letter == 'm':
                by_letters.add(k)
        if by_meaning != by_letters:
            fail(f'{self.name}: BufferLength by letters {sorted(by_letters)} '
                 f'and by meaning {sorted(by_meaning)} disagree')
        for k in by_letters:
            self.args[k].buffer_length_of = k - 1

    def check_octet_lengths(self):
        # The runtime sign-extends every U element from the wire (octet lengths
        # carry SQL_NULL_DATA, SQL_NTS, ...): a size or count there would turn
        # negative from 2^31 on.
        for k, a in enumerate(self.args):
            if a.letter == 'U' and a.phrase != 'octet lengths':
                fail(f'{self.name}: argument {k} is a U array of {a.phrase!r}; '
                     f'a U array holds octet lengths only')


# ---------------------------------------------------------------- argument names

SIZE_WORD = re.compile(r'\d+(-[a-z]+)?$')        # 1, 19-byte, 250-element
LEADING = {'the', 'a', 'an', 'one', 'all'}
STOPS = {'as', 'of', 'for', 'when', 'that', 'the'}
FILLERS = {'the', 'a', 'an', 'one', 'all', 'of'}
COUNT_WORDS = {'one': 1, 'two': 2, 'three': 3, 'four': 4}
IDENTIFIER = re.compile(r'[a-z][a-z0-9]*(_[a-z0-9]+)*')


def snake(word):
    """An ODBC name in snake case: StatementText, SQLState, StrLen_or_Ind ->
    statement_text, sql_state, str_len_or_ind."""
    word = re.sub(r'([A-Z]+)([A-Z][a-z])', r'\1_\2', word)
    word = re.sub(r'([a-z0-9])([A-Z])', r'\1_\2', word)
    return word.lower()


def phrase_names(text):
    """(short, full) name of one argument's part of the meaning."""
    head = re.split(r'[,(]', text, maxsplit=1)[0]
    words = [w[:-2] if w.endswith("'s") else w for w in head.split()]
    while words and (words[0] in LEADING or SIZE_WORD.match(words[0])):
        words.pop(0)
    short = []
    for w in words:
        if short and w in STOPS:
            break
        short.append(w)
    full = [w for w in words if w not in FILLERS and not SIZE_WORD.match(w)]
    return '_'.join(map(snake, short)), '_'.join(map(snake, full))


def part_arguments(part):
    """[(short name, full name, phrase)] of the arguments one part of the
    meaning stands for, or the name of the call it refers to ("as CALL, ...")."""
    if m := re.fullmatch(r'then (.+), each as text and int16 length', part):
        out = []
        for i, n in enumerate(m.group(1).split(', '), 1):
            out += [(snake(n), snake(n), n), (f'name_length{i}', f'name_length{i}', f'NameLength{i}')]
        return out
    if m := re.fullmatch(r'then 1 or 0 for each of (.+) being given', part):
        return [(snake(n) + '_given', snake(n) + '_given', n) for n in re.split(r', | and ', m.group(1))]
    if m := re.fullmatch(r'1 when an? (.+) buffer is bound(, else 0)?', part):
        n = '_'.join(snake(w) for w in m.group(1).split()) + '_bound'
        return [(n, n, part)]
    if m := re.fullmatch(r'as (\w+), .*', part):
        return m.group(1)
    short, full = phrase_names(part)
    inner = re.search(r'\((.*)\)', part)
    count = sum(COUNT_WORDS[w] for w in
                re.findall(r'\b(one|two|three|four) \w+ arrays?\b', inner.group(1))) if inner else 0
    return [(short, full, part)] * max(count, 1)


def meaning_arguments(call, by_name, seen=()):
    out = []
    for part in call.meaning.split('; '):
        got = part_arguments(part)
        if isinstance(got, str):
            other = by_name.get(got)
            if other is None or other.letters != call.letters or got in seen or got == call.name:
                fail(f'{call.name}: "as {got}" names no other call of the same letters')
            got = meaning_arguments(other, by_name, seen + (call.name,))
        out += got
    return out


def name_arguments(call, by_name):
    expanded = meaning_arguments(call, by_name)
    if len(expanded) != len(call.args):
        fail(f'{call.name}: the meaning names {len(expanded)} arguments, the letters '
             f'{call.letters!r} {len(call.args)}')
    shorts = [e[0] for e in expanded]
    names = [full if shorts.count(short) > 1 else short for short, full, _ in expanded]
    alike = {n for n in names if names.count(n) > 1}
    numbered = {}
    for k, n in enumerate(names):
        if n in alike:
            numbered[n] = numbered.get(n, 0) + 1
            names[k] = f'{n}_{numbered[n]}'
    taken = {}
    for k, (a, n, (_, _, phrase)) in enumerate(zip(call.args, names, expanded)):
        if not IDENTIFIER.fullmatch(n):
            fail(f'{call.name}: argument {k} ({phrase!r}) gives {n!r}, which is no identifier')
        if n in CPP_KEYWORDS or n in GENERATED_NAMES:
            fail(f'{call.name}: argument {k} ({phrase!r}) gives {n!r}, a name the C++ code uses')
        for derived in [n] + [n + s for s in DERIVED_SUFFIXES]:
            if derived in taken:
                fail(f'{call.name}: argument {k} ({phrase!r}) gives {n!r}, which clashes '
                     f'with argument {taken[derived]}')
            taken[derived] = k
        a.name, a.phrase = n, phrase


def fail(message):
    sys.stderr.write(f'gen_calls.py: {message}\n')
    sys.exit(1)


def parse_letters(name, letters):
    args = []
    k = 0
    while k < len(letters):
        out = letters[k] == '^'
        if out:
            k += 1
        if k >= len(letters) or letters[k] not in KINDS:
            fail(f'{name}: bad argument letters {letters!r}')
        if out and letters[k] == 'x':
            fail(f'{name}: the RPC handle cannot be an output')
        args.append(Arg(letters[k], out))
        k += 1
    return args


def read_table(path):
    calls = []
    with open(path, encoding='utf-8') as f:
        for line_no, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line.strip() or line.startswith('#'):
                continue
            cols = line.split('\t')
            if len(cols) != 6:
                fail(f'{path}:{line_no}: expected 6 tab-separated columns')
            ordinal, name, letters, result, forms, meaning = cols
            position = len(calls)
            if int(ordinal) != CALL_COUNT - 1 - position:
                fail(f'{path}:{line_no}: ordinal {ordinal} of {name} disagrees with '
                     f'its position {position} (expected {CALL_COUNT - 1 - position})')
            calls.append(Call(position, int(ordinal), name, letters, result, forms, meaning))
    if len(calls) != CALL_COUNT:
        fail(f'{path}: {len(calls)} calls, expected {CALL_COUNT}')
    names = [c.name for c in calls]
    if len(set(names)) != len(names):
        fail(f'{path}: duplicate call names')
    by_name = {c.name: c for c in calls}
    for c in calls:
        name_arguments(c, by_name)
        c.find_buffer_lengths()
        c.check_octet_lengths()
    return calls


def read_served(path, calls):
    names = {c.name for c in calls}
    served = set()
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            if line not in names:
                fail(f'{path}: {line} is not a call of the catalogue')
            served.add(line)
    return served


HEADER_NOTE = ('// GENERATED by common/gen_calls.py from common/rpc_calls.tab -- do not edit;\n'
               '// change the table or the generator instead.\n')


def write(path, text):
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, path)


# ---------------------------------------------------------------- server side

def shared_params(call, a, n):
    """[(type, name)] of an argument that handler and client stub take alike
    (scalars, text cells, variant arrays), or None for a block or array."""
    if a.scalar:
        return [(a.ctype + (' *' if a.out else ''), n)]
    if a.letter == 't':
        ct = call.cell_type
        if call.single_cell:
            return [(ct + ' *' if a.out else ct, n)]
        if a.out:
            return [('std::int32_t *', n + '_count'), (ct + ' *', n)]
        return [('std::int32_t', n + '_count'), ('const ' + ct + ' *', n)]
    if a.letter == 'w':
        return [('std::int32_t', n + '_count'), ('RpcWvItem *', n)]
    return None


def block_params(a, n):
    """[(type, name)] of a block or array: its length word and its buffer."""
    if a.out:
        return [('std::int32_t *', n + '_length'), (a.ctype + ' *', n)]
    return [('std::int32_t', n + '_length'), ('const ' + a.ctype + ' *', n)]


def arg_params(call, a):
    """[(type, name)] the handler takes for one argument."""
    if a.letter == 'x':
        return [('RpcHandle *', a.name)]
    return shared_params(call, a, a.name) or block_params(a, a.name)


def handler_params(call):
    """The handler's parameter list: [(type, name)]."""
    return [p for a in call.args for p in arg_params(call, a)]


def join_params(params, names=True):
    if not params:
        return 'void'
    out = []
    for t, n in params:
        sep = '' if t.endswith('*') else ' '
        out.append(f'{t}{sep}{n}' if names else t)
    return ', '.join(out)


def gen_server_header(calls):
    lines = [HEADER_NOTE, '// The server half of the call catalogue: the constant catalogue, the stub\n'
             '// of every call and the prototype of every handler s_<call>. A handler\n'
             '// whose signature drifts from these does not compile.\n',
             '#pragma once\n', '#include <sql.h>\n#include <sqlext.h>\n\n#include <cstdint>\n',
             '#include "qmrpc.h"\n#include "rpc_call.h"\n',
             f'inline constexpr int RPC_CALL_COUNT = {CALL_COUNT};\n',
             '// The catalogue for RPCExport: the calls in table order (the entry at\n'
             '// position p is announced with ordinal 146 - p), ended by an entry whose\n'
             '// name is null. Descriptors carry flags only.\n',
             f'extern const RpcFuncDef __rpc_func_defs[{CALL_COUNT + 1}];\n',
             '// The stubs: each unpacks its call\'s arguments, runs its handler and\n'
             '// stores the outputs and the result.\n']
    for c in calls:
        lines.append(f'int __rpc_{c.name}(RpcArgDesc *first);')
    lines.append('\n// The handlers (written in bin/server, or the generated failing default).')
    for c in calls:
        lines.append(f'// {c.ordinal} {c.name} {c.letters}: {c.meaning}')
        lines.append(f'{c.result_type} s_{c.name}({join_params(handler_params(c))});')
    return '\n'.join(lines) + '\n'


def catalogue_table(name, calls, server):
    """Lines of a constant catalogue: flags only, ended by a null name. The
    server's entries carry their stubs and the RPC handle argument; the
    client's neither, as the server never announces the handle."""
    out = [f'const RpcFuncDef {name}[{CALL_COUNT + 1}] = {{']
    for c in calls:
        flags = [a.flags for a in c.args if server or a.letter != 'x'] + [c.result_flags]
        descs = ', '.join('{%d, nullptr, 0, 0, 0}' % f for f in flags)
        stub = f'__rpc_{c.name}' if server else 'nullptr'
        out.append(f'    {{"{c.name}", {stub}, {{{descs}}}, nullptr, 0}},')
    out.append('    {nullptr, nullptr, {}, nullptr, 0},')
    out.append('};\n')
    return out


def gen_catalogue(calls):
    out = [HEADER_NOTE, '#include "rpc_server_calls.h"\n#include "service/rpc_stub_support.h"\n',
           '#include <cstdlib>\n']
    out += catalogue_table('__rpc_func_defs', calls, server=True)
    for c in calls:
        out.append(gen_server_stub(c))
    return '\n'.join(out) + '\n'


def gen_server_stub(c):
    body = []
    store = []     # statements of the second walk
    call_args = []
    guards = []    # conditions that must hold before the handler may run
    for k, a in enumerate(c.args):
        n = f'a{k}'
        ext = '__RPCextractarg(&cursor)'
        skip = '__RPCextractarg(&cursor);'
        if a.letter == 'x':
            body.append(f'    RpcHandle *const {n} = rpcstub::in_rpc_handle({ext});')
            call_args.append(n)
            store.append(f'    {skip}')
        elif a.scalar and not a.out:
            fn = {'s': 'in_int16', 'i': 'in_int32', 'l': 'in_sqllen', 'u': 'in_sqlulen',
                  'h': 'in_handle'}[a.letter]
            body.append(f'    {a.ctype} {n} = rpcstub::{fn}({ext});')
            call_args.append(n)
            store.append(f'    {skip}')
        elif a.scalar:
            body.append(f'    {a.ctype} {n} = 0;')
            body.append(f'    {skip}')
            call_args.append(f'&{n}')
            store.append(f'    __RPCsetarg(&cursor, rpcstub::word({n}), 0, 0, nullptr);')
        elif a.letter == 't' and c.single_cell and not a.out:
            body.append(f'    const {c.cell_type} {n} = rpcstub::in_cell_{c.cell_type}({ext});')
            call_args.append(n)
            store.append(f'    {skip}')
        elif a.letter == 't' and c.single_cell:
            body.append(f'    {c.cell_type} {n} = 0;')
            body.append(f'    RpcArgDesc *const {n}_desc = rpcstub::desc({ext});')
            call_args.append(f'&{n}')
            store.append(f'    __RPCsetarg(&cursor, 0, 0, rpcstub::out_cell({n}_desc, {n}), '
                         f'rpcstub::data({n}_desc));')
        elif a.letter == 't' and not a.out:
            body.append(f'    rpcstub::cells_in<{c.cell_type}> {n}({ext});')
            guards.append(f'{n}.ok()')
            call_args += [f'{n}.count', f'{n}.values']
            store.append(f'    {skip}')
        elif a.letter == 't':
            body.append(f'    rpcstub::cells_out<{c.cell_type}> {n}({ext});')
            guards.append(f'{n}.ok()')
            call_args += [f'&{n}.count', f'{n}.values']
            store.append(f'    __RPCsetarg(&cursor, 0, 0, {n}.finish(), {n}.data());')
        elif a.letter == 'w' and not a.out:
            body.append(f'    const rpcstub::wv_in {n}({ext});')
            call_args += [f'{n}.count', f'{n}.items']
            store.append(f'    {skip}')
        elif a.letter == 'w':
            body.append(f'    rpcstub::wv_out {n}({ext});')
            guards.append(f'{n}.ok()')
            call_args += [f'{n}.count', f'{n}.items']
            store.append(f'    __RPCsetarg(&cursor, 0, 0, {n}.finish(), {n}.buffer);')
        elif not a.out:
            body.append(f'    const rpcstub::in_block {n}({ext}, sizeof({a.ctype}));')
            call_args += [f'{n}.length', f'static_cast<const {a.ctype} *>({n}.data)']
            store.append(f'    {skip}')
        else:
            text = 'true' if a.letter == 'm' else 'false'
            body.append(f'    rpcstub::out_block {n}({ext}, sizeof({a.ctype}), {text});')
            call_args += [f'&{n}.length', f'static_cast<{a.ctype} *>({n}.data)']
            store.append(f'    __RPCsetarg(&cursor, 0, 0, {n}.finish(), {n}.buffer);')
        if a.buffer_length_of is not None:
            body.append(f'    {n} = rpcstub::clamp_buffer_length({n}, a{a.buffer_length_of}.length);')
    lines = [f'// {c.ordinal} {c.name} {c.letters}',
             f'int __rpc_{c.name}(RpcArgDesc *first)', '{',
             '    RpcArgDesc *cursor = first;']
    lines += body
    call = f's_{c.name}({", ".join(call_args)})'
    if guards:
        fail_value = 'SQL_ERROR' if c.result_type == 'SQLRETURN' else '-1'
        lines.append(f'    const {c.result_type} result = ({" && ".join(guards)}) ? {call} : '
                     f'{c.result_type}({fail_value});')
    else:
        lines.append(f'    const {c.result_type} result = {call};')
    lines.append('    cursor = first;')
    lines += store
    lines.append('    __RPCsetarg(&cursor, rpcstub::word(result), 0, 0, nullptr);')
    lines.append('    return 0;')
    lines.append('}\n')
    return '\n'.join(lines)


UNSERVED_NOTE = (
    '// Failing handlers of the calls not yet served (and the permanent answer of\n'
    '// the spare calls): SQL_ERROR (-1 for the 32-bit calls), every output block\n'
    '// returned empty so the client\'s buffers stay unfilled. Strong: the program\n'
    '// links them beside the handlers, so a handler whose call served_calls.txt\n'
    '// does not name is a duplicate definition, not a silent loser to its default.\n')
STAND_INS_NOTE = (
    '// For tests only: the failing handler of every call, as the program\'s\n'
    '// defaults of the calls not yet served, but weak. A test that links these\n'
    '// with the stubs, and not the handlers, defines the stand-ins it needs and\n'
    '// gets the failing answer for every other call, wherever the handlers live.\n')


def gen_defaults(calls, note, weak):
    """The failing handler of each of calls: SQL_ERROR (-1 for the 32-bit
    calls), every output block and variant item returned empty."""
    out = [HEADER_NOTE, note, '#include "rpc_server_calls.h"\n']
    attribute = '__attribute__((weak)) ' if weak else ''
    for c in calls:
        body, named, plist = [], set(), []
        for a in c.args:
            for t, n in arg_params(c, a):
                if t == 'std::int32_t *':          # an output block's length or cell count
                    body.append(f'    *{n} = 0;')
                    named.add(n)
                elif t == 'RpcWvItem *' and a.out:
                    body.append(f'    for (std::int32_t k = 0; k < {n}_count; ++k)\n'
                                f'        {n}[k].length = 0;')
                    named |= {n, n + '_count'}
        for t, n in handler_params(c):
            sep = '' if t.endswith('*') else ' '
            plist.append(f'{t}{sep}{n}' if n in named else f'{t} /*{n}*/')
        out.append(f'{attribute}{c.result_type} s_{c.name}({", ".join(plist) or "void"})')
        out.append('{')
        out += body
        out.append(f'    return {fail_value(c)};')
        out.append('}\n')
    return '\n'.join(out) + '\n'


# ---------------------------------------------------------------- client side

def client_params(c):
    """[(type, name)] of the client stub after the RPC handle."""
    params = []
    for a in c.args:
        n = a.name
        if a.letter == 'x':
            continue
        if a.text:
            params.append(('const char *', n))
        elif a.counted:
            params += [('std::int32_t', n + '_count'), ('const SQLSMALLINT *', n)]
        elif (shared := shared_params(c, a, n)) is not None:
            params += shared
        elif a.fixed is not None:
            elems = a.fixed // int_size(a.ctype)
            params.append((f'{a.ctype} (&{n})[{elems}]', None))
        else:
            params += block_params(a, n)
    return params


def int_size(ctype):
    return {'char': 1, 'SQLSMALLINT': 2, 'SQLINTEGER': 4, 'std::int64_t': 8,
            'SQLLEN': 8, 'SQLULEN': 8}[ctype]


def client_plist(params):
    out = ['RpcHandle *rpc']
    for t, n in params:
        if n is None:
            out.append(t)
        else:
            out.append(f'{t}{"" if t.endswith("*") else " "}{n}')
    return ', '.join(out)


def gen_client_header(calls):
    lines = [HEADER_NOTE,
             '// The client half of the call catalogue: one stub per remote call, named\n'
             '// as the call. Every stub takes the connection\'s RPC handle first, then the\n'
             '// call\'s arguments in catalogue order:\n'
             '//   input scalars by value; output scalars as pointers (null: not wanted);\n'
             '//   input blocks and arrays as (length in bytes, data);\n'
             '//   output blocks and arrays as (length in/out, buffer): capacity in,\n'
             '//   bytes received out; a few calls have a fixed capacity and take a\n'
             '//   buffer of that size (an array reference) instead;\n'
             '//   REAL/DOUBLE values as float/double values or (count, values), turned\n'
             '//   into 40-byte text cells by the stub; variant arrays as (count, items).\n'
             '// The result is the server handler\'s result; SQL_ERROR (-1) when the\n'
             '// remote call itself failed, in which case no length is written back.\n'
             '// A capacity of 0 receives nothing.\n',
             '#pragma once\n', '#include <sql.h>\n#include <sqlext.h>\n\n#include <cstdint>\n',
             '#include "qmrpc.h"\n#include "rpc_call.h"\n',
             '// The catalogue as this client expects it (table order, flags only, no\n'
             '// stubs, ended by a null name; the RPC handle argument omitted, as the\n'
             '// server never announces it): what the server\'s imported catalogue is\n'
             '// compared with, so that a call whose arguments differ counts as absent.\n',
             f'extern const RpcFuncDef rpc_client_catalogue[{CALL_COUNT + 1}];\n']
    for c in calls:
        rt = c.result_type
        lines.append(f'// {c.ordinal} {c.name} {c.letters}: {c.meaning}')
        lines.append(f'{rt} {c.name}({client_plist(client_params(c))});')
    return '\n'.join(lines) + '\n'


def gen_client_stubs(calls):
    out = [HEADER_NOTE, '#include "rpc_client_calls.h"\n#include "rpc_client_support.h"\n',
           '#include <array>\n']
    out += catalogue_table('rpc_client_catalogue', calls, server=False)
    for c in calls:
        out.append(gen_client_stub(c))
    return '\n'.join(out) + '\n'


def gen_client_stub(c):
    pre, words, post, cleanup = [], [], [], []
    for a in c.args:
        n = a.name
        fixed = a.fixed
        if a.letter == 'x':
            continue
        if a.text:
            pre.append(f'    RpcArgDesc {n}_desc = rpcclient::text_block({n});')
            words.append(f'rpc_word(&{n}_desc)')
        elif a.counted:
            pre.append(f'    RpcArgDesc {n}_desc = rpcclient::in_array({n}_count, {n});')
            words.append(f'rpc_word(&{n}_desc)')
        elif a.scalar and not a.out:
            if a.letter == 's':
                words.append(f'rpc_word(static_cast<std::int16_t>({n}))')
            else:
                words.append(f'rpc_word({n})')
        elif a.scalar:
            pre.append(f'    {a.ctype} {n}_spare = 0;')
            words.append(f'rpc_word({n} ? {n} : &{n}_spare)')
        elif a.letter == 't' and c.single_cell and not a.out:
            pre.append(f'    rpcclient::cell {n}_cell;')
            pre.append(f'    RpcArgDesc {n}_desc = {n}_cell.put({n});')
            words.append(f'rpc_word(&{n}_desc)')
        elif a.letter == 't' and c.single_cell:
            pre.append(f'    rpcclient::cell {n}_cell;')
            pre.append(f'    RpcArgDesc {n}_desc = {n}_cell.receive();')
            words.append(f'rpc_word(&{n}_desc)')
            post.append(f'    {n}_cell.get(&{n}_desc, {n});')
        elif a.letter == 't' and not a.out:
            pre.append(f'    rpcclient::cells_send {n}_cells({n}_count, {n});')
            pre.append(f'    if (!{n}_cells.ok())\n        return {fail_value(c)};')
            pre.append(f'    RpcArgDesc {n}_desc = {n}_cells.desc();')
            words.append(f'rpc_word(&{n}_desc)')
        elif a.letter == 't':
            pre.append(f'    rpcclient::cells_receive {n}_cells({n}_count);')
            pre.append(f'    if (!{n}_cells.ok())\n        return {fail_value(c)};')
            pre.append(f'    RpcArgDesc {n}_desc = {n}_cells.desc();')
            words.append(f'rpc_word(&{n}_desc)')
            post.append(f'    {n}_cells.get(&{n}_desc, {n}_count, {n});')
            cleanup.append(f'    rpcclient::drop_foreign(&{n}_desc, {n}_cells.buffer);')
        elif a.letter == 'w':
            pre.append(f'    RpcArgDesc {n}_desc = rpcclient::wv({n}_count, {n});')
            words.append(f'rpc_word(&{n}_desc)')
        elif fixed is not None:
            pre.append(f'    RpcArgDesc {n}_desc = rpcclient::out_block({fixed}, {n});')
            words.append(f'rpc_word(&{n}_desc)')
            cleanup.append(f'    rpcclient::drop_foreign(&{n}_desc, {n});')
        elif a.out:
            pre.append(f'    RpcArgDesc {n}_desc = rpcclient::out_block({n}_length, {n});')
            words.append(f'rpc_word(&{n}_desc)')
            post.append(f'    rpcclient::received(&{n}_desc, {n}_length, {n});')
            cleanup.append(f'    rpcclient::drop_foreign(&{n}_desc, {n});')
        else:
            pre.append(f'    RpcArgDesc {n}_desc = rpcclient::in_block({n}_length, {n});')
            words.append(f'rpc_word(&{n}_desc)')
    rt = 'std::int16_t' if c.result_type == 'SQLRETURN' else 'std::int32_t'
    pre.append(f'    {rt} result = 0;')
    words.append('rpc_word(&result)')
    lines = [f'// {c.ordinal} {c.name} {c.letters}',
             f'{c.result_type} {c.name}({client_plist(client_params(c))})', '{']
    lines += pre
    lines.append(f'    const std::array<RpcWord, {len(words)}> words = {{')
    lines += [f'        {w},' for w in words]
    lines.append('    };')
    lines.append(f'    const int failed = RPCExec(rpc, "{c.name}", {len(words)}, words.data());')
    lines += cleanup
    lines.append('    if (failed)')
    lines.append(f'        return {fail_value(c)};')
    lines += post
    lines.append('    return result;')
    lines.append('}\n')
    return '\n'.join(lines)


def fail_value(c):
    return 'SQL_ERROR' if c.result_type == 'SQLRETURN' else '-1'


def main(argv):
    if len(argv) == 5 and argv[1] == 'server':
        calls = read_table(argv[2])
        served = read_served(argv[3], calls)
        outdir = argv[4]
        os.makedirs(outdir, exist_ok=True)
        write(os.path.join(outdir, 'rpc_server_calls.h'), gen_server_header(calls))
        write(os.path.join(outdir, 'rpc_catalogue.cpp'), gen_catalogue(calls))
        unserved = [c for c in calls if c.name not in served]
        write(os.path.join(outdir, 'rpc_unserved.cpp'), gen_defaults(unserved, UNSERVED_NOTE, weak=False))
        write(os.path.join(outdir, 'rpc_stand_ins.cpp'), gen_defaults(calls, STAND_INS_NOTE, weak=True))
    elif len(argv) == 4 and argv[1] == 'client':
        calls = read_table(argv[2])
        outdir = argv[3]
        os.makedirs(outdir, exist_ok=True)
        write(os.path.join(outdir, 'rpc_client_calls.h'), gen_client_header(calls))
        write(os.path.join(outdir, 'rpc_client_calls.cpp'), gen_client_stubs(calls))
    else:
        fail('usage: gen_calls.py server TABLE SERVED OUTDIR | client TABLE OUTDIR')


if __name__ == '__main__':
    main(sys.argv)
