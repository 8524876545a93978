#!/usr/bin/python3
"""Checks release SBOMs: each against the published SPDX 2.3 JSON schema
(tests/release/spdx-2.3-schema.json, with Debian's python3-jsonschema),
against what it describes: the artefact's SHA-256, the SHA-256 of every
file in it as unpacked here, and each built-in component at the version its
Debian package has now; and for the minimum elements of an SBOM (NTIA,
2021): each package's supplier, name, version and purl (a Debian one with
its package's arch and the distro), the relationships that reach every
package from the one described, the author and the time; beside those,
the programs in an archive related to the program, licence texts that are
texts, and a download location that is the artefact's; one supplier, the
holder LICENSE names, on the program and the artefact, and the installer's
manufacturer the same; and, for a POSIX program or its .deb, every shared
library the program needs (its NEEDED entries, found as ldconfig finds
them) in the Debian package dpkg says holds it, at that package's version,
with a licence and the program's DEPENDS_ON, and so every package the
.deb's Depends names.

    check_sbom.py COMPONENTS_JSON SBOM=ARTEFACT...
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

import jsonschema

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spdx-2.3-schema.json")
LICENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE")


def holder():
    """The copyright holder that LICENSE names: the one supplier."""
    with open(LICENCE, encoding="utf-8") as source:
        found = re.search(r"^Copyright \(c\) [0-9, -]+ (.+)$", source.read(), re.M)
    assert found, "LICENSE names no copyright holder"
    return found.group(1)


def check_supplier(document, sbom, artefact):
    """The program's and the artefact's supplier, the SBOM's author and the
    installer's manufacturer are one name."""
    name = "Organization: " + holder()
    for package in document["packages"]:
        if package["SPDXID"] in ("SPDXRef-Program", "SPDXRef-Artefact"):
            assert package.get("supplier") == name, "%s: the supplier of %s is %r, not %r" % (
                sbom, package["SPDXID"], package.get("supplier"), name)
    assert name in document["creationInfo"].get("creators", []), "%s: its author is not %r" % (sbom, name)
    if artefact.endswith(".msi"):
        table = subprocess.run(["msiinfo", "export", artefact, "Property"], capture_output=True, text=True,
                               check=True, timeout=60).stdout
        values = dict(line.rstrip("\r").split("\t", 1) for line in table.splitlines()[3:] if "\t" in line)
        assert values.get("Manufacturer") == holder(), "%s: the installer's manufacturer %r is not %r" % (
            sbom, values.get("Manufacturer"), holder())


def library_paths():
    """Each 64-bit x86 shared library by soname, as ldconfig's cache has it."""
    cache = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True, check=True, timeout=60).stdout
    found = {}
    for line in cache.splitlines():
        match = re.match(r"\s+(\S+) \(([^)]*)\) => (/\S+)$", line)
        if match and "x86-64" in match.group(2):
            found.setdefault(match.group(1), match.group(3))
    return found


def owner(path):
    """The Debian package holding a file, as name and version."""
    real = os.path.realpath(path)
    for name in (path, real, real[len("/usr"):] if real.startswith("/usr/") else "/usr" + real):
        found = subprocess.run(["dpkg-query", "-S", name], capture_output=True, text=True, timeout=60)
        if found.returncode == 0:
            package = found.stdout.splitlines()[0].split(": ", 1)[0].split(",")[0].strip()
            version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                                     text=True, check=True, timeout=60).stdout
            return package.split(":")[0], version
    raise AssertionError("no Debian package holds %s" % path)


def check_loaded(document, sbom, artefact):
    """A POSIX program's shared libraries, and a .deb's Depends, in the SBOM."""
    with tempfile.TemporaryDirectory() as folder:
        program, depends = artefact, []
        if artefact.endswith(".deb"):
            subprocess.run(["dpkg-deb", "-x", artefact, folder], check=True, timeout=60)
            program = os.path.join(folder, "usr", "bin", "vastrel2")
            field = subprocess.run(["dpkg-deb", "-f", artefact, "Depends"], capture_output=True, text=True,
                                   check=True, timeout=60).stdout
            depends = [re.split(r"[\s(:]", choice.strip())[0] for choice in field.split(",") if choice.strip()]
        with open(program, "rb") as source:
            if source.read(4) != b"\x7fELF":
                return
        dynamic = subprocess.run(["readelf", "-d", "-W", program], capture_output=True, text=True, check=True,
                                 timeout=60).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    paths = library_paths()
    packages = {p["name"]: p for p in document["packages"]}
    depended = {r["relatedSpdxElement"] for r in document["relationships"]
                if r["spdxElementId"] == "SPDXRef-Program" and r["relationshipType"] == "DEPENDS_ON"}
    wanted = {}
    for soname in needed:
        assert soname in paths, "%s: the program needs %s, which ldconfig does not find" % (sbom, soname)
        name, version = owner(paths[soname])
        wanted[name] = (version, soname)
    for name in depends:
        wanted.setdefault(name, (None, "the .deb's Depends"))
    for name, (version, why) in sorted(wanted.items()):
        package = packages.get(name)
        assert package, "%s lacks the package %s (%s)" % (sbom, name, why)
        purls = [ref["referenceLocator"] for ref in package.get("externalRefs", []) if ref["referenceType"] == "purl"]
        if version is not None:
            assert package.get("versionInfo") == version and any(p.startswith(
                "pkg:deb/debian/%s@%s?" % (name, version)) for p in purls), "%s: %s is not at its version %s" % (
                sbom, name, version)
        assert package.get("licenseDeclared") not in (None, "", "NOASSERTION", "NONE"), \
            "%s: %s has no licence" % (sbom, name)
        assert package["SPDXID"] in depended, "%s: the program does not DEPENDS_ON %s (%s)" % (sbom, name, why)


def unpacked(artefact):
    """Each file in a zip, .deb or .msi, by its path inside, as its SHA-256."""
    with tempfile.TemporaryDirectory() as folder:
        if artefact.endswith(".zip"):
            with zipfile.ZipFile(artefact) as archive:
                archive.extractall(folder)
        elif artefact.endswith(".deb"):
            subprocess.run(["dpkg-deb", "-x", artefact, folder], check=True, timeout=60)
        elif artefact.endswith(".msi"):
            subprocess.run(["msiextract", "-C", folder, artefact], check=True, capture_output=True, timeout=60)
        else:
            return None
        found = {}
        for root, _, names in os.walk(folder):
            for name in names:
                full = os.path.join(root, name)
                if os.path.isfile(full) and not os.path.islink(full):
                    with open(full, "rb") as source:
                        found["./" + os.path.relpath(full, folder)] = hashlib.sha256(source.read()).hexdigest()
        return found


def sha256(element):
    return next(c["checksumValue"] for c in element["checksums"] if c["algorithm"] == "SHA256")


def debian_arch(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Architecture}", package],
                          capture_output=True, text=True, check=True, timeout=60).stdout.strip()


def minimum_elements(document, sbom, artefact):
    """The NTIA minimum elements, and what the release adds to them."""
    info = document["creationInfo"]
    assert any(c.startswith(("Organization: ", "Person: ")) for c in info.get("creators", [])), \
        "%s: no author of the SBOM data (an Organization or Person creator)" % sbom
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", info.get("created", "")), "%s: no time stamp" % sbom
    reached, edges = set(), {}
    for relation in document["relationships"]:
        edges.setdefault(relation["spdxElementId"], []).append(relation["relatedSpdxElement"])
    queue = ["SPDXRef-DOCUMENT"]
    while queue:
        element = queue.pop()
        for related in edges.get(element, []):
            if related not in reached:
                reached.add(related)
                queue.append(related)
    for package in document["packages"]:
        what = "%s: the package %s" % (sbom, package["SPDXID"])
        supplier = package.get("supplier", "NOASSERTION")
        assert supplier.startswith(("Organization: ", "Person: ")), "%s has no supplier" % what
        assert package.get("name") and package.get("versionInfo"), "%s has no name or version" % what
        purls = [ref["referenceLocator"] for ref in package.get("externalRefs", []) if ref["referenceType"] == "purl"]
        if package["SPDXID"] != "SPDXRef-Artefact":
            assert purls, "%s has no purl" % what
        for purl in purls:
            match = re.fullmatch(r"pkg:deb/debian/([^@]+)@([^?]+)\?arch=([^&]+)&distro=debian-\d+", purl)
            if purl.startswith("pkg:deb/"):
                assert match, "%s: %s lacks its arch or distro qualifier" % (what, purl)
                assert match.group(3) == debian_arch(match.group(1)), "%s: %s is not of %s's arch" % (
                    what, purl, match.group(1))
        assert package["SPDXID"] in reached, "%s is related to nothing the document describes" % what
        location = package["downloadLocation"]
        if package["SPDXID"] in ("SPDXRef-Artefact",) or package.get("packageFileName") == os.path.basename(artefact):
            assert location == "NOASSERTION" or (location.startswith("https://") and location.endswith(
                "/" + os.path.basename(artefact))), "%s: its download location %s is not the artefact's" % (what, location)
    for info in document.get("hasExtractedLicensingInfos", []):
        text = info["extractedText"]
        assert len(text) > 40 and "copyright file of" not in text, \
            "%s: %s carries no licence text: %r" % (sbom, info["licenseId"], text[:60])
    programs = [f["SPDXID"] for f in document.get("files", [])
                if re.fullmatch(r"\./((.*/)?vastrel[2-9]\.exe|usr/bin/vastrel[2-9])", f["fileName"])]
    related = {r["relatedSpdxElement"] for r in document["relationships"]
               if r["spdxElementId"] == "SPDXRef-Program" and r["relationshipType"] == "CONTAINS"}
    missing = [program for program in programs if program not in related]
    assert not missing, "%s: programs not related to the program: %s" % (sbom, missing)
    if artefact.endswith(".zip"):
        assert len(programs) == 8, "%s: the zip's programs are %d, not 8" % (sbom, len(programs))


def check(validator, components, sbom, artefact):
    with open(sbom, encoding="utf-8") as source:
        document = json.load(source)
    errors = sorted(validator.iter_errors(document), key=str)
    assert not errors, "%s: not SPDX 2.3: %s" % (sbom, errors[0].message)
    assert document["spdxVersion"] == "SPDX-2.3", sbom
    described = next(r["relatedSpdxElement"] for r in document["relationships"]
                     if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES")
    packages = {p["SPDXID"]: p for p in document["packages"]}
    with open(artefact, "rb") as source:
        assert sha256(packages[described]) == hashlib.sha256(source.read()).hexdigest(), \
            "%s: the SHA-256 of %s is not its own" % (sbom, artefact)
    files = unpacked(artefact)
    if files is not None:
        listed = {f["fileName"]: sha256(f) for f in document.get("files", [])}
        assert listed == files, "%s: the files listed are not those in %s: %s" % (
            sbom, artefact, sorted(set(listed.items()) ^ set(files.items()))[:3])
    for component in components:
        package = next((p for p in packages.values() if p["name"] == component["name"]), None)
        assert package is not None, "%s lacks the built-in %s" % (sbom, component["name"])
        for debian in component["packages"]:
            now = subprocess.run(["dpkg-query", "-W", "-f=${Version}", debian["name"]],
                                 capture_output=True, text=True, check=True, timeout=60).stdout
            assert now in package["versionInfo"].split(), "%s: %s is not at %s %s" % (
                sbom, component["name"], debian["name"], now)
        assert package["licenseDeclared"] == component["licence"], sbom
    defined = {info["licenseId"] for info in document.get("hasExtractedLicensingInfos", [])}
    used = {ref for p in document["packages"] for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+",
                                                                    p.get("licenseDeclared", ""))}
    assert used <= defined, "%s: licence references not defined: %s" % (sbom, sorted(used - defined))
    minimum_elements(document, sbom, artefact)
    check_supplier(document, sbom, artefact)
    check_loaded(document, sbom, artefact)
    return len(files or {})


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(SCHEMA, encoding="utf-8") as source:
        schema = json.load(source)
    validator = jsonschema.Draft201909Validator(schema)
    with open(sys.argv[1], encoding="utf-8") as source:
        components = json.load(source)
    for pair in sys.argv[2:]:
        sbom, artefact = pair.split("=", 1)
        try:
            count = check(validator, components, sbom, artefact)
        except AssertionError as failure:
            sys.exit("check_sbom: %s" % failure)
        print("%s: SPDX 2.3 with the minimum elements, %s and its %d files as they are" % (os.path.basename(sbom), os.path.basename(artefact), count))


if __name__ == "__main__":
    main()
