# SPDX-License-Identifier: MIT
"""orvkit from Python: the board's I2C bus with smbus2's interface.

    from orvkit import SMBus, i2c_msg
    with SMBus(0) as bus:
        bus.write_byte_data(0x50, 0x10, 0xAB)
        print(bus.read_byte_data(0x50, 0x10))

The backend is chosen when the module is first imported, by the
environment variable ORVKIT_BACKEND: ``sim`` (the default: the virtual
board, configured by ORVKIT_SIM) or ``x86`` (the board itself, which needs
the right to use its I/O ports).
"""
from ._native import BACKEND, DEFAULT_BACKEND, LIBRARY
from ._native import lib as _lib
from .smbus import I2C_M_RD, I2C_SMBUS_BLOCK_MAX, SMBus, i2c_msg

__all__ = ["SMBus", "i2c_msg", "I2C_M_RD", "I2C_SMBUS_BLOCK_MAX", "BACKEND", "DEFAULT_BACKEND",
           "LIBRARY", "board", "sim_config", "set_sim_config"]

_CPU_NAMES = {0: "unsupported", 10: "family 1", 21: "family 2, revision A",
              22: "family 2, revision C", 23: "family 2, revision D",
              24: "family 2, other revision", 30: "family 3", 33: "family 5"}


def board():
    """The board's identification: a dict with the processor's identity
    ('cpu', the library's CPU_ code, and 'cpu_name'), the board version the
    library works to ('version'), and the processor and memory clocks in MHz
    ('cpu_mhz', 'dram_mhz', as the last opening of the bus read them)."""
    cpu = _lib.io_CpuID()
    return {"cpu": cpu, "cpu_name": _CPU_NAMES.get(cpu, "unknown"),
            "version": _lib.orvkit_GetOVVer(), "cpu_mhz": _lib.io_GetCPUCLK(),
            "dram_mhz": _lib.io_GetDRAMCLK()}


def sim_config():
    """The virtual board's configuration, ORVKIT_SIM, as key=value pairs
    (a dict; {} when unset). Read from the environment as it is now."""
    import os
    words = os.environ.get("ORVKIT_SIM", "").split()
    return dict(w.split("=", 1) if "=" in w else (w, "") for w in words)


def set_sim_config(**keys):
    """Sets ORVKIT_SIM from keys (set_sim_config(distance="37",
    chip="0x50:c0ffee")). The virtual board reads it once, at its first
    port access: call this before the first SMBus is opened. The board ends
    the program with status 2 and a line on standard error for a
    configuration it does not understand."""
    import os
    os.environ["ORVKIT_SIM"] = " ".join("%s=%s" % kv for kv in keys.items())
