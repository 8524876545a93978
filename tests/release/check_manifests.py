#!/usr/bin/env python3
"""Checks the winget and Scoop manifests that the release writes, as each
package manager and its reviewers would read them:
- each file against its format's published JSON schema (tests/release/schemas/);
- the winget files agree on the package and its version, and are the
  release's version;
- the hash each carries is its file's SHA-256 (and its published .sha256),
  each address ends in its file's name, and every program they name is in
  the archive where they say: vastrel2.exe to vastrel9.exe, no more, no fewer;
- what the reviewers ask beyond the schemas: winget: https addresses, the
  zip and the MSI for one user and for the machine (one installer for each
  architecture, type and scope), the MSI's own ProductCode and UpgradeCode,
  PublisherUrl, LicenseUrl and the release notes; the MSI's InstallerType
  (msi, wix only for a package the WiX toolset made, by its summary), and
  its machine entry telling the per-user package ALLUSERS=1 and requiring
  elevation, since winget passes nothing for the machine scope; Scoop:
  homepage, an SPDX licence, notes, checkver, and autoupdate from the same
  address with $version in place of the version.

    check_manifests.py FOLDER VERSION   (FOLDER: the Windows build, e.g. build-windows)
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import zipfile

import jsonschema
import yaml

SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schemas")


def holder():
    """The copyright holder that LICENSE names: the one publisher, supplier and manufacturer."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE"), encoding="utf-8") as source:
        return re.search(r"^Copyright \(c\) [0-9, -]+ (.+)$", source.read(), re.M).group(1)


def load_schema(*path):
    with open(os.path.join(SCHEMAS, *path), encoding="utf-8") as schema_file:
        return json.load(schema_file)


def check_schema(fail, what, document, schema):
    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)
    for error in sorted(validator.iter_errors(document), key=lambda error: list(error.path)):
        fail(f"{what}: {'/'.join(map(str, error.path)) or '(top)'}: {error.message}")


def release_notes_of(version):
    """This version's English items in doc/changes.txt, as write_manifests.py joins them."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "changes.txt")
    with open(source, encoding="utf-8") as notes:
        text = notes.read()
    section = re.search(r"^version " + re.escape(version) + r" .*?\nen:\n(.*?)\n(?:ja:|version )", text, re.S | re.M)
    if not section:
        return None
    items = re.split(r"\n  - ", "\n" + section.group(1))
    return "\n".join("- " + " ".join(item.split()) for item in items if item.strip())


def msi_type(msi_path):
    """The winget type of the MSI: wix for one the WiX toolset made, which
    its summary names as the creating application, msi for any other."""
    summary = subprocess.run(["msiinfo", "suminfo", msi_path], capture_output=True, text=True, check=True,
                             timeout=60).stdout
    application = re.search(r"^Application: (.*)$", summary, re.M)
    maker = application.group(1) if application else ""
    return ("wix" if re.search(r"Windows Installer XML|WiX", maker) else "msi"), maker


def check_msi_scope(fail, scope, entry, values):
    """winget's machine scope passes an MSI nothing of its own: a package
    that installs for its user by default (ALLUSERS=2, MSIINSTALLPERUSER=1)
    is told ALLUSERS=1 by the machine entry, which needs an administrator's
    winget since the package does not ask for elevation; the user entry
    says neither."""
    switches = (entry.get("InstallerSwitches") or {}).get("Custom", "").split()
    per_user_default = values.get("ALLUSERS") == "2" and values.get("MSIINSTALLPERUSER") == "1"
    machine_switch = "ALLUSERS=1" in switches
    if scope == "machine" and per_user_default and not machine_switch:
        fail("winget's MSI (machine) passes no ALLUSERS=1: the package installs for the user alone by default")
    if scope == "machine" and entry.get("ElevationRequirement") != "elevationRequired":
        fail(f"winget's MSI (machine) ElevationRequirement is {entry.get('ElevationRequirement')!r}, not"
             " elevationRequired: the package asks for no elevation, and only an administrator installs for the machine")
    if scope == "user" and (machine_switch or entry.get("ElevationRequirement") == "elevationRequired"):
        fail("winget's MSI (user) is told to install for the machine or to run elevated")


def check_winget_msi(fail, folder, base, installer):
    """The MSI, for one user and for the machine, with its own hash, codes,
    type and switches."""
    msi_name = f"{base}.msi"
    msi_path = os.path.join(folder, msi_name)
    with open(msi_path, "rb") as installer_file:
        msi_sha256 = hashlib.sha256(installer_file.read()).hexdigest()
    table = subprocess.run(["msiinfo", "export", msi_path, "Property"], capture_output=True, text=True,
                           check=True, timeout=60).stdout
    values = dict(line.rstrip("\r").split("\t", 1) for line in table.splitlines()[3:] if "\t" in line)
    expected_type, maker = msi_type(msi_path)
    installers = [entry for entry in installer.get("Installers") or []
                  if entry.get("InstallerType", installer.get("InstallerType")) in ("msi", "wix")]
    if sorted(entry.get("Scope") for entry in installers) != ["machine", "user"]:
        fail("winget does not list the MSI once for the user and once for the machine")
    for entry in installers:
        scope = entry.get("Scope")
        kind = entry.get("InstallerType", installer.get("InstallerType"))
        if kind != expected_type:
            fail(f"winget's MSI ({scope}) InstallerType is {kind}, but {msi_name} was made by {maker!r}: {expected_type}")
        check_msi_scope(fail, scope, entry, values)
        if entry.get("InstallerSha256", "").lower() != msi_sha256:
            fail(f"winget's MSI ({scope}) InstallerSha256 is not the SHA-256 of {msi_name}")
        if not entry.get("InstallerUrl", "").endswith("/" + msi_name):
            fail(f"winget's MSI ({scope}) InstallerUrl does not end in /{msi_name}")
        if entry.get("ProductCode") != values.get("ProductCode"):
            fail(f"winget's MSI ({scope}) ProductCode {entry.get('ProductCode')} is not the MSI's {values.get('ProductCode')}")
        apps = entry.get("AppsAndFeaturesEntries") or [{}]
        if apps[0].get("UpgradeCode") != values.get("UpgradeCode") or apps[0].get("ProductCode") != values.get("ProductCode"):
            fail(f"winget's MSI ({scope}) AppsAndFeaturesEntries are not the MSI's ProductCode and UpgradeCode")


def check_scoop_review(fail, scoop, version):
    """What Scoop's bucket reviewers ask that its schema does not."""
    for field in ("homepage", "license", "notes", "checkver", "autoupdate"):
        if not scoop.get(field):
            fail(f"Scoop's manifest has no {field}")
    if not str(scoop.get("homepage", "")).startswith("https://"):
        fail("Scoop's homepage is not https")
    if scoop.get("license") != "MIT":
        fail(f"Scoop's license {scoop.get('license')!r} is not the program's SPDX identifier MIT")
    release = scoop.get("architecture", {}).get("64bit", {})
    update = (scoop.get("autoupdate") or {}).get("architecture", {}).get("64bit", {})
    if "$version" not in str(update.get("url", "")) or \
            str(update.get("url", "")).replace("$version", version) != release.get("url"):
        fail("Scoop's autoupdate url, with the version put in, is not the manifest's url")
    if str(update.get("extract_dir", "")).replace("$version", version) != release.get("extract_dir"):
        fail("Scoop's autoupdate extract_dir, with the version put in, is not the manifest's")
    checkver = scoop.get("checkver") or {}
    regex = checkver.get("regex", "") if isinstance(checkver, dict) else ""
    match = re.search(regex, os.path.basename(str(release.get("url", "")))) if regex else None
    if not match or match.group(1) != version:
        fail("Scoop's checkver regex does not find the version in the archive's name")


def main():
    folder, version = sys.argv[1], sys.argv[2]
    failures = []
    fail = failures.append
    base = f"vastrel2-{version}-win64"
    archive_name = f"{base}.zip"
    archive_path = os.path.join(folder, archive_name)
    with open(archive_path, "rb") as archive_file:
        sha256 = hashlib.sha256(archive_file.read()).hexdigest()
    with open(archive_path + ".sha256", encoding="utf-8") as published:
        if published.read() != f"{sha256}  {archive_name}\n":
            fail(f"{archive_name}.sha256 is not the archive's hash")
    with zipfile.ZipFile(archive_path) as archive:
        entries = set(archive.namelist())
    programs = [f"vastrel{count}.exe" for count in range(2, 10)]

    winget = os.path.join(folder, "manifests", "winget")
    if not os.path.isdir(winget):
        sys.exit(f"check_manifests: no {winget}: build the release_manifests target (scripts/package-windows.sh)")
    kinds = {"version": "Vastrel2.Vastrel2.yaml", "defaultLocale": "Vastrel2.Vastrel2.locale.en-US.yaml",
             "installer": "Vastrel2.Vastrel2.installer.yaml"}
    if sorted(os.listdir(winget)) != sorted(kinds.values()):
        fail(f"the winget folder holds {sorted(os.listdir(winget))}, not the three files of one manifest")
    documents = {}
    for kind, name in kinds.items():
        with open(os.path.join(winget, name), encoding="utf-8") as manifest:
            documents[kind] = yaml.safe_load(manifest)
        check_schema(fail, name, documents[kind], load_schema("winget-1.12.0", f"manifest.{kind}.1.12.0.json"))
        if documents[kind].get("ManifestType") != kind:
            fail(f"{name}: ManifestType is not {kind}")
        if documents[kind].get("PackageIdentifier") != "Vastrel2.Vastrel2":
            fail(f"{name}: PackageIdentifier is not Vastrel2.Vastrel2")
        if documents[kind].get("PackageVersion") != version:
            fail(f"{name}: PackageVersion {documents[kind].get('PackageVersion')!r} is not {version!r}")
    if documents["version"].get("DefaultLocale") != documents["defaultLocale"].get("PackageLocale"):
        fail("the version file's DefaultLocale is not the locale file's")

    installer = documents["installer"]
    entries_by_type = {}
    for entry in installer.get("Installers") or []:
        entries_by_type.setdefault(entry.get("InstallerType", installer.get("InstallerType")), []).append(entry)
    keys = [(e.get("Architecture"), e.get("InstallerType"), e.get("Scope")) for e in installer.get("Installers") or []]
    if len(set(keys)) != len(keys):
        fail(f"winget lists one architecture, type and scope twice: {keys}")
    archives = entries_by_type.get("zip", [])
    if len(archives) != 1 or archives[0].get("NestedInstallerType") != "portable":
        fail("winget's installer file does not list the one zip of portable programs")
    nested = (archives[0] if archives else {}).get("NestedInstallerFiles") or []
    paths = [entry.get("RelativeFilePath", "").replace("\\", "/") for entry in nested]
    if paths != [f"{base}/{program}" for program in programs]:
        fail(f"winget names {paths}, not {base}/vastrel2.exe to vastrel9.exe")
    for path in paths:
        if path not in entries:
            fail(f"winget names {path}, which the archive lacks")
    aliases = [entry.get("PortableCommandAlias") for entry in nested]
    if aliases != [program[:-4] for program in programs]:
        fail(f"the winget commands are {aliases}")
    for entry in archives:
        if entry.get("InstallerSha256", "").lower() != sha256:
            fail(f"winget's InstallerSha256 is not the SHA-256 of {archive_name}")
        if not entry.get("InstallerUrl", "").endswith("/" + archive_name):
            fail(f"winget's InstallerUrl does not end in /{archive_name}")
    check_winget_msi(fail, folder, base, installer)
    for entry in installer.get("Installers") or []:
        if not str(entry.get("InstallerUrl", "")).startswith("https://"):
            fail(f"winget's InstallerUrl {entry.get('InstallerUrl')} is not https")
    locale = documents["defaultLocale"]
    if locale.get("Publisher") != holder():
        fail(f"winget's Publisher {locale.get('Publisher')!r} is not the holder that LICENSE names, {holder()!r}")
    for field in ("PublisherUrl", "LicenseUrl", "PackageUrl"):
        if not str(locale.get(field, "")).startswith("https://"):
            fail(f"winget's locale file has no https {field}")
    notes = release_notes_of(version)
    if not notes or locale.get("ReleaseNotes") != notes:
        fail("winget's ReleaseNotes are not this version's English notes from doc/changes.txt")

    scoop_path = os.path.join(folder, "manifests", "scoop", "vastrel2.json")
    with open(scoop_path, encoding="utf-8") as manifest:
        scoop = json.load(manifest)
    check_schema(fail, "vastrel2.json", scoop, load_schema("scoop", "schema.json"))
    if scoop.get("version") != version:
        fail(f"Scoop's version {scoop.get('version')!r} is not {version!r}")
    release = scoop.get("architecture", {}).get("64bit", {})
    if release.get("hash") != sha256:
        fail(f"Scoop's hash is not the SHA-256 of {archive_name}")
    if not str(release.get("url", "")).endswith("/" + archive_name):
        fail(f"Scoop's url does not end in /{archive_name}")
    if release.get("extract_dir") != base:
        fail(f"Scoop's extract_dir is not {base}")
    if scoop.get("bin") != programs:
        fail(f"Scoop's bin is {scoop.get('bin')}, not vastrel2.exe to vastrel9.exe")
    for program in scoop.get("bin") or []:
        if f"{release.get('extract_dir')}/{program}" not in entries:
            fail(f"Scoop's bin names {program}, which the archive lacks under its extract_dir")
    check_scoop_review(fail, scoop, version)

    for message in failures:
        print(f"check_manifests: {message}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"manifests: winget and Scoop pass their schemas and name {archive_name} with its hash and programs")


main()
