#!/usr/bin/python3
"""The identity Windows shows for our programs: each carries the app's icon and a version resource naming the
product, its version, the company and what the program is. Read with pefile, as Windows reads it.
Usage: identity.py <version> <product> <company> <program.exe>... Exit 77 when python3-pefile is missing."""
import sys

try:
    import pefile
except ImportError:
    print("SKIP: python3-pefile is not installed")
    sys.exit(77)

version, product, company = sys.argv[1:4]
failures = []


def check(condition, what):
    print(("PASS  " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


for path in sys.argv[4:]:
    name = path.rsplit("/", 1)[-1]
    pe = pefile.PE(path, fast_load=False)
    strings = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    if fixed is not None:
        shown = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16,
                 fixed.FileVersionLS & 0xFFFF)
        check(shown == numbers, "%s: file version %s" % (name, ".".join(map(str, shown))))
    else:
        check(False, "%s: a version resource" % name)
    check(strings.get("ProductName") == product, "%s: product %r" % (name, strings.get("ProductName")))
    check(strings.get("ProductVersion") == version, "%s: product version %r" % (name, strings.get("ProductVersion")))
    check(strings.get("CompanyName") == company, "%s: company %r" % (name, strings.get("CompanyName")))
    check(bool(strings.get("FileDescription")), "%s: description %r" % (name, strings.get("FileDescription")))
    check(strings.get("OriginalFilename") == name, "%s: original file name %r" % (name, strings.get("OriginalFilename")))
    icons = []
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        icons = [e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries
                 if e.id == pefile.RESOURCE_TYPE["RT_GROUP_ICON"]]
    check(bool(icons), "%s: carries the app's icon" % name)

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
