#!/usr/bin/env python3
"""Reads the installer's tables with msitools, as Windows Installer and a
validation (the ICE rules) read them, and fails naming each rule broken:

- GUID: every product, upgrade, package and component code upper case and
  braced, wherever a table, a property or the summary holds one;
- ICE03: every file, folder and shortcut name is of the Filename type: a
  short name (8.3, none of the characters a short name may not hold, no
  space), or SHORT|LONG;
- ICE38, ICE43: a component that puts files or non-advertised shortcuts in
  a folder of the user's profile keys on a value under HKCU;
- ICE57, per folder and per install: in a per-user install no component
  mixes the user's data with the machine's; in a machine install, where
  the Start menu, the desktop and the program files are the machine's but
  Send To and HKCU stay the user's, only the components doc/installer.md
  names mix them (the Start menu's and the desktop's shortcuts, keyed on
  HKCU), and each of those does;
- ICE64: every folder the package makes in the profile goes at uninstall;
- ICE91, ICE105: what a per-user install cannot hold (files in folders
  that only the installing user has, HKLM values) is held only by the
  components doc/installer.md names: the Send To entries, which the Active Setup
  component gives every other user, and that component, written in a
  machine install alone;
- ARP: Add/Remove Programs gets the install folder (ARPINSTALLLOCATION,
  set after the folders are known), an icon with its data, the size, and
  help and about links only at an address that is no placeholder;
- Start menu: an entry that opens the folder of the programs;
- Search: every registry search reads a value that the package writes.

    check_msi_tables.py INSTALLER.msi              checks the installer
    check_msi_tables.py --self-test INSTALLER.msi  breaks a copy of it once
        for each rule (msibuild) and fails unless each break is caught
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

GUID = re.compile(r"\{?[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}?")
BRACED_UPPER = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}")
# Folders of the user's profile (ICE38), and those of them that have no
# counterpart for all users, so that a machine install still writes them
# for the installing user only (ICE91).
PROFILE_FOLDERS = {"AppDataFolder", "LocalAppDataFolder", "DesktopFolder", "ProgramMenuFolder", "StartMenuFolder",
                   "StartupFolder", "SendToFolder", "PersonalFolder", "FavoritesFolder", "TemplateFolder",
                   "NetHoodFolder", "PrintHoodFolder", "RecentFolder", "MyPicturesFolder"}
USER_ONLY_FOLDERS = {"AppDataFolder", "LocalAppDataFolder", "SendToFolder", "PersonalFolder", "FavoritesFolder",
                     "NetHoodFolder", "PrintHoodFolder", "RecentFolder", "MyPicturesFolder"}
# Folders that are the user's in a per-user install and the machine's in a
# machine one (Windows 7 and later put even the program files of a per-user
# install in the user's profile).
FOLLOW_THE_INSTALL = {"ProgramMenuFolder", "StartMenuFolder", "StartupFolder", "DesktopFolder", "TemplateFolder",
                      "AdminToolsFolder", "ProgramFilesFolder", "ProgramFiles64Folder", "CommonFilesFolder",
                      "CommonFiles64Folder"}
INSTALLS = ("per-user", "machine")
# The exceptions doc/installer.md gives, with what each costs.
SEND_TO_COMPONENTS = {"SendToTwo", "SendToThree"}
ACTIVE_SETUP = "ActiveSetup"
MACHINE_ICE57_COMPONENTS = {"MenuEntries", "DesktopShortcut"}
# A short name: 1 to 8 characters, and an extension of 1 to 3, of those a
# short name may hold.
SHORT_NAME = re.compile(r"[^\\/:*?\"<>|+,;=\[\]\s.]{1,8}(\.[^\\/:*?\"<>|+,;=\[\]\s.]{1,3})?")
LONG_NAME = re.compile(r"[^\\/:*?\"<>|\x00-\x1f]+")
HKCU, HKLM, HKMU = 1, 2, -1
PLACEHOLDER_HOST = re.compile(r"(^|\.)((example|invalid|test|localhost)|example\.(com|net|org))$")


def read_table(msi, name):
    """A table as a list of rows (dicts by column), empty when it is absent.
    msiinfo writes a table's streams (the Icon table's) as files in its
    folder: a folder of its own, not the caller's."""
    with tempfile.TemporaryDirectory() as folder:
        found = subprocess.run(["msiinfo", "export", os.path.abspath(msi), name], capture_output=True, text=True,
                               cwd=folder, timeout=60)
    if found.returncode != 0:
        return []
    lines = [line.rstrip("\r") for line in found.stdout.splitlines()]
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def read_tables(msi):
    names = ["Property", "Upgrade", "Component", "Directory", "File", "DuplicateFile", "Shortcut", "Registry",
             "RemoveFile", "Feature", "CustomAction", "InstallExecuteSequence", "Icon", "RegLocator", "AppSearch"]
    tables = {name: read_table(msi, name) for name in names}
    summary = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, text=True, check=True, timeout=60).stdout
    tables["summary"] = summary
    tables["streams"] = subprocess.run(["msiinfo", "streams", msi], capture_output=True, text=True,
                                       check=True, timeout=60).stdout.split()
    return tables


def ancestors(directories, start):
    """The folder and every folder above it, by identifier."""
    parents = {row["Directory"]: row["Directory_Parent"] for row in directories}
    chain, at = [], start
    while at and at not in chain:
        chain.append(at)
        at = parents.get(at, "")
    return chain


def in_profile(directories, folder, kinds):
    return any(step in kinds for step in ancestors(directories, folder))


def check_guids(tables, fail):
    properties = {row["Property"]: row["Value"] for row in tables["Property"]}
    held = [("the ProductCode property", properties.get("ProductCode", "")),
            ("the UpgradeCode property", properties.get("UpgradeCode", ""))]
    held += [("the Upgrade table", row["UpgradeCode"]) for row in tables["Upgrade"]]
    held += [("the component %s" % row["Component"], row["ComponentId"]) for row in tables["Component"]]
    package = re.search(r"Revision number \(UUID\): (\S+)", tables["summary"])
    held.append(("the package code", package.group(1) if package else ""))
    for where, value in held:
        if not BRACED_UPPER.fullmatch(value):
            fail("GUID", "%s is %r, not an upper-case braced GUID" % (where, value))
    # Wherever else one is written: property values, registry values, targets.
    for name in ("Property", "Registry", "CustomAction", "Shortcut"):
        for row in tables[name]:
            for column, value in row.items():
                for match in GUID.finditer(value):
                    if not BRACED_UPPER.fullmatch(match.group(0)):
                        fail("GUID", "%s.%s holds %r, not upper case and braced" % (name, column, match.group(0)))


def filename_fault(value):
    """What makes a value no Filename (ICE03), or None: a short name alone,
    or SHORT|LONG."""
    short, bar, long = value.partition("|")
    if not SHORT_NAME.fullmatch(short):
        return "%r is no short name (8.3, no space, none of \\/:*?\"<>|+,;=[])" % short
    if bar and (not LONG_NAME.fullmatch(long) or long != long.rstrip(" .")):
        return "%r is no long name" % long
    return None


def check_filenames(tables, fail):
    """ICE03 on every column of the Filename type that the package fills."""
    names = [("File", row["File"], row["FileName"]) for row in tables["File"]]
    names += [("Shortcut", row["Shortcut"], row["Name"]) for row in tables["Shortcut"]]
    names += [("DuplicateFile", row["FileKey"], row["DestName"]) for row in tables["DuplicateFile"] if row["DestName"]]
    # A folder's DefaultDir is TARGET[:SOURCE], each a Filename; "." is its
    # parent itself, and the root's is the source's folder.
    for row in tables["Directory"]:
        if not row["Directory_Parent"]:
            continue
        names += [("Directory", row["Directory"], part) for part in row["DefaultDir"].split(":") if part != "."]
    for table, key, value in names:
        fault = filename_fault(value)
        if fault:
            fail("ICE03", "%s %s: %s" % (table, key, fault))


def component_data(tables):
    """For each component: its folder, its registry roots, whether its key is
    a registry value (and its root), and where its files and shortcuts go."""
    data = {}
    for row in tables["Component"]:
        data[row["Component"]] = {"folder": row["Directory_"], "condition": row["Condition"], "roots": set(),
                                  "key": row["KeyPath"], "key_root": None, "places": [row["Directory_"]]
                                  if any(f["Component_"] == row["Component"] for f in tables["File"]) else []}
    for row in tables["Registry"]:
        entry = data[row["Component_"]]
        entry["roots"].add(int(row["Root"]))
        if row["Registry"] == entry["key"]:
            entry["key_root"] = int(row["Root"])
    for row in tables["Shortcut"]:
        data[row["Component_"]]["places"].append(row["Directory_"])
    return data


def check_profile_rules(tables, fail):
    directories = tables["Directory"]
    features = {row["Feature"] for row in tables["Feature"]}
    components = component_data(tables)
    for name, entry in components.items():
        user_places = [p for p in entry["places"] if in_profile(directories, p, PROFILE_FOLDERS)]
        if user_places and entry["key_root"] != HKCU:
            fail("ICE38", "the component %s puts files or shortcuts in %s but keys on %s" % (
                name, user_places[0], entry["key"] or "nothing"))
    for row in tables["Shortcut"]:
        advertised = row["Target"] in features
        entry = components[row["Component_"]]
        if not advertised and in_profile(directories, row["Directory_"], PROFILE_FOLDERS) and entry["key_root"] != HKCU:
            fail("ICE43", "the shortcut %s in %s is not advertised and its component keys on no HKCU value" % (
                row["Shortcut"], row["Directory_"]))
    standard = {row["Directory"] for row in directories if row["DefaultDir"] in (".", "SourceDir")}
    removed = {row["DirProperty"] for row in tables["RemoveFile"] if not row["FileName"] and row["InstallMode"] in "23"}
    for row in directories:
        made = row["Directory"] not in standard
        if made and in_profile(directories, row["Directory"], PROFILE_FOLDERS) and row["Directory"] not in removed:
            fail("ICE64", "the profile folder %s is not removed at uninstall (RemoveFile)" % row["Directory"])
    for name, entry in components.items():
        user_only = [p for p in entry["places"] if in_profile(directories, p, USER_ONLY_FOLDERS)]
        if user_only and name not in SEND_TO_COMPONENTS:
            fail("ICE91", "the component %s installs to %s, which only the installing user has" % (name, user_only[0]))
        forbidden = entry["roots"] - {HKCU, HKMU}
        if forbidden and name != ACTIVE_SETUP:
            fail("ICE105", "the component %s writes a value under root %s, which a per-user install must not" % (
                name, sorted(forbidden)[0]))
        if name == ACTIVE_SETUP and entry["condition"] != "ALLUSERS=1":
            fail("ICE105", "the Active Setup component is written by installs other than a machine one: %r" % (
                entry["condition"],))
    stub = [row for row in tables["Registry"] if row["Component_"] == ACTIVE_SETUP and row["Name"] == "StubPath"]
    if any(name in components for name in SEND_TO_COMPONENTS) and not stub:
        fail("ICE91", "Send To entries without the Active Setup entry that gives them to every other user")


def folder_scope(directories, folder, install):
    """Whose a folder is in an install: the user's or the machine's."""
    for step in ancestors(directories, folder):
        if step in USER_ONLY_FOLDERS:
            return "user"
        if step in FOLLOW_THE_INSTALL:
            return "user" if install == "per-user" else "machine"
    return "machine"


def root_scope(root, install):
    if root == HKMU:
        return "user" if install == "per-user" else "machine"
    return "user" if root == HKCU else "machine"


def check_ice57(tables, fail):
    """ICE57 in each install, per folder: in a machine install only the
    components doc/installer.md names mix the user's data with the
    machine's, and each of them does."""
    directories = tables["Directory"]
    components = component_data(tables)
    for install in INSTALLS:
        mixing = set()
        for name, entry in components.items():
            if install == "per-user" and entry["condition"] == "ALLUSERS=1":
                continue
            scopes = {folder_scope(directories, place, install) for place in entry["places"]}
            scopes |= {root_scope(root, install) for root in entry["roots"]}
            if len(scopes) > 1:
                mixing.add(name)
        allowed = MACHINE_ICE57_COMPONENTS if install == "machine" else set()
        for name in sorted(mixing - allowed):
            fail("ICE57", "in a %s install the component %s mixes the user's data with the machine's" % (install, name))
        for name in sorted(allowed - mixing):
            fail("ICE57", "doc/installer.md says the component %s mixes the user's data with the machine's in a"
                 " %s install, which it does not" % (name, install))


def check_searches(tables, fail):
    """Every registry search reads a value that some component writes."""
    # A search's root: 1 HKCU, 2 HKLM; a value's may also be HKMU, either.
    written = {(root, row["Key"].lower(), row["Name"]) for row in tables["Registry"]
               for root in ((HKCU, HKLM) if int(row["Root"]) == HKMU else (int(row["Root"]),))}
    for row in tables["RegLocator"]:
        if (int(row["Root"]), row["Key"].lower(), row["Name"]) not in written:
            fail("Search", "the search %s reads %s under root %s, which nothing in the package writes" % (
                row["Signature_"], row["Key"] + "\\" + row["Name"], row["Root"]))


def placeholder(address):
    match = re.match(r"^https://([^/:]+)", address)
    return not match or bool(PLACEHOLDER_HOST.search(match.group(1).lower()))


def check_arp(tables, fail):
    properties = {row["Property"]: row["Value"] for row in tables["Property"]}
    setters = [row for row in tables["CustomAction"]
               if row["Source"] == "ARPINSTALLLOCATION" and int(row["Type"]) & 0x3F == 51]
    sequence = {row["Action"]: int(row["Sequence"]) for row in tables["InstallExecuteSequence"]}
    if not setters or setters[0]["Target"] != "[INSTALLDIR]":
        fail("ARP", "nothing sets ARPINSTALLLOCATION to [INSTALLDIR]: Add/Remove Programs gets no InstallLocation")
    elif not sequence.get("CostFinalize", 0) < sequence.get(setters[0]["Action"], 0) < sequence.get("RegisterProduct", 0):
        fail("ARP", "ARPINSTALLLOCATION is set outside CostFinalize..RegisterProduct, where INSTALLDIR is not yet known")
    icon = properties.get("ARPPRODUCTICON", "")
    if not icon or icon not in {row["Name"] for row in tables["Icon"]} or "Icon." + icon not in tables["streams"]:
        fail("ARP", "ARPPRODUCTICON %r names no icon with its data: Add/Remove Programs shows none" % icon)
    sizes = {row["File"]: int(row["FileSize"]) for row in tables["File"]}
    needed = sum((size + 1023) // 1024 for size in sizes.values())
    needed += sum((sizes[row["File_"]] + 1023) // 1024 for row in tables["DuplicateFile"])
    if not properties.get("ARPSIZE", "").isdigit() or int(properties["ARPSIZE"]) < needed:
        fail("ARP", "ARPSIZE is %r, not what the install takes (%d KiB)" % (properties.get("ARPSIZE"), needed))
    links = {name: properties[name] for name in ("ARPHELPLINK", "ARPURLINFOABOUT") if name in properties}
    for name, address in links.items():
        if placeholder(address):
            fail("ARP", "%s sends users to %s, a placeholder or no https address" % (name, address))
    if len(links) == 1:
        fail("ARP", "only %s of the help and about links is set" % next(iter(links)))


def check_start_menu(tables, fail):
    directories = tables["Directory"]
    menu = [row for row in tables["Shortcut"] if in_profile(directories, row["Directory_"], {"ProgramMenuFolder"})]
    if not any(row["Target"] == "[INSTALLDIR]" for row in menu):
        fail("Start menu", "no Start menu entry opens the folder of the programs")


def failures_of(msi):
    tables = read_tables(msi)
    found = []

    def fail(rule, message):
        found.append((rule, message))
    check_guids(tables, fail)
    check_filenames(tables, fail)
    check_profile_rules(tables, fail)
    check_ice57(tables, fail)
    check_searches(tables, fail)
    check_arp(tables, fail)
    check_start_menu(tables, fail)
    return found


# One break for each rule: the rule, and the SQL that breaks it.
BREAKS = [
    ("GUID", "UPDATE `Property` SET `Value` = '{0f86b329-3a84-499d-a472-3c5dcd7da91f}' WHERE `Property` = 'UpgradeCode'"),
    ("GUID", "UPDATE `Component` SET `ComponentId` = '669AD1A8-613C-44D9-B220-9C5D1DB990C8' WHERE `Component` = 'SendToTwo'"),
    ("ICE38", "UPDATE `Registry` SET `Root` = -1 WHERE `Component_` = 'MenuEntries'"),
    ("ICE43", "UPDATE `Registry` SET `Root` = -1 WHERE `Component_` = 'DesktopShortcut'"),
    ("ICE03", "UPDATE `File` SET `FileName` = 'THIRD-PARTY-NOTICES.txt' WHERE `File` = 'THIRD_PARTY_NOTICES.txt'"),
    ("ICE03", "UPDATE `Shortcut` SET `Name` = 'VASTRE 1|Vastrel2 (2 share files)' WHERE `Shortcut` = 'SendToTwo'"),
    ("ICE03", "UPDATE `Directory` SET `DefaultDir` = 'Vastrel2 menu' WHERE `Directory` = 'MenuFolder'"),
    ("ICE57", "UPDATE `Registry` SET `Root` = 2 WHERE `Component_` = 'SendToThree'"),
    ("ICE57", "UPDATE `Shortcut` SET `Directory_` = 'DesktopFolder' WHERE `Shortcut` = 'SendToTwo'"),
    ("ICE57", "UPDATE `Shortcut` SET `Directory_` = 'SendToFolder' WHERE `Shortcut` = 'DesktopShortcut'"),
    ("ICE64", "DELETE FROM `RemoveFile` WHERE `DirProperty` = 'MenuFolder'"),
    ("ICE91", "UPDATE `Component` SET `Directory_` = 'SendToFolder' WHERE `Component` = 'README.txt'"),
    ("ICE91", "DELETE FROM `Registry` WHERE `Component_` = 'ActiveSetup' AND `Name` = 'StubPath'"),
    ("ICE105", "UPDATE `Registry` SET `Root` = 2 WHERE `Component_` = 'MenuEntries'"),
    ("ICE105", "UPDATE `Component` SET `Condition` = '' WHERE `Component` = 'ActiveSetup'"),
    ("ARP", "DELETE FROM `CustomAction` WHERE `Source` = 'ARPINSTALLLOCATION'"),
    ("ARP", "UPDATE `InstallExecuteSequence` SET `Sequence` = 700 WHERE `Action` = 'SetARPINSTALLLOCATION'"),
    ("ARP", "DELETE FROM `Property` WHERE `Property` = 'ARPSIZE'"),
    ("ARP", "UPDATE `Property` SET `Value` = 'none.ico' WHERE `Property` = 'ARPPRODUCTICON'"),
    ("ARP", "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ARPHELPLINK', 'https://c-seed-338fea46.example/vastrel2/')"),
    ("Start menu", "DELETE FROM `Shortcut` WHERE `Target` = '[INSTALLDIR]'"),
    ("Search", "INSERT INTO `RegLocator` (`Signature_`, `Root`, `Key`, `Name`, `Type`) VALUES"
               " ('DesktopShortcutOfMachine', 2, 'Software\\Vastrel2', 'DesktopShortcut', 18)"),
]


def self_test(msi):
    """Each break, on a copy of its own, is caught under its rule and no other break is needed."""
    missed = []
    with tempfile.TemporaryDirectory() as folder:
        for index, (rule, query) in enumerate(BREAKS):
            copy = os.path.join(folder, "broken-%d.msi" % index)
            shutil.copyfile(msi, copy)
            subprocess.run(["msibuild", copy, "-q", query], check=True, capture_output=True, timeout=60)
            caught = [message for found_rule, message in failures_of(copy) if found_rule == rule]
            print("%-10s %s\n           -> %s" % (rule, query, caught[0] if caught else "NOT CAUGHT"))
            if not caught:
                missed.append(rule)
    if missed:
        sys.exit("check_msi_tables: breaks not caught: %s" % ", ".join(missed))
    print("msi tables: each of %d breaks is caught under its rule" % len(BREAKS))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--self-test":
        return self_test(sys.argv[2])
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if not os.path.isfile(sys.argv[1]):
        sys.exit("check_msi_tables: no %s: build the release_msi target first" % sys.argv[1])
    found = failures_of(sys.argv[1])
    for rule, message in found:
        print("check_msi_tables: %s: %s" % (rule, message), file=sys.stderr)
    if found:
        sys.exit(1)
    print("msi tables: GUIDs upper case and braced, ICE03/38/43/64 met, ICE57 met in a per-user install and,"
          " in a machine one, broken only where doc/installer.md says, ICE91/105 only where it says,"
          " Add/Remove Programs complete, the programs' folder in the Start menu, no search for what nothing writes")


main()
