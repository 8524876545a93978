"""Where the release is published, as cmake/release_address.cmake reads it
(the two must agree): VASTREL2_DOWNLOAD_URL in the environment, else the
build's setting (VASTREL2_DOWNLOAD_URL_SETTING, or the value given). A host
under a name reserved for examples or tests is a placeholder.
"""
import os
import re

RESERVED = re.compile(r"(^|\.)((example|invalid|test|localhost)|example\.(com|net|org))$")


def download_url(setting=""):
    """The folder of the release files, {version} left as it is."""
    url = (os.environ.get("VASTREL2_DOWNLOAD_URL") or setting
           or os.environ.get("VASTREL2_DOWNLOAD_URL_SETTING") or "")
    return url.rstrip("/")


def home_page(url):
    """The address up to the folder that holds each version."""
    head = url.split("{version}", 1)[0]
    return head[:head.rfind("/") + 1]


def is_placeholder(value):
    """True for an address or mail box (Name <box@host>) at a reserved host, or none."""
    match = re.match(r"^[a-z]+://(?:[^/@]*@)?([^/:]+)", value) or re.search(r"<[^@>]+@([^>]+)>$", value)
    return not match or bool(RESERVED.search(match.group(1).lower()))
