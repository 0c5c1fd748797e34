#!/usr/bin/env python3
"""Writes the winget manifest (multi-file: version, installer, default locale) for the MSI and
the scoop manifest for the zip, from the release URL where both will be published:

    package/manifests.py VERSION RELEASE_URL MSI ZIP OUT_DIR

RELEASE_URL is the https:// folder that will hold the two files under their own names. The MSI's
product code is read from the MSI itself (msiinfo), the hashes from the files."""
import hashlib
import json
import os
import re
import subprocess
import sys

MANIFEST_VERSION = "1.10.0"
IDENTIFIER = "vexKeplow.vexKeplow"
DESCRIPTION = "Runs a program as a Windows service, with an administration tool."


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest().upper()


def product_code(msi):
    table = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                           capture_output=True, text=True).stdout
    for line in table.splitlines():
        name, _, value = line.rstrip("\r").partition("\t")
        if name == "ProductCode":
            return value
    sys.exit("manifests: the MSI has no ProductCode")


def quoted(value):
    """A YAML single-quoted scalar: nothing in it is read as YAML syntax."""
    return "'" + value.replace("'", "''") + "'"


def yaml_document(kind, fields):
    lines = [f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.{MANIFEST_VERSION}.schema.json", ""]
    for key, value in fields:
        if isinstance(value, list):
            lines.append(f"{key}:")
            for item in value:
                first = True
                for item_key, item_value in item:
                    lines.append(f"{'- ' if first else '  '}{item_key}: {quoted(item_value)}")
                    first = False
        else:
            lines.append(f"{key}: {quoted(value)}")
    return "\n".join(lines) + "\n"


def main(version, release_url, msi, zip_path, out_dir):
    if not re.fullmatch(r"https://[^\s'\"\\<>`]+", release_url):
        sys.exit("manifests: the release URL must be https:// without spaces or quotes")
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        sys.exit(f"manifests: version '{version}' is not major.minor.build")
    base = release_url.rstrip("/") + "/"
    common = [("PackageIdentifier", IDENTIFIER), ("PackageVersion", version)]
    folder = os.path.join(out_dir, "winget", IDENTIFIER, version)
    os.makedirs(folder, exist_ok=True)
    documents = {
        f"{IDENTIFIER}.yaml": yaml_document("version", common + [
            ("DefaultLocale", "en-US"), ("ManifestType", "version"),
            ("ManifestVersion", MANIFEST_VERSION)]),
        f"{IDENTIFIER}.installer.yaml": yaml_document("installer", common + [
            ("InstallerType", "msi"), ("Scope", "machine"), ("UpgradeBehavior", "install"),
            ("Installers", [[("Architecture", "x64"),
                             ("InstallerUrl", base + os.path.basename(msi)),
                             ("InstallerSha256", sha256(msi)),
                             ("ProductCode", product_code(msi))]]),
            ("ManifestType", "installer"), ("ManifestVersion", MANIFEST_VERSION)]),
        f"{IDENTIFIER}.locale.en-US.yaml": yaml_document("defaultLocale", common + [
            ("PackageLocale", "en-US"), ("Publisher", "vexKeplow"), ("PackageName", "vexKeplow"),
            ("License", "MIT"), ("ShortDescription", DESCRIPTION), ("Moniker", "vexkeplow"),
            ("ManifestType", "defaultLocale"), ("ManifestVersion", MANIFEST_VERSION)]),
    }
    for name, text in documents.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as file:
            file.write(text)
    zip_name = os.path.basename(zip_path)
    scoop = {
        "version": version,
        "description": DESCRIPTION,
        "homepage": release_url,
        "license": "MIT",
        "architecture": {"64bit": {"url": base + zip_name, "hash": sha256(zip_path).lower(),
                                   "extract_dir": zip_name[:-len(".zip")]}},
        "bin": ["vexKeplowctl.exe", "vexKeplow.exe"],
    }
    os.makedirs(os.path.join(out_dir, "scoop"), exist_ok=True)
    with open(os.path.join(out_dir, "scoop", "vexKeplow.json"), "w", encoding="utf-8", newline="\n") as file:
        json.dump(scoop, file, indent=2)
        file.write("\n")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
