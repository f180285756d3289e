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

Conventions of the generated code (the handler's view of a call):
  x            RpcHandle *
  s i l u h    SQLSMALLINT, SQLINTEGER, SQLLEN, SQLULEN, std::uint32_t by value;
               an output: pointer to a zeroed local of the stub
  m S I Q L U  input: (std::int32_t length in local bytes, const T *data), data
               null when nothing arrived; output: (std::int32_t *length, T *data),
               *length holding the allowed capacity on entry, data zeroed
  t            REAL/DOUBLE values carried as 40-byte decimal text cells; the stub
               converts: get_data_* / put_data_* carry one value (float/double *
               or by value), the others (count, values) arrays
  w            (std::int32_t count, RpcWvItem *items)
"""

import os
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

# Output blocks of the client stubs whose capacity is fixed by the call, not by
# the caller: (call, argument index) -> bytes.
CLIENT_FIXED = {
    ('sql_get_functions_all', 2): 200,
    ('sql_get_functions_odbc3_all', 2): 500,
    ('sql_get_diag_rec', 3): 6,
    ('get_data_date', 4): 4,
    ('get_data_time', 3): 6,
    ('get_data_timestamp', 4): 10,
    ('get_data_interval', 5): 20,
}


class Arg:
    def __init__(self, letter, out):
        self.letter = letter
        self.out = out
        self.bit, self.scalar, self.ctype = KINDS[letter]
        self.flags = self.bit | (OUT if out else IN)
        self.buffer_length_of = None  # index of the output block it sizes


class Call:
    def __init__(self, position, ordinal, name, letters, result, meaning):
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
        if any(a.letter == 't' for a in self.args):
            if not (name.endswith('_float') or name.endswith('_double')):
                fail(f'{name}: text cells in a call named neither _float nor _double')
        self.cell_type = 'float' if name.endswith('_float') else 'double'
        self.single_cell = name.startswith('get_data_') or name.startswith('put_data_')
        self.find_buffer_lengths()

    def find_buffer_lengths(self):
        # An input integer named BufferLength right after an output block is the
        # client's own size of that block.
        parts = self.meaning.split('; ')
        by_meaning = set()
        if len(parts) == len(self.args):
            for k, text in enumerate(parts):
                if text == 'BufferLength' and k > 0:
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
            if len(cols) != 5:
                fail(f'{path}:{line_no}: expected 5 tab-separated columns')
            ordinal, name, letters, result, meaning = cols
            position = len(calls)
            if int(ordinal) != CALL_COUNT - 1 - position:
                fail(f'{path}:{line_no}: ordinal {ordinal} of {name} disagrees with '
                     f'its position {position} (expected {CALL_COUNT - 1 - position})')
            calls.append(Call(position, int(ordinal), name, letters, result, meaning))
    if len(calls) != CALL_COUNT:
        fail(f'{path}: {len(calls)} calls, expected {CALL_COUNT}')
    names = [c.name for c in calls]
    if len(set(names)) != len(names):
        fail(f'{path}: duplicate call names')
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


def arg_params(call, k, a):
    """[(type, name)] the handler takes for argument k."""
    n = f'a{k}'
    if a.letter == 'x':
        return [('RpcHandle *', n)]
    return shared_params(call, a, n) or block_params(a, n)


def handler_params(call):
    """The handler's parameter list: [(type, name)]."""
    return [p for k, a in enumerate(call.args) for p in arg_params(call, k, a)]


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
        for k, a in enumerate(c.args):
            for t, n in arg_params(c, k, a):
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
    for k, a in enumerate(c.args):
        n = f'a{k}'
        fixed = CLIENT_FIXED.get((c.name, k))
        if a.letter == 'x':
            continue
        if c.name == 'authenticate':
            params.append(('const char *', n))
        elif c.name == 'get_attributes_all' and k == 1:
            params += [('std::int32_t', n + '_count'), ('const SQLSMALLINT *', n)]
        elif (shared := shared_params(c, a, n)) is not None:
            params += shared
        elif fixed is not None:
            elems = fixed // int_size(a.ctype)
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


def check_client_fixed(calls):
    by_name = {c.name: c for c in calls}
    for (name, k), size in CLIENT_FIXED.items():
        c = by_name.get(name)
        if c is None or k >= len(c.args) or not c.args[k].out or c.args[k].scalar:
            fail(f'fixed client capacity {name}[{k}] is not an output block')
        if size % int_size(c.args[k].ctype):
            fail(f'fixed client capacity {name}[{k}] is not whole elements')


def gen_client_header(calls):
    check_client_fixed(calls)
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
    for k, a in enumerate(c.args):
        n = f'a{k}'
        fixed = CLIENT_FIXED.get((c.name, k))
        if a.letter == 'x':
            continue
        if c.name == 'authenticate':
            pre.append(f'    RpcArgDesc {n}_desc = rpcclient::text_block({n});')
            words.append(f'rpc_word(&{n}_desc)')
        elif c.name == 'get_attributes_all' and k == 1:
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
