#!/usr/bin/env python3
"""An SPDX 2.3 document (JSON) for one release artefact.

    sbom.py KIND ARTEFACT OUTPUT VERSION COMPONENTS_JSON LICENCE_FILE

KIND: exe or binary (the program itself), zip, msi or deb (a package of
files, each listed with its SHA-1 and SHA-256, the programs among them
related to the program). COMPONENTS_JSON: what the toolchain linked into
the program, with each Debian package's version, as third_party_notices.py
wrote it from the link map. A POSIX program's SBOM (binary, deb) also lists
each Debian package whose shared libraries the program loads, read off the
program (its NEEDED entries, as its dynamic loader resolves them, and
theirs) and dpkg, at its version, each related by DEPENDS_ON; their
licences are doc/runtime-components.json's "posix-loaded". Each package
names its supplier (the program and the artefact: the holder that LICENSE
names, as the installer's manufacturer and winget's publisher are) and a
purl, the Debian ones with the package's arch and the distro; a licence
that SPDX does not list carries its text, quoted from the package's
copyright file; the artefact has its download location when the release
has a real address (cmake/release_address.py). The document holds no time
but SOURCE_DATE_EPOCH's and a namespace made from the artefact's SHA-256,
so one artefact always gets the same bytes.
"""
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import uuid
import zipfile

import release_address

PROGRAM_LICENCE = "MIT"
TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "doc", "runtime-components.json")
# The programs in each kind of artefact: the program under each name.
PROGRAM_FILE = re.compile(r"(.*/)?vastrel[2-9]\.exe|usr/bin/vastrel[2-9]")


def digests(data):
    return [{"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()},
            {"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()}]


def zip_members(path):
    with zipfile.ZipFile(path) as archive:
        return [(info.filename, archive.read(info)) for info in archive.infolist() if not info.is_dir()]


def deb_members(path):
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True, check=True).stdout
    with tempfile.TemporaryFile() as tar_file:
        tar_file.write(data)
        tar_file.seek(0)
        with tarfile.open(fileobj=tar_file) as tar:
            return [(member.name[2:] if member.name.startswith("./") else member.name, tar.extractfile(member).read())
                    for member in tar.getmembers() if member.isfile()]


def msi_members(path):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["msiextract", "-C", folder, path], capture_output=True, check=True)
        found = []
        for root, _, names in os.walk(folder):
            for name in names:
                full = os.path.join(root, name)
                with open(full, "rb") as source:
                    found.append((os.path.relpath(full, folder).replace(os.sep, "/"), source.read()))
        return found


MEMBERS = {"zip": zip_members, "deb": deb_members, "msi": msi_members}


def spdx_id(text):
    return re.sub(r"[^A-Za-z0-9.-]", "-", text)


def licence_refs(expression):
    return sorted(set(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", expression)))


def program_copyright(licence_file):
    with open(licence_file, encoding="utf-8") as source:
        return next((line.strip() for line in source if line.strip().startswith("Copyright")), "NOASSERTION")


def supplier(licence_file):
    """The holder that LICENSE's copyright line names: one name in every artefact."""
    holder = re.fullmatch(r"Copyright \(c\) [0-9, -]+ (.+)", program_copyright(licence_file))
    if not holder:
        sys.exit("sbom.py: %s names no copyright holder" % licence_file)
    return "Organization: " + holder.group(1)


def debian_distro():
    """The distro qualifier of a Debian purl: debian-12 on bookworm."""
    with open("/etc/os-release", encoding="utf-8") as release:
        fields = dict(line.rstrip("\n").split("=", 1) for line in release if "=" in line)
    return "%s-%s" % (fields.get("ID", "debian").strip('"'), fields.get("VERSION_ID", "").strip('"'))


def debian_arch(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Architecture}", package],
                          capture_output=True, text=True, check=True).stdout.strip()


def debian_purl(name, version, distro):
    return "pkg:deb/debian/%s@%s?arch=%s&distro=%s" % (name, version, debian_arch(name), distro)


def licence_text(ref, package_names):
    """The text of each paragraph that the packages' copyright files give
    the licence of that name (LicenseRef-NAME: License: NAME), once each."""
    name = ref[len("LicenseRef-"):].lower()
    texts = []
    for package in package_names:
        with open("/usr/share/doc/%s/copyright" % package, encoding="utf-8") as source:
            blocks = re.split(r"\n[ \t]*\n", source.read())
        for block in blocks:
            lines = block.splitlines()
            for index, line in enumerate(lines):
                if not line.startswith("License:") or line[len("License:"):].strip().lower() != name:
                    continue
                body = []
                for more in lines[index + 1:]:
                    if not more[:1].isspace():
                        break
                    body.append("" if more.strip() == "." else more.strip())
                text = "\n".join(body).strip()
                if text and text not in texts:
                    texts.append(text)
    if not texts:
        sys.exit("sbom.py: no text of the licence %s in the copyright files of %s" % (name, ", ".join(package_names)))
    return "\n\n----\n\n".join(texts)


def dpkg_owner(path):
    """The Debian package (name, arch) that holds a file, under any of the
    names a merged /usr gives it."""
    real = os.path.realpath(path)
    for name in (path, real, real[len("/usr"):] if real.startswith("/usr/") else "/usr" + real):
        found = subprocess.run(["dpkg-query", "-S", name], capture_output=True, text=True)
        if found.returncode == 0:
            package = found.stdout.splitlines()[0].split(": ", 1)[0].split(",")[0].strip()
            name_part, _, arch = package.partition(":")
            return name_part, arch or debian_arch(name_part)
    sys.exit("sbom.py: no Debian package holds %s, which the program loads" % path)


def elf_needed(path):
    dynamic = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def elf_interpreter(path):
    headers = subprocess.run(["readelf", "-l", "-W", path], capture_output=True, text=True, check=True).stdout
    found = re.search(r"\[Requesting program interpreter: ([^\]]+)\]", headers)
    return found.group(1) if found else None


def loaded_libraries(program):
    """Every shared library the program loads, by soname, as its dynamic
    loader resolves them (the loader itself among them), and the sonames
    that each needs."""
    interpreter = elf_interpreter(program)
    if not interpreter:
        return {}, {}
    listing = subprocess.run([interpreter, "--list", os.path.abspath(program)], capture_output=True, text=True, check=True).stdout
    paths = {}
    for line in listing.splitlines():
        resolved = re.match(r"\s*(\S+) => (/\S+) \(0x", line)
        loader = re.match(r"\s*(/\S+) \(0x", line)
        if resolved:
            paths[resolved.group(1)] = resolved.group(2)
        elif loader:
            paths[os.path.basename(loader.group(1))] = loader.group(1)
    needs = {soname: elf_needed(path) for soname, path in paths.items()}
    needs[None] = elf_needed(program)
    return paths, needs


def loaded_packages(program, distro):
    """One SPDX package per Debian package whose libraries the program
    loads, and the DEPENDS_ON relationships: the program's on those it
    needs, and each package's on those its libraries need."""
    with open(TABLE, encoding="utf-8") as source:
        licences = {name: entry["licence"] for entry in json.load(source)["posix-loaded"] for name in entry["packages"]}
    paths, needs = loaded_libraries(program)
    owners = {soname: dpkg_owner(path) for soname, path in paths.items()}
    packages = {}
    for soname, (name, arch) in sorted(owners.items()):
        if name not in licences:
            sys.exit("sbom.py: the program loads %s from %s, whose licence doc/runtime-components.json does not give"
                     " (posix-loaded)" % (soname, name))
        version = package_version(name + ":" + arch)
        entry = packages.setdefault(name, {
            "SPDXID": "SPDXRef-Loaded-" + spdx_id(name),
            "name": name,
            "versionInfo": version,
            "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": licences[name],
            "licenseDeclared": licences[name],
            "copyrightText": "NOASSERTION",
            "comment": "Loaded at run time: ",
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": "pkg:deb/debian/%s@%s?arch=%s&distro=%s" % (
                                  name, version, arch, distro)}],
            "primaryPackagePurpose": "LIBRARY",
            "sonames": [],
        })
        entry["sonames"].append(soname)
    for entry in packages.values():
        entry["comment"] += ", ".join(entry.pop("sonames"))
    edges = set()
    for soname, needed in needs.items():
        source = "SPDXRef-Program" if soname is None else packages[owners[soname][0]]["SPDXID"]
        for other in needed:
            if other in owners:
                target = packages[owners[other][0]]["SPDXID"]
                if target != source:
                    edges.add((source, target))
    relationships = [{"spdxElementId": source, "relationshipType": "DEPENDS_ON", "relatedSpdxElement": target}
                     for source, target in sorted(edges)]
    return [packages[name] for name in sorted(packages)], relationships


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                          capture_output=True, text=True, check=True).stdout.strip()


def program_in(kind, artefact, members):
    """The POSIX program an artefact is or holds, as a file, or None."""
    if kind == "binary":
        return artefact
    if kind == "deb":
        return next((content for member, content in members if member == "usr/bin/vastrel2"), None)
    return None


def component_packages(components, distro):
    """One SPDX package per component, named for it, at its Debian packages' versions."""
    packages = []
    for component in components:
        versions = sorted({p["version"] for p in component["packages"]})
        packages.append({
            "SPDXID": "SPDXRef-Component-" + spdx_id(component["name"]),
            "name": component["name"],
            "versionInfo": " ".join(versions),
            "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": component["licence"],
            "licenseDeclared": component["licence"],
            "copyrightText": "NOASSERTION",
            "comment": "Built in from " + ", ".join(component["files"]),
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": debian_purl(p["name"], p["version"], distro)}
                             for p in component["packages"]],
            "primaryPackagePurpose": "LIBRARY",
        })
    return packages


def document(kind, artefact, version, components, licence_file, epoch):
    with open(artefact, "rb") as source:
        data = source.read()
    name = os.path.basename(artefact)
    artefact_sha256 = hashlib.sha256(data).hexdigest()
    created = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    copyright_text = program_copyright(licence_file)
    address = release_address.download_url()
    location = "NOASSERTION"
    if address and not release_address.is_placeholder(address):
        location = "%s/%s" % (address.replace("{version}", version), name)
    program = {
        "SPDXID": "SPDXRef-Program",
        "name": "vastrel2",
        "versionInfo": version,
        "supplier": supplier(licence_file),
        "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                          "referenceLocator": "pkg:generic/vastrel2@%s?arch=x86_64" % version}],
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": PROGRAM_LICENCE,
        "licenseDeclared": PROGRAM_LICENCE,
        "copyrightText": copyright_text,
        "primaryPackagePurpose": "APPLICATION",
    }
    packages, files, relationships = [program], [], []
    members = sorted(MEMBERS[kind](artefact)) if kind in MEMBERS else []
    if kind in MEMBERS:
        for member, content in members:
            files.append({"SPDXID": "SPDXRef-File-" + spdx_id(member), "fileName": "./" + member,
                          "checksums": digests(content), "licenseConcluded": "NOASSERTION",
                          "copyrightText": "NOASSERTION"})
        # The package verification code: SHA-1 over the files' sorted SHA-1s.
        code = hashlib.sha1("".join(sorted(hashlib.sha1(c).hexdigest() for _, c in members)).encode()).hexdigest()
        packages.insert(0, {
            "SPDXID": "SPDXRef-Artefact",
            "name": name,
            "packageFileName": name,
            "versionInfo": version,
            "supplier": supplier(licence_file),
            "downloadLocation": location,
            "filesAnalyzed": True,
            "packageVerificationCode": {"packageVerificationCodeValue": code},
            "checksums": digests(data),
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION",
            "licenseInfoFromFiles": ["NOASSERTION"],
            "copyrightText": "NOASSERTION",
            "primaryPackagePurpose": "INSTALL" if kind != "zip" else "ARCHIVE",
        })
        described = "SPDXRef-Artefact"
        relationships += [{"spdxElementId": described, "relationshipType": "CONTAINS", "relatedSpdxElement": f["SPDXID"]}
                          for f in files]
        relationships.append({"spdxElementId": described, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": "SPDXRef-Program"})
        # The program under each of its names: the zip's eight, the .msi's
        # one (the install copies it), the .deb's one.
        relationships += [{"spdxElementId": "SPDXRef-Program", "relationshipType": "CONTAINS",
                           "relatedSpdxElement": f["SPDXID"]}
                          for f in files if PROGRAM_FILE.fullmatch(f["fileName"][2:])]
    else:
        program["packageFileName"] = name
        program["checksums"] = digests(data)
        program["downloadLocation"] = location
        described = "SPDXRef-Program"
    distro = debian_distro()
    packages += component_packages(components, distro)
    posix_program = program_in(kind, artefact, members)
    if isinstance(posix_program, bytes):
        with tempfile.NamedTemporaryFile(suffix=".vastrel2") as copy:
            copy.write(posix_program)
            copy.flush()
            loaded, depends = loaded_packages(copy.name, distro)
    elif posix_program:
        loaded, depends = loaded_packages(posix_program, distro)
    else:
        loaded, depends = [], []
    packages += loaded
    relationships.insert(0, {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                             "relatedSpdxElement": described})
    relationships += [{"spdxElementId": "SPDXRef-Program", "relationshipType": "STATIC_LINK",
                       "relatedSpdxElement": p["SPDXID"]} for p in packages if p["SPDXID"].startswith("SPDXRef-Component-")]
    relationships += depends
    refs = sorted({ref for c in components for ref in licence_refs(c["licence"])})
    extracted = [{"licenseId": ref, "name": ref[len("LicenseRef-"):],
                  "extractedText": licence_text(ref, sorted({p["name"] for c in components if ref in c["licence"]
                                                             for p in c["packages"]}))}
                 for ref in refs]
    result = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        "documentNamespace": "https://spdx.org/spdxdocs/%s-%s" % (name, uuid.uuid5(uuid.NAMESPACE_URL, artefact_sha256)),
        "creationInfo": {"created": created, "creators": [supplier(licence_file),
                                                          "Tool: vastrel2-release-sbom-" + version]},
        "packages": packages,
        "relationships": relationships,
    }
    if files:
        result["files"] = files
    if extracted:
        result["hasExtractedLicensingInfos"] = extracted
    return result


def main():
    if len(sys.argv) != 7 or sys.argv[1] not in ("exe", "binary", "zip", "msi", "deb"):
        sys.exit(__doc__)
    kind, artefact, output, version, components_file, licence_file = sys.argv[1:]
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        sys.exit("sbom.py: SOURCE_DATE_EPOCH is not set")
    with open(components_file, encoding="utf-8") as source:
        components = json.load(source)
    result = document(kind, artefact, version, components, licence_file, epoch)
    with open(output, "w", encoding="utf-8", newline="\n") as target:
        json.dump(result, target, indent=2, sort_keys=True, ensure_ascii=False)
        target.write("\n")


if __name__ == "__main__":
    main()
