#!/usr/bin/env python3
"""Compiles the program's Windows resource script and checks what lands in the executable.

The resource script is compiled with the MinGW resource compiler into a .res file, which is
then read back byte by byte: the version record, the icon group, the icons and the application
manifest. With --self-test, deliberately damaged copies of the sources are compiled too and each
must be rejected, so that a check which passes anything is caught.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG_NEUTRAL = 0

EXPECTED_STRINGS = {
    "CompanyName": "Tessivar Distribution",
    "FileDescription": "Varnelo",
    "FileVersion": "1.0.0",
    "ProductName": "Varnelo",
    "ProductVersion": "1.0.0",
}
EXPECTED_TABLE = "000004b0"
EXPECTED_TRANSLATION = struct.pack("<HH", 0x0000, 1200)
EXPECTED_ICON_SIZES = [256, 64, 48, 32, 16]
ASM_NS = "{urn:schemas-microsoft-com:asm.v1}"
EXPECTED_CONTROLS_IDENTITY = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}


class CheckError(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckError(message)


def align4(offset):
    return (offset + 3) & ~3


# ------------------------------------------------------------------ .res container


def read_id(data, offset):
    """A type or name field: 0xFFFF + ordinal, or a zero-terminated UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, offset)
    if first == 0xFFFF:
        (ordinal,) = struct.unpack_from("<H", data, offset + 2)
        return ordinal, offset + 4
    end = offset
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[offset:end].decode("utf-16-le"), end + 2


def read_res(path):
    """Returns [(type, name, language, bytes)] of a 32-bit .res file."""
    with open(path, "rb") as f:
        data = f.read()
    entries = []
    offset = 0
    while offset < len(data):
        expect(offset + 8 <= len(data), f"{path}: truncated resource header")
        data_size, header_size = struct.unpack_from("<II", data, offset)
        rtype, pos = read_id(data, offset + 8)
        name, pos = read_id(data, pos)
        pos = align4(pos)
        _data_version, _flags, language, _version, _characteristics = struct.unpack_from(
            "<IHHII", data, pos
        )
        body_start = offset + header_size
        body = data[body_start : body_start + data_size]
        expect(len(body) == data_size, f"{path}: truncated resource body")
        # The leading empty entry only marks the file as a 32-bit .res.
        if not (data_size == 0 and rtype == 0 and name == 0):
            entries.append((rtype, name, language, body))
        offset = align4(body_start + data_size)
    return entries


def only(entries, rtype, what):
    found = [e for e in entries if e[0] == rtype]
    expect(len(found) == 1, f"expected exactly one {what} resource, found {len(found)}")
    return found[0]


# ------------------------------------------------------------------ version record


def read_node(data, offset):
    """One node of the version record tree: (key, value bytes, is_text, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    expect(length >= 6 and end <= len(data), "version record: node length out of range")
    key_end = offset + 6
    while struct.unpack_from("<H", data, key_end)[0] != 0:
        key_end += 2
    key = data[offset + 6 : key_end].decode("utf-16-le")
    pos = align4(key_end + 2)
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[pos : pos + value_bytes]
    pos = align4(pos + value_bytes)
    children = []
    while pos < end:
        child = read_node(data, pos)
        children.append(child)
        pos = align4(child[4])
    return key, value, value_type == 1, children, end


def text_value(raw):
    text = raw.decode("utf-16-le")
    return text.split("\0", 1)[0]


def check_version(entries):
    rtype, name, language, body = only(entries, RT_VERSION, "version")
    expect(name == 1, f"version record has id {name!r}, expected 1")
    expect(language == LANG_NEUTRAL, f"version record language is {language:#06x}, expected neutral")
    key, fixed, _is_text, children, _ = read_node(body, 0)
    expect(key == "VS_VERSION_INFO", f"version record key is {key!r}")
    expect(len(fixed) == 52, "version record has no fixed file information")
    (signature, _struc, file_ms, file_ls, product_ms, product_ls, _mask, flags, file_os,
     file_type, _subtype, _date_ms, _date_ls) = struct.unpack("<13I", fixed)
    expect(signature == 0xFEEF04BD, "fixed file information has a bad signature")
    expect((file_ms, file_ls) == (0x00010000, 0), f"numeric file version is {file_ms:#x},{file_ls:#x}, expected 1.0.0.0")
    expect((product_ms, product_ls) == (0x00010000, 0), f"numeric product version is {product_ms:#x},{product_ls:#x}, expected 1.0.0.0")
    expect(flags == 0, f"file flags are {flags:#x}, expected none (no debug, pre-release or patched build)")
    expect(file_os == 0x40004, f"file OS is {file_os:#x}, expected VOS_NT_WINDOWS32")
    expect(file_type == 1, f"file type is {file_type}, expected VFT_APP")

    blocks = {child[0]: child for child in children}
    expect(sorted(blocks) == ["StringFileInfo", "VarFileInfo"] and len(children) == 2,
           f"version record blocks are {[c[0] for c in children]}")

    tables = blocks["StringFileInfo"][3]
    expect([t[0] for t in tables] == [EXPECTED_TABLE],
           f"string tables are {[t[0] for t in tables]}, expected only {EXPECTED_TABLE!r}")
    strings = {}
    for s_key, s_value, s_is_text, _c, _e in tables[0][3]:
        expect(s_is_text, f"version string {s_key!r} is not text")
        expect(s_key not in strings, f"version string {s_key!r} appears twice")
        strings[s_key] = text_value(s_value)
    expect(strings == EXPECTED_STRINGS, f"version strings are {strings}, expected {EXPECTED_STRINGS}")

    var_children = blocks["VarFileInfo"][3]
    expect([v[0] for v in var_children] == ["Translation"], "VarFileInfo must hold only Translation")
    translation = var_children[0][1]
    expect(translation == EXPECTED_TRANSLATION,
           f"Translation is {translation.hex()}, expected language neutral with code page 1200")


# ------------------------------------------------------------------ icons


def read_ico(path):
    """[(width, height, bit_count, image bytes)] of an .ico file, in file order."""
    with open(path, "rb") as f:
        data = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    expect(reserved == 0 and kind == 1, f"{path} is not an icon file")
    images = []
    for i in range(count):
        w, h, _colors, _res, _planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((w or 256, h or 256, bits, data[offset : offset + size]))
    return images


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def image_format(image):
    """(width, height, description, is 32-bit RGBA) of an icon image, PNG or bitmap."""
    if image.startswith(PNG_SIGNATURE):
        width, height, depth, colour_type = struct.unpack(">IIBB", image[16:26])
        return width, height, f"PNG depth {depth} colour type {colour_type}", depth == 8 and colour_type == 6
    header_size, width, double_height, planes, bits = struct.unpack_from("<IiiHH", image, 0)
    expect(header_size >= 40, "icon image is neither PNG nor a bitmap")
    return width, double_height // 2, f"bitmap {bits} bit", planes == 1 and bits == 32


def check_icons(entries, ico_path):
    _t, name, _lang, group = only(entries, RT_GROUP_ICON, "icon group")
    expect(name == 1, f"icon group has id {name!r}, expected 1")
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    expect(reserved == 0 and kind == 1, "icon group header is malformed")
    icons = {e[1]: e[3] for e in entries if e[0] == RT_ICON}
    expect(len(icons) == count, f"{len(icons)} icon images for {count} group entries")
    sizes, images = [], []
    for i in range(count):
        w, h, _colors, _res, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        w, h = w or 256, h or 256
        expect(w == h, f"icon entry {i} is {w}x{h}, not square")
        expect(bits == 32 and planes == 1, f"{w} px icon entry declares {bits} bit, {planes} planes")
        expect(icon_id in icons, f"{w} px icon entry points at missing image {icon_id}")
        image = icons[icon_id]
        expect(len(image) == size, f"{w} px icon entry size {size} does not match its image ({len(image)})")
        iw, ih, description, rgba = image_format(image)
        expect((iw, ih) == (w, h), f"{w} px icon entry holds a {iw}x{ih} image")
        expect(rgba, f"{w} px icon image is {description}, expected 32-bit RGBA")
        sizes.append(w)
        images.append(image)
    expect(sizes == EXPECTED_ICON_SIZES, f"icon sizes are {sizes}, expected {EXPECTED_ICON_SIZES}")
    # The compiled group must carry the committed icon file unchanged.
    expect(images == [img for _w, _h, _b, img in read_ico(ico_path)], f"compiled icons differ from {ico_path}")


def check_window_icon(png_path):
    with open(png_path, "rb") as f:
        image = f.read()
    expect(image.startswith(PNG_SIGNATURE), f"{png_path} is not a PNG file")
    width, height, description, rgba = image_format(image)
    expect((width, height) == (256, 256) and rgba,
           f"{png_path} is {width}x{height} {description}, expected 256x256 RGBA")


# ------------------------------------------------------------------ manifest


def check_manifest(entries, manifest_path):
    _t, name, _lang, body = only(entries, RT_MANIFEST, "manifest")
    expect(name == 1, f"manifest has id {name!r}, expected 1 (the process manifest)")
    with open(manifest_path, "rb") as f:
        expect(body == f.read(), f"compiled manifest differs from {manifest_path}")
    try:
        root = ET.fromstring(body)
    except ET.ParseError as error:
        raise CheckError(f"manifest is not well-formed XML: {error}")
    expect(root.tag == ASM_NS + "assembly", f"manifest root is {root.tag}")
    expect(root.get("manifestVersion") == "1.0", "manifest version is not 1.0")
    expect([c.tag for c in root] == [ASM_NS + "dependency"],
           f"manifest declares {[c.tag.replace(ASM_NS, '') for c in root]}, expected only a dependency")
    dependent = list(root[0])
    expect([c.tag for c in dependent] == [ASM_NS + "dependentAssembly"], "dependency must hold one dependentAssembly")
    identity = list(dependent[0])
    expect([c.tag for c in identity] == [ASM_NS + "assemblyIdentity"] and len(list(identity[0])) == 0,
           "dependentAssembly must hold one assemblyIdentity")
    expect(dict(identity[0].attrib) == EXPECTED_CONTROLS_IDENTITY,
           f"dependency is {dict(identity[0].attrib)}, expected {EXPECTED_CONTROLS_IDENTITY}")


# ------------------------------------------------------------------ driver


def compile_rc(windres, preprocessor, rc_path, out_path):
    command = [windres, f"--preprocessor={preprocessor}", "--preprocessor-arg=-E",
               "--preprocessor-arg=-xc", "--preprocessor-arg=-DRC_INVOKED",
               "-O", "res", "-i", rc_path, "-o", out_path]
    # Run away from the script's folder: its relative file names must resolve from the script.
    result = subprocess.run(command, cwd=os.path.dirname(out_path), capture_output=True, text=True)
    if result.returncode != 0:
        raise CheckError(f"{os.path.basename(windres)} failed:\n{result.stderr.strip()}")


def check_tree(windres, preprocessor, shell_dir, res_path):
    rc_path = os.path.join(shell_dir, "windows", "varnelo.rc")
    compile_rc(windres, preprocessor, rc_path, res_path)
    entries = read_res(res_path)
    types = sorted({e[0] for e in entries})
    expect(types == sorted([RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST]),
           f"unexpected resource types {types}")
    check_version(entries)
    check_icons(entries, os.path.join(shell_dir, "icons", "icon.ico"))
    check_manifest(entries, os.path.join(shell_dir, "windows", "varnelo.manifest"))
    check_window_icon(os.path.join(shell_dir, "icons", "icon-256.png"))
    return entries


def replace_in(path, old, new):
    with open(path, "r", encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        raise RuntimeError(f"self-test: {old!r} not found in {path}")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


def drop_icon_image(path, size):
    images = [img for img in read_ico(path) if img[0] != size]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory, blobs = b"", b""
    for w, h, bits, data in images:
        directory += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, bits, len(data), offset + len(blobs))
        blobs += data
    with open(path, "wb") as f:
        f.write(header + directory + blobs)


RC, MANIFEST = "windows/varnelo.rc", "windows/varnelo.manifest"

# (name, damage, text the rejection must contain)
FAULTS = [
    ("string version", lambda d: replace_in(f"{d}/{RC}", '"FileVersion", "1.0.0"', '"FileVersion", "1.0.1"'), "version strings"),
    ("extra string", lambda d: replace_in(f"{d}/{RC}", 'VALUE "ProductName"', 'VALUE "LegalCopyright", "x"\n VALUE "ProductName"'), "version strings"),
    ("missing string", lambda d: replace_in(f"{d}/{RC}", 'VALUE "CompanyName", "Tessivar Distribution"', ""), "version strings"),
    ("US English table", lambda d: replace_in(f"{d}/{RC}", 'BLOCK "000004b0"', 'BLOCK "040904b0"'), "string tables"),
    ("translation", lambda d: replace_in(f"{d}/{RC}", '"Translation", 0x0, 1200', '"Translation", 0x409, 1200'), "Translation"),
    ("numeric file version", lambda d: replace_in(f"{d}/{RC}", "FILEVERSION 1,0,0,0", "FILEVERSION 1,0,0,1"), "numeric file version"),
    ("numeric product version", lambda d: replace_in(f"{d}/{RC}", "PRODUCTVERSION 1,0,0,0", "PRODUCTVERSION 1,2,0,0"), "numeric product version"),
    ("resource language", lambda d: replace_in(f"{d}/{RC}", "LANGUAGE 0, 0", "LANGUAGE 9, 1"), "language"),
    ("icon with four images", lambda d: drop_icon_image(f"{d}/icons/icon.ico", 48), "icon sizes"),
    ("missing icon file", lambda d: os.remove(f"{d}/icons/icon.ico"), "failed"),
    ("manifest privilege level", lambda d: replace_in(f"{d}/{MANIFEST}", "</assembly>",
        '<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>'
        '<requestedExecutionLevel level="asInvoker" uiAccess="false"/></requestedPrivileges></security>'
        "</trustInfo>\n</assembly>"), "expected only a dependency"),
    ("manifest controls version", lambda d: replace_in(f"{d}/{MANIFEST}", 'version="6.0.0.0"', 'version="5.82.0.0"'), "dependency is"),
    ("manifest not XML", lambda d: replace_in(f"{d}/{MANIFEST}", "</assembly>", "</assembly"), "well-formed"),
    ("manifest missing", lambda d: replace_in(f"{d}/{RC}", '1 24 "varnelo.manifest"', ""), "unexpected resource types"),
]


def self_test(windres, preprocessor, shell_dir, work):
    failures = 0

    def fresh_copy(name):
        root = os.path.join(work, name.replace(" ", "-"))
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "icons"))
        shutil.copytree(os.path.join(shell_dir, "windows"), os.path.join(root, "windows"))
        for f in ("icon.ico", "icon-256.png"):
            shutil.copy(os.path.join(shell_dir, "icons", f), os.path.join(root, "icons", f))
        return root

    # The undamaged copy must pass, or every rejection below proves nothing.
    root = fresh_copy("control")
    check_tree(windres, preprocessor, root, os.path.join(root, "varnelo.res"))
    print("self-test: undamaged copy accepted")

    for name, damage, reason in FAULTS:
        root = fresh_copy(name)
        damage(root)
        try:
            check_tree(windres, preprocessor, root, os.path.join(root, "varnelo.res"))
        except CheckError as error:
            if reason in str(error):
                print(f"self-test: {name}: rejected ({str(error).splitlines()[0]})")
                continue
            print(f"self-test: {name}: rejected for the wrong reason: {error}")
        else:
            print(f"self-test: {name}: NOT rejected")
        failures += 1
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--windres", required=True)
    parser.add_argument("--preprocessor", required=True, help="a C preprocessor driver taking -E -xc")
    parser.add_argument("--shell-dir", required=True, help="the shell/ folder of the source tree")
    parser.add_argument("--work-dir", required=True, help="scratch folder in the build tree")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()

    if not shutil.which(args.windres):
        print(f"error: resource compiler {args.windres!r} not found (scripts/install-deps.sh installs it)")
        return 1
    os.makedirs(args.work_dir, exist_ok=True)
    try:
        if args.self_test:
            with tempfile.TemporaryDirectory(dir=args.work_dir) as work:
                failures = self_test(args.windres, args.preprocessor, args.shell_dir, work)
            print(f"{len(FAULTS) - failures} of {len(FAULTS)} damaged resources rejected")
            return 1 if failures else 0
        res_path = os.path.join(args.work_dir, "varnelo.res")
        entries = check_tree(args.windres, args.preprocessor, args.shell_dir, res_path)
    except CheckError as error:
        print(f"error: {error}")
        return 1
    print(f"{res_path}: {len(entries)} resources: version record, "
          f"icon group of {len(EXPECTED_ICON_SIZES)} images, manifest: all as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
