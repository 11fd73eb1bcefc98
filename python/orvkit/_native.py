# SPDX-License-Identifier: MIT
"""The C library, loaded through ctypes, with the signatures the module uses.

The backend is chosen once, when the module is first imported, by the
environment variable ORVKIT_BACKEND: ``sim`` (the default) loads the
virtual board's library, ``x86`` the real board's. Each is one shared
library with orvkit inside, so nothing else has to be loaded first.
"""
import ctypes
import os

from . import _paths

BACKENDS = ("sim", "x86")
DEFAULT_BACKEND = "sim"


def _choose_backend():
    name = os.environ.get("ORVKIT_BACKEND", "") or DEFAULT_BACKEND
    if name not in BACKENDS:
        raise ImportError(
            "orvkit: ORVKIT_BACKEND is '%s'; it must be 'sim' (the virtual board) "
            "or 'x86' (the board itself)" % name)
    return name


def _load(backend):
    soname = "liborvkit_%s.so.%s" % (backend, _paths.SOVERSION)
    here = os.path.dirname(os.path.abspath(__file__))
    tried = []
    # The prefix's own library folder first, where this module's install put
    # it; then wherever the system's loader looks (a /usr install, or
    # LD_LIBRARY_PATH).
    for candidate in (os.path.normpath(os.path.join(here, _paths.LIBDIR, soname)), soname):
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as e:
            tried.append("%s (%s)" % (candidate, e))
    raise ImportError("orvkit: cannot load the %s backend's library: %s" % (backend, "; ".join(tried)))


class Message(ctypes.Structure):
    """The C I2CMessage: laid out as Linux's struct i2c_msg."""

    _fields_ = [("addr", ctypes.c_uint16), ("flags", ctypes.c_uint16),
                ("len", ctypes.c_uint16), ("buf", ctypes.POINTER(ctypes.c_uint8))]


class TransferPos(ctypes.Structure):
    """Where a failed transfer stopped: the message and the byte (-1: the address)."""

    _fields_ = [("msg", ctypes.c_int), ("byte", ctypes.c_int)]


BACKEND = _choose_backend()
lib, LIBRARY = _load(BACKEND)

_B, _I, _U32 = ctypes.c_bool, ctypes.c_int, ctypes.c_uint32
_SIGNATURES = {
    "orvkit_SetOVVer": (_B, [_I]),
    "orvkit_GetOVVer": (_I, []),
    "orvkit_GetErrCode": (_I, []),
    "orvkit_GetErrMsg": (ctypes.c_char_p, []),
    "io_CpuID": (_I, []),
    "io_GetCPUCLK": (_I, []),
    "io_GetDRAMCLK": (_I, []),
    "i2c_InitSW": (_B, [_I, _U32]),
    "i2c_Init2": (_B, [_U32, _U32, _I, _I]),
    "i2c_Close": (None, []),
    "i2c_InUse": (_B, []),
    "i2c_SetSpeed": (_U32, [_I, _I, _U32]),
    "i2cmaster_Transfer": (_B, [_I, ctypes.POINTER(Message), _I, ctypes.POINTER(TransferPos)]),
    "i2cmaster_Probe": (_I, [_I, ctypes.c_ubyte, _I]),
}
for _name, (_res, _args) in _SIGNATURES.items():
    _f = getattr(lib, _name)
    _f.restype, _f.argtypes = _res, _args


def error():
    """The library's last error: (code, message)."""
    return lib.orvkit_GetErrCode(), lib.orvkit_GetErrMsg().decode("utf-8", "replace")
