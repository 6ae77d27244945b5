#!/usr/bin/python3
"""The public headers declare one binary interface in two languages.

Parses include/rylscene/ with libclang (the parser binding generators such as
bindgen use) once as C++ and once as C, and holds the C declarations against
the C++ ones:

  - every C++ interface I (a class of pure virtual functions) has a C struct I
    whose only member is `const IVtbl* lpVtbl`, and IVtbl holds one function
    pointer per slot, inherited slots first, with the same names, results and
    parameters (a C++ reference is a C pointer) after a first parameter
    `I* This`; no C vtable lacks its C++ interface;
  - every record has the same size, alignment and fields at the same offsets;
  - functions, function-pointer types, enumerators and identifiers (kIID_*)
    are the same, and the functions have C linkage in C++ too;
  - every interface has exactly the slots it was published with (PUBLISHED):
    a host built against it may meet a library of that time, so a published
    table never grows or changes; new slots come as a new interface, which
    gets its row here. No two identifiers are equal.

  c_declarations.py INCLUDE_DIR [CLANG_ARGUMENT...]   (e.g. --target=...)

Exits 0 when both agree, 1 with a list of differences, 77 when the libclang
Python binding is missing (the test is then reported as skipped).
"""
import os
import re
import subprocess
import sys

try:
    import clang.cindex as ci
except ImportError:
    print("the libclang Python binding (Debian: python3-clang-14) is missing")
    sys.exit(77)

HEADERS = ("rylscene.h", "ffmpeg_source.h")

# The slots of each published interface after IUnknown's three, in order.
PUBLISHED = {
    "MediaInfo": ["GetWidth", "GetHeight", "GetFrameCount", "GetStartTime", "GetBitRate",
                  "GetCodecName", "GetDuration", "HasAudio", "GetDisplayAspect",
                  "GetVideoFormat"],
    "MediaSource": ["GetMediaInfo", "GetReadPosition", "Seek", "GetCurrentFrame",
                    "ReadNextFrame", "GetFramePosition"],
    "ISceneSeqment": ["SetStartTime", "GetStartTime", "SetEndTime", "GetEndTime",
                      "SetThreshold", "GetThreshold", "SetMinSceneLength", "GetMinSceneLength",
                      "SetMediaSource", "GetSceneCount", "GetSceneInfo", "SetCallback", "Start",
                      "Pause", "Resume", "Stop"],
    "IThumbnail": ["HasImage", "SetFromFrame", "SetFilePath", "SetFromBitmap", "GetFilePath",
                   "GetBitmap", "GetSize", "SaveToFile", "Clone"],
    "IRylThumbnailExtractor": ["SetMediaSource", "GetThumbnail", "SetTime"],
    "ISceneSeqmentEx": ["SetPictureMode", "GetPictureMode", "GetScenePicture", "GetSceneDetail",
                        "GetRunStatus", "GetRunStatusText"],
    "ISceneSeqmentDetection": ["SetDetector", "GetDetector", "SetSensitivity", "GetSensitivity",
                               "SetFrameCallback", "GetDecisionDelay"],
}
TK = ci.TypeKind
CK = ci.CursorKind
SIGNED = {TK.SCHAR, TK.SHORT, TK.INT, TK.LONG, TK.LONGLONG, TK.INT128}
# UTF-16 units are char16_t or wchar_t in C++ and unsigned short in C.
UNSIGNED = {TK.UCHAR, TK.USHORT, TK.UINT, TK.ULONG, TK.ULONGLONG, TK.UINT128, TK.CHAR16,
            TK.CHAR32, TK.WCHAR, TK.BOOL}


def parse(include, language, extra):
    source = "".join(f'#include "rylscene/{h}"\n' for h in HEADERS)
    name = "declarations." + ("cpp" if language == "c++" else "c")
    args = ["-x", language, "-std=" + ("c++17" if language == "c++" else "c11"), "-I", include]
    tu = ci.Index.create().parse(name, args + extra, unsaved_files=[(name, source)])
    errors = [d for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
    for d in errors:
        print(f"{language}: {d}")
    return tu, not errors


def ours(cursor, include):
    """Declared in one of our headers, or in a system header for the types the
    platform provides (GUID, BITMAPINFOHEADER and IUnknown on Windows)."""
    f = cursor.location.file
    return f is not None and os.path.realpath(f.name).startswith(include + os.sep)


def declarations(tu, include):
    """Our declarations, and the platform's IUnknown, which ours derive from.
    Other system declarations are not walked (the Python binding does not know
    every kind of cursor the Windows headers hold)."""
    def walk(cursor):
        for c in cursor.get_children():
            yield c
            # extern "C" blocks come as unexposed declarations before clang 16.
            if c.kind in (CK.LINKAGE_SPEC, CK.UNEXPOSED_DECL, CK.ENUM_DECL):
                yield from walk(c)

    for c in walk(tu.cursor):
        if ours(c, include) or c.spelling in ("IUnknown", "IUnknownVtbl"):
            yield c


def norm(t):
    """A type as the binary interface sees it, the same string in both languages."""
    t = t.get_canonical()
    q = "const " if t.is_const_qualified() else ""
    k = t.kind
    if k in (TK.POINTER, TK.LVALUEREFERENCE):
        return norm(t.get_pointee()) + " " + q + "*"
    if k == TK.RECORD:
        return q + "struct " + t.get_declaration().spelling
    if k == TK.ENUM:
        return q + "enum"
    if k == TK.CONSTANTARRAY:
        return f"{norm(t.element_type)}[{t.element_count}]"
    if k == TK.FUNCTIONPROTO:
        params = ", ".join(norm(a) for a in t.argument_types())
        return f"{norm(t.get_result())} ({params})"
    if k == TK.VOID:
        return q + "void"
    if k in (TK.CHAR_S, TK.CHAR_U):
        return q + "char"
    if k in SIGNED:
        return f"{q}int{8 * t.get_size()}"
    if k in UNSIGNED:
        return f"{q}uint{8 * t.get_size()}"
    if k in (TK.FLOAT, TK.DOUBLE, TK.LONGDOUBLE):
        return f"{q}float{8 * t.get_size()}"
    return q + t.spelling


def collect(tu, include, cxx):
    """What a binding needs: interfaces, records, functions, typedefs of
    function pointers, enumerators and identifiers."""
    found = {"interface": {}, "vtable": {}, "object": {}, "record": {}, "function": {},
             "callback": {}, "enumerator": {}, "iid": {}}
    records = {}
    callback_protos = []

    def record(decl):
        if decl.spelling and decl.is_definition():
            records[decl.spelling] = decl

    for c in declarations(tu, include):
        if c.kind in (CK.STRUCT_DECL, CK.CLASS_DECL) and c.is_definition():
            if cxx and c.is_abstract_record():
                found["interface"][c.spelling] = c
            elif not cxx and c.spelling.endswith("Vtbl"):
                found["vtable"][c.spelling[:-4]] = c
            else:
                record(c)
        elif c.kind == CK.FUNCTION_DECL:
            found["function"][c.spelling] = c
        elif c.kind == CK.TYPEDEF_DECL:
            t = c.underlying_typedef_type.get_canonical()
            if t.kind == TK.POINTER and t.get_pointee().kind == TK.FUNCTIONPROTO:
                found["callback"][c.spelling] = norm(t)
                callback_protos.append(t.get_pointee())
        elif c.kind == CK.ENUM_CONSTANT_DECL:
            found["enumerator"][c.spelling] = c.enum_value
        elif c.kind == CK.VAR_DECL and c.spelling.startswith("kIID_"):
            found["iid"][c.spelling] = [int(t.spelling.rstrip("uUlL"), 0) for t in c.get_tokens()
                                        if t.kind == ci.TokenKind.LITERAL]
    # The records that functions, slots and callbacks pass (FrameStats to
    # the frame callback), wherever they are declared.
    protos = [c.type for c in found["function"].values()] + callback_protos
    protos += [m.type for c in found["interface"].values() for m in c.get_children()
               if m.kind == CK.CXX_METHOD]
    protos += [f.type.get_canonical().get_pointee() for c in found["vtable"].values()
               for f in c.type.get_fields()]
    for proto in protos:
        if proto.kind != TK.FUNCTIONPROTO:
            continue
        for t in [proto.get_result()] + list(proto.argument_types()):
            t = t.get_canonical()
            while t.kind in (TK.POINTER, TK.LVALUEREFERENCE):
                t = t.get_pointee().get_canonical()
            if t.kind == TK.RECORD:
                record(t.get_declaration())
    for name, decl in records.items():
        if cxx and name in found["interface"]:
            continue
        if not cxx and name.endswith("Vtbl") and name[:-4] in found["vtable"]:
            continue
        kind = "object" if not cxx and name in found["vtable"] else "record"
        found[kind][name] = decl
    return found


def slots(interface):
    """The virtual functions of a C++ interface in slot order: bases first."""
    result = []
    for c in interface.get_children():
        if c.kind == CK.CXX_BASE_SPECIFIER:
            result += slots(c.type.get_canonical().get_declaration())
    for c in interface.get_children():
        if c.kind == CK.CXX_METHOD and c.is_virtual_method():
            params = [norm(a.type) for a in c.get_arguments()]
            result.append((c.spelling, norm(c.result_type), params))
    return result


def c_slots(vtable, interface_name, problems):
    result = []
    this = f"struct {interface_name} *"
    for f in vtable.type.get_fields():
        t = f.type.get_canonical()
        if t.kind != TK.POINTER or t.get_pointee().kind != TK.FUNCTIONPROTO:
            problems.append(f"{vtable.spelling}.{f.spelling} is not a function pointer")
            continue
        proto = t.get_pointee()
        params = [norm(a) for a in proto.argument_types()]
        if not params or params[0] != this:
            problems.append(f"{vtable.spelling}.{f.spelling}: first parameter is not {this}")
        result.append((f.spelling, norm(proto.get_result()), params[1:]))
    return result


def fields(decl):
    t = decl.type
    return (t.get_size(), t.get_align(),
            [(f.spelling, t.get_offset(f.spelling) // 8, norm(f.type)) for f in t.get_fields()])


def compare(cxx, c):
    problems = []
    for name, interface in sorted(cxx["interface"].items()):
        vtable = c["vtable"].get(name)
        if vtable is None:
            problems.append(f"interface {name} has no C vtable {name}Vtbl")
            continue
        want, got = slots(interface), c_slots(vtable, name, problems)
        for slot in range(max(len(want), len(got))):
            a = want[slot] if slot < len(want) else None
            b = got[slot] if slot < len(got) else None
            if a != b:
                problems.append(f"{name}Vtbl slot {slot}: C++ {a}, C {b}")
                break
        obj = c["object"].get(name)
        layout = fields(obj) if obj else None
        # The SDK's IUnknown points at a non-const table (CONST_VTBL).
        if layout is None or [(n, o) for n, o, _ in layout[2]] != [("lpVtbl", 0)] or \
                layout[2][0][2].replace("const ", "") != f"struct {name}Vtbl *":
            problems.append(f"C struct {name} is not {{ const {name}Vtbl* lpVtbl; }}: {layout}")
    for name in sorted(set(c["vtable"]) - set(cxx["interface"])):
        problems.append(f"C vtable {name}Vtbl has no C++ interface")
    for name, interface in sorted(cxx["interface"].items()):
        if name == "IUnknown":
            continue
        want = ["QueryInterface", "AddRef", "Release"] + PUBLISHED.get(name, [])
        got = [slot[0] for slot in slots(interface)]
        if name not in PUBLISHED:
            problems.append(f"interface {name} has no row in PUBLISHED: {got[3:]}")
        elif got != want:
            problems.append(f"interface {name} is not as published:\n  published {want}\n"
                            f"  now       {got}")

    for name in sorted(set(cxx["record"]) | set(c["record"])):
        a, b = cxx["record"].get(name), c["record"].get(name)
        if a is None or b is None:
            problems.append(f"record {name} only in {'C' if a is None else 'C++'}")
        elif fields(a) != fields(b):
            problems.append(f"record {name}: C++ {fields(a)}\n  C {fields(b)}")

    for name in sorted(set(cxx["function"]) | set(c["function"])):
        a, b = cxx["function"].get(name), c["function"].get(name)
        if a is None or b is None:
            problems.append(f"function {name} only in {'C' if a is None else 'C++'}")
            continue
        if norm(a.type) != norm(b.type):
            problems.append(f"function {name}: C++ {norm(a.type)}, C {norm(b.type)}")
        if a.mangled_name.lstrip("_") != name:
            problems.append(f"function {name} has C++ linkage ({a.mangled_name})")

    for kind in ("callback", "enumerator", "iid"):
        if cxx[kind] != c[kind]:
            problems.append(f"{kind}s differ:\n  C++ {cxx[kind]}\n  C   {c[kind]}")
    return problems


def shared_identifiers(include):
    """Identifiers defined with the same value. Read from the headers' text:
    the definitions are macro expansions, whose literals the parser does not
    hand out as tokens of the declaration."""
    values = {}
    for header in os.listdir(os.path.join(include, "rylscene")):
        with open(os.path.join(include, "rylscene", header), encoding="utf-8") as f:
            text = f.read()
        for name, args in re.findall(r"RYL_DEFINE_IID\(\s*(kIID_\w+)\s*,([^)]*)\)", text):
            value = tuple(int(a.strip(), 0) for a in args.split(","))
            values.setdefault(value, []).append(name)
    return [f"identifiers share a value: {sorted(names)}" for names in values.values()
            if len(names) > 1]


def resource_dir():
    """Clang's own headers (stddef.h, the intrinsics), which libclang may not
    find from where the distribution installs it."""
    for clang in ("clang-14", "clang"):
        try:
            out = subprocess.run([clang, "-print-resource-dir"], capture_output=True, text=True)
        except OSError:
            continue
        if out.returncode == 0 and os.path.isdir(out.stdout.strip()):
            return ["-resource-dir", out.stdout.strip()]
    return []


def main():
    include = os.path.realpath(sys.argv[1])
    extra = resource_dir() + sys.argv[2:]
    cxx_tu, cxx_ok = parse(include, "c++", extra)
    c_tu, c_ok = parse(include, "c", extra)
    if not (cxx_ok and c_ok):
        return 1
    cxx, c = collect(cxx_tu, include, True), collect(c_tu, include, False)
    problems = compare(cxx, c) + shared_identifiers(include)
    if not cxx["interface"] or not cxx["record"]:
        problems.append("no interface or record found: is the include folder right?")
    for p in problems:
        print(p)
    print(f"{len(cxx['interface'])} interfaces, {len(cxx['record'])} records, "
          f"{len(cxx['function'])} functions, {len(cxx['iid'])} identifiers: "
          + ("the C declarations differ" if problems else "C and C++ agree"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
