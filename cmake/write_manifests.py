#!/usr/bin/env python3
"""Writes the winget and Scoop manifests for the Windows release archive.

    write_manifests.py VERSION FOLDER URL_BASE

Reads FOLDER/vastrel2-VERSION-win64.zip, as built (and signed) by the
release_zip target, and writes beside it:
  manifests/winget/Vastrel2.Vastrel2.yaml               (version)
  manifests/winget/Vastrel2.Vastrel2.locale.en-US.yaml  (defaultLocale)
  manifests/winget/Vastrel2.Vastrel2.installer.yaml     (installer)
  manifests/scoop/vastrel2.json
The programs they name and the hash they carry are read from the archive
itself, so a manifest never names a file that the archive lacks. URL_BASE is
the folder the release files are published in ({version} stands for the
version); VASTREL2_DOWNLOAD_URL in the environment, when set, takes its place.
Nothing depends on the time: two builds of one archive give the same bytes.
"""
import hashlib
import json
import os
import re
import shutil
import sys
import zipfile

IDENTIFIER = "Vastrel2.Vastrel2"
MANIFEST_VERSION = "1.9.0"
SCHEMA_URL = "https://aka.ms/winget-manifest.{kind}.1.9.0.schema.json"
SHORT_DESCRIPTION = "Splits a file into 2 to 9 share files and rebuilds it from them."
DESCRIPTION = ("Drop a file on vastrel2.exe and it splits the file into share files beside it, each "
               "data byte divided by exclusive-or with secure random pads; drop any one share file on "
               "it and it rebuilds the file from all of them. vastrel3.exe to vastrel9.exe split into "
               "that many share files.")


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as archive:
        for block in iter(lambda: archive.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def programs_in(archive_path, folder_name):
    """The vastrelN.exe programs at the top of the archive's one folder, in share-count order."""
    with zipfile.ZipFile(archive_path) as archive:
        names = archive.namelist()
    pattern = re.compile(re.escape(folder_name) + r"/(vastrel[2-9]\.exe)")
    programs = sorted(match.group(1) for match in map(pattern.fullmatch, names) if match)
    if not programs:
        sys.exit(f"write_manifests: no vastrelN.exe under {folder_name}/ in {archive_path}")
    return programs


def yaml_value(value):
    # JSON's double-quoted strings are YAML's too: "0.90" stays a string.
    return json.dumps(value, ensure_ascii=False)


def yaml_document(kind, fields):
    lines = [f"# yaml-language-server: $schema={SCHEMA_URL.format(kind=kind.lower())}", ""]
    for key, value in fields:
        if isinstance(value, list):
            lines.append(f"{key}:")
            for item in value:
                if isinstance(item, list):
                    first = True
                    for item_key, item_value in item:
                        lines.append(f"{'- ' if first else '  '}{item_key}: {yaml_value(item_value)}")
                        first = False
                else:
                    lines.append(f"- {yaml_value(item)}")
        else:
            lines.append(f"{key}: {yaml_value(value)}")
    return "\n".join(lines) + "\n"


def winget_manifests(version, url, sha256, folder_name, programs):
    common = [("PackageIdentifier", IDENTIFIER), ("PackageVersion", version)]
    version_fields = common + [("DefaultLocale", "en-US"), ("ManifestType", "version"),
                               ("ManifestVersion", MANIFEST_VERSION)]
    locale_fields = common + [
        ("PackageLocale", "en-US"),
        ("Publisher", "Vastrel2 developers"),
        ("PackageName", "Vastrel2"),
        ("License", "MIT"),
        ("Copyright", "Copyright (c) 2026 Vastrel2 developers"),
        ("ShortDescription", SHORT_DESCRIPTION),
        ("Description", DESCRIPTION),
        ("Moniker", "vastrel2"),
        ("Tags", ["file-splitting", "secret-sharing", "xor"]),
        ("ManifestType", "defaultLocale"),
        ("ManifestVersion", MANIFEST_VERSION),
    ]
    nested = [[("RelativeFilePath", f"{folder_name}\\{program}"),
               ("PortableCommandAlias", program[:-len(".exe")])] for program in programs]
    installer_fields = common + [
        ("InstallerType", "zip"),
        ("NestedInstallerType", "portable"),
        ("NestedInstallerFiles", nested),
        ("Installers", [[("Architecture", "x64"), ("InstallerUrl", url),
                         ("InstallerSha256", sha256.upper())]]),
        ("ManifestType", "installer"),
        ("ManifestVersion", MANIFEST_VERSION),
    ]
    return {
        f"{IDENTIFIER}.yaml": yaml_document("version", version_fields),
        f"{IDENTIFIER}.locale.en-US.yaml": yaml_document("defaultLocale", locale_fields),
        f"{IDENTIFIER}.installer.yaml": yaml_document("installer", installer_fields),
    }


def scoop_manifest(version, url, sha256, folder_name, programs):
    manifest = {
        "version": version,
        "description": SHORT_DESCRIPTION,
        "license": "MIT",
        "architecture": {"64bit": {"url": url, "hash": sha256, "extract_dir": folder_name}},
        "bin": programs,
    }
    return json.dumps(manifest, indent=4, ensure_ascii=False) + "\n"


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: write_manifests.py VERSION FOLDER URL_BASE")
    version, folder, url_base = sys.argv[1:]
    url_base = os.environ.get("VASTREL2_DOWNLOAD_URL") or url_base
    folder_name = f"vastrel2-{version}-win64"
    archive_name = f"{folder_name}.zip"
    archive_path = os.path.join(folder, archive_name)
    url = url_base.replace("{version}", version).rstrip("/") + "/" + archive_name
    if not re.fullmatch(r"https://[^\s]+", url):
        sys.exit(f"write_manifests: the download address must be https: {url}")
    sha256 = sha256_of(archive_path)
    programs = programs_in(archive_path, folder_name)
    # No manifest of an earlier build is left to be published with these.
    shutil.rmtree(os.path.join(folder, "manifests"), ignore_errors=True)
    for name, text in winget_manifests(version, url, sha256, folder_name, programs).items():
        write_text(os.path.join(folder, "manifests", "winget", name), text)
    write_text(os.path.join(folder, "manifests", "scoop", "vastrel2.json"),
               scoop_manifest(version, url, sha256, folder_name, programs))
    print(f"-- {os.path.join(folder, 'manifests')}")


main()
