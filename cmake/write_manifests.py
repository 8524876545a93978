#!/usr/bin/env python3
"""Writes the winget and Scoop manifests for the Windows release.

    write_manifests.py VERSION FOLDER URL_BASE

Reads FOLDER/vastrel2-VERSION-win64.zip and .msi, as built (and signed) by
the release_zip and release_msi targets, and writes beside them:
  manifests/winget/Vastrel2.Vastrel2.yaml               (version)
  manifests/winget/Vastrel2.Vastrel2.locale.en-US.yaml  (defaultLocale)
  manifests/winget/Vastrel2.Vastrel2.installer.yaml     (installer: the zip's
      programs on PATH, and the MSI for one user or the machine, which adds
      the Start menu and Send To)
  manifests/scoop/vastrel2.json
The programs they name and the hashes they carry are read from the files
themselves, the MSI's codes from its Property table and the release notes
from doc/changes.txt, so a manifest never says what the release does not
hold. URL_BASE is the folder the release files are published in ({version}
stands for the version); VASTREL2_DOWNLOAD_URL in the environment, when set,
takes its place. A placeholder address (cmake/release_address.py) is said
once: such manifests are not for publishing. Nothing depends on the time.
"""
import hashlib
import json
import os
import re
import shutil
import sys
import subprocess
import zipfile

import release_address

IDENTIFIER = "Vastrel2.Vastrel2"
# The newest version that winget's community repository is known to accept
# (tests/release/schemas/README.txt).
MANIFEST_VERSION = "1.12.0"
SCHEMA_URL = "https://aka.ms/winget-manifest.{kind}.1.12.0.schema.json"
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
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


def msi_codes(installer_path):
    """The installer's ProductCode and UpgradeCode, as its Property table holds them."""
    table = subprocess.run(["msiinfo", "export", installer_path, "Property"], capture_output=True,
                           text=True, check=True).stdout
    values = dict(line.rstrip("\r").split("\t", 1) for line in table.splitlines()[3:] if "\t" in line)
    return values["ProductCode"], values["UpgradeCode"]


def release_notes(version):
    """This version's notes in English, from the one source of them, and its date."""
    lines, date, inside, english = [], None, False, False
    with open(os.path.join(SOURCE, "doc", "changes.txt"), encoding="utf-8") as notes:
        for line in notes.read().splitlines():
            if line.startswith("#"):
                continue
            if line.startswith("version "):
                fields = line.split()
                inside = fields[1] == version
                date = fields[2] if inside else date
                continue
            if inside and line.rstrip().endswith(":") and not line.startswith(" "):
                english = line.strip() == "en:"
            elif inside and english and line.startswith("  - "):
                lines.append("- " + line[4:].strip())
            elif inside and english and line.startswith("    ") and lines:
                lines[-1] += " " + line.strip()
    if not lines or not date:
        sys.exit(f"write_manifests: doc/changes.txt has no English notes for {version}")
    return "\n".join(lines), date


def yaml_value(value):
    # JSON's double-quoted strings are YAML's too: "0.90" stays a string.
    return json.dumps(value, ensure_ascii=False)


def yaml_lines(fields, indent=""):
    """Fields as block YAML: a list of (key, value), a value a string, a dict
    (a nested mapping), a list of strings, or a list of such field lists
    (one mapping each)."""
    lines = []
    for key, value in fields:
        if isinstance(value, dict):
            lines.append(f"{indent}{key}:")
            lines += yaml_lines(list(value.items()), indent + "  ")
            continue
        if not isinstance(value, list):
            lines.append(f"{indent}{key}: {yaml_value(value)}")
            continue
        lines.append(f"{indent}{key}:")
        for item in value:
            if isinstance(item, list):
                nested = yaml_lines(item, indent + "  ")
                lines.append(indent + "- " + nested[0][len(indent) + 2:])
                lines += nested[1:]
            else:
                lines.append(f"{indent}- {yaml_value(item)}")
    return lines


def yaml_document(kind, fields):
    lines = [f"# yaml-language-server: $schema={SCHEMA_URL.format(kind=kind.lower())}", ""]
    return "\n".join(lines + yaml_lines(fields)) + "\n"


def winget_manifests(release):
    version, home = release["version"], release["home"]
    common = [("PackageIdentifier", IDENTIFIER), ("PackageVersion", version)]
    version_fields = common + [("DefaultLocale", "en-US"), ("ManifestType", "version"),
                               ("ManifestVersion", MANIFEST_VERSION)]
    locale_fields = common + [
        ("PackageLocale", "en-US"),
        ("Publisher", "Vastrel2 developers"),
        ("PublisherUrl", home),
        ("PackageName", "Vastrel2"),
        ("PackageUrl", home),
        ("License", "MIT"),
        ("LicenseUrl", release["folder_url"] + "/LICENSE.txt"),
        ("Copyright", "Copyright (c) 2026 Vastrel2 developers"),
        ("ShortDescription", SHORT_DESCRIPTION),
        ("Description", DESCRIPTION),
        ("Moniker", "vastrel2"),
        ("Tags", ["file-splitting", "secret-sharing", "xor"]),
        ("ReleaseNotes", release["notes"]),
        ("ManifestType", "defaultLocale"),
        ("ManifestVersion", MANIFEST_VERSION),
    ]
    nested = [[("RelativeFilePath", f"{release['folder_name']}\\{program}"),
               ("PortableCommandAlias", program[:-len(".exe")])] for program in release["programs"]]
    archive = [("Architecture", "x64"), ("InstallerType", "zip"), ("NestedInstallerType", "portable"),
               ("NestedInstallerFiles", nested), ("InstallerUrl", release["zip_url"]),
               ("InstallerSha256", release["zip_sha256"].upper())]
    product_code, upgrade_code = release["msi_codes"]

    # "msi", not "wix": winget runs both alike through msiexec, and the type
    # names what made the file, which is msitools (wixl and msibuild), not
    # the WiX toolset. The package installs for its user unless told
    # ALLUSERS=1, and winget's machine scope passes an MSI nothing of its
    # own, so the machine entry says it; only an administrator's install
    # writes the machine's folders, and the package asks for no elevation.
    def installer_for(scope):
        machine = [("InstallerSwitches", {"Custom": "ALLUSERS=1"}),
                   ("ElevationRequirement", "elevationRequired")] if scope == "machine" else []
        return [("Architecture", "x64"), ("InstallerType", "msi"), ("Scope", scope)] + machine + [
                ("InstallerUrl", release["msi_url"]), ("InstallerSha256", release["msi_sha256"].upper()),
                ("ProductCode", product_code),
                ("AppsAndFeaturesEntries", [[("ProductCode", product_code), ("UpgradeCode", upgrade_code)]])]
    installer_fields = common + [
        ("ReleaseDate", release["date"]),
        ("Installers", [archive, installer_for("user"), installer_for("machine")]),
        ("ManifestType", "installer"),
        ("ManifestVersion", MANIFEST_VERSION),
    ]
    return {
        f"{IDENTIFIER}.yaml": yaml_document("version", version_fields),
        f"{IDENTIFIER}.locale.en-US.yaml": yaml_document("defaultLocale", locale_fields),
        f"{IDENTIFIER}.installer.yaml": yaml_document("installer", installer_fields),
    }


def scoop_manifest(release):
    # Scoop puts $version, $url and $dir in for the variables below.
    pattern = release["url_base"].replace("{version}", "$version")
    manifest = {
        "version": release["version"],
        "description": SHORT_DESCRIPTION,
        "homepage": release["home"],
        "license": "MIT",
        "notes": [
            "vastrel2 FILE splits FILE into 2 share files beside it (vastrel3 to vastrel9: that many);",
            "vastrel2 FILE-s4.dat (any one of its share files) restores FILE beside them.",
            "To drop files on the programs, open $dir in Explorer. For Send To, put a shortcut to",
            "$dir\\vastrel2.exe in the folder that shell:sendto opens (Win+R, shell:sendto).",
            "Each run ends by waiting for Enter. The MSI (winget) adds Send To and a Start menu entry.",
        ],
        "architecture": {"64bit": {"url": release["zip_url"], "hash": release["zip_sha256"],
                                   "extract_dir": release["folder_name"]}},
        "bin": release["programs"],
        "checkver": {"url": release["home"], "regex": r"vastrel2-([\d.]+)-win64\.zip"},
        "autoupdate": {
            "architecture": {"64bit": {"url": pattern + "/vastrel2-$version-win64.zip",
                                       "extract_dir": "vastrel2-$version-win64"}},
            "hash": {"url": "$url.sha256"},
        },
    }
    return json.dumps(manifest, indent=4, ensure_ascii=False) + "\n"


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: write_manifests.py VERSION FOLDER URL_BASE")
    version, folder, setting = sys.argv[1:]
    url_base = release_address.download_url(setting)
    folder_name = f"vastrel2-{version}-win64"
    folder_url = url_base.replace("{version}", version)
    if not re.fullmatch(r"https://[^\s]+", folder_url):
        sys.exit(f"write_manifests: the download address must be https: {folder_url}")
    notes, date = release_notes(version)
    archive_path = os.path.join(folder, folder_name + ".zip")
    installer_path = os.path.join(folder, folder_name + ".msi")
    release = {
        "version": version, "folder_name": folder_name, "url_base": url_base, "folder_url": folder_url,
        "home": release_address.home_page(url_base), "notes": notes, "date": date,
        "zip_url": f"{folder_url}/{folder_name}.zip", "zip_sha256": sha256_of(archive_path),
        "msi_url": f"{folder_url}/{folder_name}.msi", "msi_sha256": sha256_of(installer_path),
        "msi_codes": msi_codes(installer_path), "programs": programs_in(archive_path, folder_name),
    }
    # No manifest of an earlier build is left to be published with these.
    shutil.rmtree(os.path.join(folder, "manifests"), ignore_errors=True)
    for name, text in winget_manifests(release).items():
        write_text(os.path.join(folder, "manifests", "winget", name), text)
    write_text(os.path.join(folder, "manifests", "scoop", "vastrel2.json"), scoop_manifest(release))
    print(f"-- {os.path.join(folder, 'manifests')}")
    if release_address.is_placeholder(url_base):
        print(f"-- Not publishable: these manifests point to a placeholder address ({url_base});"
              " set VASTREL2_DOWNLOAD_URL to where the release files are published")


main()
