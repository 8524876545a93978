#!/usr/bin/env python3
"""An SPDX 2.3 document (JSON) for one release artefact.

    sbom.py KIND ARTEFACT OUTPUT VERSION COMPONENTS_JSON LICENCE_FILE

KIND: exe or binary (the program itself), zip, msi or deb (a package of
files, each listed with its SHA-1 and SHA-256). COMPONENTS_JSON: what the
toolchain linked into the program, with each Debian package's version, as
third_party_notices.py wrote it from the link map. The document holds no
time but SOURCE_DATE_EPOCH's and a namespace made from the artefact's
SHA-256, so one artefact always gets the same bytes.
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

PROGRAM_LICENCE = "MIT"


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


def component_packages(components):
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
                              "referenceLocator": "pkg:deb/debian/%s@%s" % (p["name"], p["version"])}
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
    program = {
        "SPDXID": "SPDXRef-Program",
        "name": "vastrel2",
        "versionInfo": version,
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": PROGRAM_LICENCE,
        "licenseDeclared": PROGRAM_LICENCE,
        "copyrightText": copyright_text,
        "primaryPackagePurpose": "APPLICATION",
    }
    packages, files, relationships = [program], [], []
    if kind in MEMBERS:
        members = sorted(MEMBERS[kind](artefact))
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
            "downloadLocation": "NOASSERTION",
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
    else:
        program["packageFileName"] = name
        program["checksums"] = digests(data)
        described = "SPDXRef-Program"
    packages += component_packages(components)
    relationships.insert(0, {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                             "relatedSpdxElement": described})
    relationships += [{"spdxElementId": "SPDXRef-Program", "relationshipType": "STATIC_LINK",
                       "relatedSpdxElement": p["SPDXID"]} for p in packages if p["SPDXID"].startswith("SPDXRef-Component-")]
    refs = sorted({ref for c in components for ref in licence_refs(c["licence"])})
    extracted = [{"licenseId": ref, "name": ref[len("LicenseRef-"):],
                  "extractedText": "The licence of that name in the Debian copyright file of "
                                   + ", ".join(sorted({p["name"] for c in components if ref in c["licence"]
                                                       for p in c["packages"]}))
                                   + ", quoted whole in the release's third-party notices."}
                 for ref in refs]
    result = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        "documentNamespace": "https://spdx.org/spdxdocs/%s-%s" % (name, uuid.uuid5(uuid.NAMESPACE_URL, artefact_sha256)),
        "creationInfo": {"created": created, "creators": ["Organization: Vastrel2 developers",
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
