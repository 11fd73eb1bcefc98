# SPDX-License-Identifier: MIT
"""Prints the folder, relative to the prefix given, in which that prefix's
Python looks for modules: Debian's for /usr (lib/python3/dist-packages) and
/usr/local (lib/python3.N/dist-packages), Python's own for any other prefix
(lib/python3.N/site-packages, which ~/.local's Python looks in; elsewhere
PYTHONPATH names it). Run by the install (python/install_module.cmake) and
by the suite's configure (tests/python.cmake)."""
import sys
import sysconfig

prefix = sys.argv[1].rstrip("/") or "/"
schemes = sysconfig.get_scheme_names()
scheme = "posix_prefix"
if prefix == "/usr" and "deb_system" in schemes:
    scheme = "deb_system"
elif prefix == "/usr/local" and "posix_local" in schemes:
    scheme = "posix_local"
# Debian's posix_local puts "local" after its base itself.
base = "/usr" if scheme == "posix_local" else prefix
path = sysconfig.get_path("purelib", scheme, vars={"base": base, "platbase": base})
print(path[len(prefix):].lstrip("/") if path.startswith(prefix + "/") else path, end="")
