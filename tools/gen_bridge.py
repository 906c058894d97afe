#!/usr/bin/env python3
"""Generates the bridge interface, its implementation, the export slots and the
core stand-in's exports from the one operation table."""
import os
import sys

ARG_CPP = {
    'String': 'const std::string&', 'opt_String': 'const std::optional<std::string>&', 'Uuid': 'const Uuid&',
    'uint_8_list': 'const std::vector<uint8_t>&', 'StringList': 'const std::vector<std::string>&',
    'int_32_list': 'const std::vector<int32_t>&', 'bool': 'bool', 'i32': 'int32_t', 'u32': 'uint32_t',
    'usize': 'uint64_t', 'u64': 'uint64_t',
}
ARG_NATIVE = {
    'String': 'wire_uint_8_list*', 'opt_String': 'wire_uint_8_list*', 'Uuid': 'wire_uint_8_list*',
    'uint_8_list': 'wire_uint_8_list*', 'StringList': 'wire_StringList*', 'int_32_list': 'wire_int_32_list*',
    'bool': 'bool', 'i32': 'int32_t', 'u32': 'uint32_t', 'usize': 'uintptr_t', 'u64': 'uint64_t',
}
RESULT_CPP = {
    'unit': 'void', 'String': 'std::string', 'opt_String': 'std::optional<std::string>', 'bool': 'bool',
    'opt_bool': 'std::optional<bool>', 'i32': 'int32_t', 'opt_i32': 'std::optional<int32_t>', 'i64': 'int64_t',
    'usize': 'uint64_t', 'f64': 'double', 'StringList': 'StringListView',
    'opt_int_32_list': 'std::optional<std::vector<int32_t>>', 'opt_cursor_shape': 'std::shared_ptr<const CursorShape>',
    'event_to_ui': 'EventToUI',
}
DECODER = {
    'unit': 'wire2api_unit', 'String': 'wire2api_String', 'opt_String': 'wire2api_opt_String', 'bool': 'wire2api_bool',
    'opt_bool': 'wire2api_opt_box_autoadd_bool', 'i32': 'wire2api_i32', 'opt_i32': 'wire2api_opt_box_autoadd_i32',
    'i64': 'wire2api_i64', 'usize': 'wire2api_usize', 'f64': 'wire2api_f64', 'StringList': 'wire2api_StringList',
    'opt_int_32_list': 'wire2api_opt_int_32_list', 'opt_cursor_shape': 'wire2api_opt_box_autoadd_cursor_shape',
    'event_to_ui': 'wire2api_event_to_ui',
}
MANNERS = {'sync', 'future', 'stream'}


def read(path):
    ops = []
    for n, line in enumerate(open(path, encoding='utf-8'), 1):
        if not line.strip() or line.startswith('#'):
            continue
        f = [x.strip() for x in line.rstrip('\n').split('|')]
        if len(f) != 5:
            sys.exit(f'{path}:{n}: expected 5 fields')
        name, method, manner, result, args = f
        if manner not in MANNERS or result not in RESULT_CPP:
            sys.exit(f'{path}:{n}: bad manner or result')
        arglist = []
        for a in filter(None, (x.strip() for x in args.split(';'))):
            an, at = (x.strip() for x in a.split(':'))
            if at not in ARG_CPP:
                sys.exit(f'{path}:{n}: bad argument type {at}')
            arglist.append((an, at))
        ops.append(dict(name=name, method=method, manner=manner, result=result, args=arglist))
    return ops


def ret_type(op):
    r = RESULT_CPP[op['result']]
    return {'sync': r, 'future': f'CoreFuture<{r}>', 'stream': f'CoreStream<{r}>'}[op['manner']]


def params(op):
    return ', '.join(f"{ARG_CPP[t]} {n}" for n, t in op['args'])


def desc_name(op):
    m = op['method']
    return 'k' + m[0].upper() + m[1:] + 'ConstMeta'


def native_sig(op):
    args = [ARG_NATIVE[t] for _, t in op['args']]
    if op['manner'] == 'sync':
        return f"WireSyncReturn({', '.join(args)})"
    return f"void({', '.join(['int64_t'] + args)})"


def write(path, text):
    try:
        if open(path, encoding='utf-8').read() == text:
            return
    except FileNotFoundError:
        pass
    open(path, 'w', encoding='utf-8').write(text)


HEADER = '// Generated from operations.txt by tools/gen_bridge.py; edit the table, not this file.\n'


def gen_interface(ops):
    out = [HEADER, '#pragma once\n\n#include "bridge/core_future.h"\n#include "bridge/core_stream.h"\n#include "bridge/corvidex_platform.h"\n'
           '#include "bridge/event_to_ui.h"\n#include "bridge/uuid.h"\n#include "bridge/wire_decoders.h"\n\n'
           '#include <cstdint>\n#include <memory>\n#include <optional>\n#include <string>\n#include <string_view>\n#include <vector>\n\n'
           'namespace zr {\n\n']
    for op in ops:
        names = ', '.join(f'"{n}"' for n, _ in op['args'])
        if op['args']:
            out.append(f"inline constexpr std::string_view {desc_name(op)}Args[] = {{{names}}};\n")
    out.append('\n// The bridge: one method per core operation, each in its fixed manner.\nclass Corvidex {\npublic:\n  virtual ~Corvidex() = default;\n\n')
    for op in ops:
        argspan = f"{desc_name(op)}Args" if op['args'] else '{}'
        out.append(f"  static constexpr CallDescription {desc_name(op)}{{\"{op['name']}\", {argspan}}};\n")
    out.append('\n')
    for op in ops:
        out.append(f"  virtual {ret_type(op)} {op['method']}({params(op)}) = 0;\n")
    out.append('};\n\n}  // namespace zr\n')
    return ''.join(out)


def gen_slots(ops):
    out = [HEADER]
    for op in ops:
        out.append(f"ExportSlot<{native_sig(op)}> wire_{op['name']}{{\"wire_{op['name']}\"}};\n")
    return ''.join(out)


def gen_impl_h(ops):
    out = [HEADER, '#pragma once\n\n#include "bridge/corvidex.h"\n\n#include <QObject>\n\n#include <memory>\n\nnamespace zr {\n\n'
           'class CorvidexImpl final : public Corvidex {\npublic:\n'
           '  // Builds the one bridge of a window; a second one for the same window is refused.\n'
           '  static std::unique_ptr<CorvidexImpl> create(QObject* window, SymbolLookup lookup);\n\n'
           '  CorvidexPlatform& platform() { return platform_; }\n\n']
    for op in ops:
        out.append(f"  {ret_type(op)} {op['method']}({params(op)}) override;\n")
    out.append('\nprivate:\n  explicit CorvidexImpl(CorvidexPlatform platform) : platform_(std::move(platform)) {}\n'
               '  CorvidexPlatform platform_;\n};\n\n}  // namespace zr\n')
    return ''.join(out)


def gen_impl_cpp(ops):
    out = [HEADER, '#include "bridge/corvidex_impl.h"\n\nnamespace zr {\n\nusing namespace wire;\n\n']
    exe = {'sync': 'executeSync', 'future': 'executeNormal', 'stream': 'executeStream'}
    for op in ops:
        call_args = ''.join(f", {n}" for n, _ in op['args'])
        out.append(f"{ret_type(op)} CorvidexImpl::{op['method']}({params(op)}) {{\n"
                   f"  return platform_.{exe[op['manner']]}({desc_name(op)}, platform_.wire().wire_{op['name']}, "
                   f"&{DECODER[op['result']]}{call_args});\n}}\n\n")
    out.append('}  // namespace zr\n')
    return ''.join(out)


def gen_scoped_h(ops):
    out = [HEADER, '#pragma once\n\n#include "bridge/corvidex.h"\n\n#include <functional>\n\nnamespace zr {\n\n'
           '// A window\'s bridge as a scope inside the window sees it: each call goes to the\n'
           '// window\'s bridge, and the futures and streams it answers resume through the scope\'s\n'
           '// guard, so that the scope closing ends the flows that await them.\n'
           'class ScopedCorvidex final : public Corvidex {\npublic:\n'
           '  ScopedCorvidex(std::function<Corvidex&()> bridge, FlowGuardPtr guard)\n'
           '      : bridge_(std::move(bridge)), guard_(std::move(guard)) {}\n\n']
    for op in ops:
        out.append(f"  {ret_type(op)} {op['method']}({params(op)}) override;\n")
    out.append('\nprivate:\n  std::function<Corvidex&()> bridge_;\n  FlowGuardPtr guard_;\n};\n\n}  // namespace zr\n')
    return ''.join(out)


def gen_scoped_cpp(ops):
    out = [HEADER, '#include "bridge/corvidex_scoped.h"\n\nnamespace zr {\n\n']
    for op in ops:
        call = f"bridge_().{op['method']}({', '.join(n for n, _ in op['args'])})"
        if op['manner'] != 'sync':
            call += '.resumingThrough(guard_)'
        out.append(f"{ret_type(op)} ScopedCorvidex::{op['method']}({params(op)}) {{\n  return {call};\n}}\n\n")
    out.append('}  // namespace zr\n')
    return ''.join(out)


def gen_catalogue(ops):
    out = [HEADER, '#pragma once\n\n#include <array>\n#include <string_view>\n\nnamespace zr {\n\n'
           'struct OperationEntry {\n  std::string_view name, method, manner, result, arguments;\n};\n\n'
           f'inline constexpr std::array<OperationEntry, {len(ops)}> kOperationCatalogue{{{{\n']
    for op in ops:
        args = '; '.join(f'{n}: {t}' for n, t in op['args'])
        out.append(f"    {{\"{op['name']}\", \"{op['method']}\", \"{op['manner']}\", \"{op['result']}\", \"{args}\"}},\n")
    out.append('}};\n\n}  // namespace zr\n')
    return ''.join(out)


CORE_CONV = {
    'String': 'cvx::core::takeText({0})', 'opt_String': 'cvx::core::takeOptText({0})', 'Uuid': 'cvx::core::takeUuid({0})',
    'uint_8_list': 'cvx::core::takeBytes({0})', 'StringList': 'cvx::core::takeTextList({0})',
    'int_32_list': 'cvx::core::takeIntList({0})', 'bool': 'cvx::Value({0})', 'i32': 'cvx::Value(int64_t{{{0}}})',
    'u32': 'cvx::Value(int64_t{{{0}}})', 'usize': 'cvx::Value(static_cast<int64_t>({0}))',
    'u64': 'cvx::Value(static_cast<int64_t>({0}))',
}


def gen_core(ops):
    out = [HEADER, '#include "dispatch.h"\n\n#include <cstdint>\n\nusing cvx::core::OperationInfo;\n\n'
           'namespace cvx::core {\n\nconst std::vector<OperationInfo>& operations() {\n'
           '  static const std::vector<OperationInfo> table = {\n']
    for op in ops:
        names = ', '.join(f'"{n}"' for n, _ in op['args'])
        types = ', '.join(f'"{t}"' for _, t in op['args'])
        out.append(f"      {{\"{op['name']}\", Manner::{op['manner'].capitalize()}, \"{op['result']}\", {{{names}}}, {{{types}}}}},\n")
    out.append('  };\n  return table;\n}\n\n}  // namespace cvx::core\n\nextern "C" {\n\n')
    for i, op in enumerate(ops):
        nparams = [f"{ARG_NATIVE[t]} {n}" for n, t in op['args']]
        conv = ', '.join(CORE_CONV[t].format(n) for n, t in op['args'])
        if op['manner'] == 'sync':
            out.append(f"CVX_EXPORT CvxValue* wire_{op['name']}({', '.join(nparams)}) {{\n"
                       f"  return cvx::core::callSync({i}, {{{conv}}});\n}}\n\n")
        else:
            fn = 'callFuture' if op['manner'] == 'future' else 'callStream'
            out.append(f"CVX_EXPORT void wire_{op['name']}({', '.join(['int64_t port_'] + nparams)}) {{\n"
                       f"  cvx::core::{fn}({i}, port_, {{{conv}}});\n}}\n\n")
    out.append('}  // extern "C"\n')
    return ''.join(out)


# Simple arguments of each wire type, for calling every operation once.
SAMPLE = {
    'String': 'std::string("probe")', 'opt_String': 'std::optional<std::string>("probe")',
    'Uuid': 'probeSession', 'uint_8_list': 'std::vector<uint8_t>{1}',
    'StringList': 'std::vector<std::string>{"probe"}', 'int_32_list': 'std::vector<int32_t>{0}',
    'bool': 'false', 'i32': 'int32_t{1}', 'u32': 'uint32_t{1}', 'usize': 'uint64_t{0}', 'u64': 'uint64_t{1}',
}


def gen_calls(ops):
    out = [HEADER, '#pragma once\n\n#include "bridge/corvidex.h"\n\n#include <cstdint>\n#include <optional>\n#include <string>\n'
           '#include <vector>\n\nnamespace zr {\n\n'
           '// Calls every operation once, in the order of the table, with simple arguments.\n'
           '// `probe.sync`, `probe.future` and `probe.stream` each get the operation\'s name and a\n'
           '// callable that makes the call and answers its decoded result, future or stream.\n'
           'template <class Probe>\nvoid callEveryOperation(Corvidex& bridge, Probe& probe, const Uuid& probeSession) {\n']
    for op in ops:
        args = ', '.join(SAMPLE[t] for _, t in op['args'])
        out.append(f"  probe.{op['manner']}(\"{op['name']}\", [&] {{ return bridge.{op['method']}({args}); }});\n")
    out.append('}\n\n}  // namespace zr\n')
    return ''.join(out)


def main():
    if sys.argv[1] == '--calls':
        table, out = sys.argv[2:4]
        os.makedirs(os.path.dirname(out), exist_ok=True)
        write(out, gen_calls(read(table)))
        return
    table, bridge_dir, core_dir = sys.argv[1:4]
    ops = read(table)
    os.makedirs(bridge_dir, exist_ok=True)
    os.makedirs(core_dir, exist_ok=True)
    write(os.path.join(bridge_dir, 'corvidex.h'), gen_interface(ops))
    write(os.path.join(bridge_dir, 'corvidex_export_slots.inc'), gen_slots(ops))
    write(os.path.join(bridge_dir, 'corvidex_impl.h'), gen_impl_h(ops))
    write(os.path.join(bridge_dir, 'corvidex_impl.cpp'), gen_impl_cpp(ops))
    write(os.path.join(bridge_dir, 'corvidex_scoped.h'), gen_scoped_h(ops))
    write(os.path.join(bridge_dir, 'corvidex_scoped.cpp'), gen_scoped_cpp(ops))
    write(os.path.join(bridge_dir, 'operation_catalogue.h'), gen_catalogue(ops))
    write(os.path.join(core_dir, 'core_exports.cpp'), gen_core(ops))


if __name__ == '__main__':
    main()
