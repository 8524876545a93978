#!/usr/bin/env python3
"""Checks the winget and Scoop manifests that the release writes, as each
package manager would read them:
- each file against its format's published JSON schema (tests/release/schemas/);
- the winget files agree on the package and its version, and are the
  release's version;
- the hash each carries is the archive's SHA-256 (and its published .sha256),
  the address ends in the archive's name, and every program they name is in
  the archive where they say: vastrel2.exe to vastrel9.exe, no more, no fewer.

    check_manifests.py FOLDER VERSION   (FOLDER: the Windows build, e.g. build-windows)
"""
import hashlib
import json
import os
import sys
import zipfile

import jsonschema
import yaml

SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schemas")


def load_schema(*path):
    with open(os.path.join(SCHEMAS, *path), encoding="utf-8") as schema_file:
        return json.load(schema_file)


def check_schema(fail, what, document, schema):
    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)
    for error in sorted(validator.iter_errors(document), key=lambda error: list(error.path)):
        fail(f"{what}: {'/'.join(map(str, error.path)) or '(top)'}: {error.message}")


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
        check_schema(fail, name, documents[kind], load_schema("winget-1.9.0", f"manifest.{kind}.1.9.0.json"))
        if documents[kind].get("ManifestType") != kind:
            fail(f"{name}: ManifestType is not {kind}")
        if documents[kind].get("PackageIdentifier") != "Vastrel2.Vastrel2":
            fail(f"{name}: PackageIdentifier is not Vastrel2.Vastrel2")
        if documents[kind].get("PackageVersion") != version:
            fail(f"{name}: PackageVersion {documents[kind].get('PackageVersion')!r} is not {version!r}")
    if documents["version"].get("DefaultLocale") != documents["defaultLocale"].get("PackageLocale"):
        fail("the version file's DefaultLocale is not the locale file's")

    installer = documents["installer"]
    if installer.get("InstallerType") != "zip" or installer.get("NestedInstallerType") != "portable":
        fail("the winget installer is not a zip of portable programs")
    nested = installer.get("NestedInstallerFiles") or []
    paths = [entry.get("RelativeFilePath", "").replace("\\", "/") for entry in nested]
    if paths != [f"{base}/{program}" for program in programs]:
        fail(f"winget names {paths}, not {base}/vastrel2.exe to vastrel9.exe")
    for path in paths:
        if path not in entries:
            fail(f"winget names {path}, which the archive lacks")
    aliases = [entry.get("PortableCommandAlias") for entry in nested]
    if aliases != [program[:-4] for program in programs]:
        fail(f"the winget commands are {aliases}")
    for entry in installer.get("Installers") or []:
        if entry.get("InstallerSha256", "").lower() != sha256:
            fail(f"winget's InstallerSha256 is not the SHA-256 of {archive_name}")
        if not entry.get("InstallerUrl", "").endswith("/" + archive_name):
            fail(f"winget's InstallerUrl does not end in /{archive_name}")
    if len(installer.get("Installers") or []) != 1:
        fail("winget's installer file does not list the one archive")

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

    for message in failures:
        print(f"check_manifests: {message}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"manifests: winget and Scoop pass their schemas and name {archive_name} with its hash and programs")


main()
