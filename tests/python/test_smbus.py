# SPDX-License-Identifier: MIT
"""The installed Python module on the virtual board: smbus2's calls move the
bytes a register chip holds, failures are OSErrors with Linux's errno and
the library's message. Each case runs in a Python process of its own, since
the library drives the bus once per process and the board reads ORVKIT_SIM
once."""
import errno
import os
import subprocess
import sys
import textwrap

import pytest

CHIP = "chip=0x50:c0ffee0102"


def run(code, sim=CHIP, backend=None):
    """Runs `code` after `from orvkit import *` in a fresh interpreter; its
    standard output, error and status."""
    env = dict(os.environ)
    env["ORVKIT_SIM"] = sim
    env.pop("ORVKIT_BACKEND", None)
    if backend is not None:
        env["ORVKIT_BACKEND"] = backend
    prog = "import errno, orvkit\nfrom orvkit import SMBus, i2c_msg\n" + textwrap.dedent(code)
    p = subprocess.run([sys.executable, "-c", prog], env=env, capture_output=True, text=True,
                       timeout=60)
    return p.stdout, p.stderr, p.returncode


def out_of(code, sim=CHIP):
    out, err, rc = run(code, sim)
    assert rc == 0, err
    return out


@pytest.mark.parametrize("call, printed", [
    ("bus.read_byte_data(0x50, 1)", "255"),
    ("bus.read_word_data(0x50, 1)", str(0xeeff)),  # low byte first
    ("bus.read_i2c_block_data(0x50, 0, 5)", "[192, 255, 238, 1, 2]"),
    ("bus.read_byte(0x50)", "192"),  # the register pointer starts at 0
])
def test_reads(call, printed):
    assert out_of("with SMBus(0) as bus:\n    print(%s)\n" % call) == printed + "\n"


@pytest.mark.parametrize("call, chip", [
    ("bus.write_byte_data(0x50, 1, 0x12)", [0xc0, 0x12, 0xee, 0x01]),
    ("bus.write_word_data(0x50, 1, 0x3412)", [0xc0, 0x12, 0x34, 0x01]),
    ("bus.write_i2c_block_data(0x50, 2, [7, 8])", [0xc0, 0xff, 7, 8]),
    ("bus.write_byte(0x50, 3)", [0xc0, 0xff, 0xee, 0x01]),  # the pointer only
    ("bus.i2c_rdwr(i2c_msg.write(0x50, [0, 9, 9]))", [9, 9, 0xee, 0x01]),
])
def test_writes_reach_the_chip(call, chip):
    code = "with SMBus(0) as bus:\n    %s\n    print(bus.read_i2c_block_data(0x50, 0, 4))\n" % call
    assert out_of(code) == "%s\n" % chip


def test_rdwr_joins_messages_with_a_repeated_start_and_fills_the_read():
    code = """
    with SMBus(0) as bus:
        w, r = i2c_msg.write(0x50, [2]), i2c_msg.read(0x50, 3)
        bus.i2c_rdwr(w, r)
        print(list(r), bytes(r).hex(), len(r), r.addr, r.flags)
    """
    assert out_of(code) == "[238, 1, 2] ee0102 3 80 1\n"


@pytest.mark.parametrize("code, number, message", [
    ("with SMBus(0) as bus:\n    bus.read_byte_data(0x33, 0)\n", errno.ENXIO,
     "receive no ACK after transmitting"),
    ("with SMBus(0) as bus:\n    bus.write_quick(0x33)\n", errno.ENXIO,
     "receive no ACK after transmitting"),
    ("bus = SMBus(0)\nSMBus(0)\n", errno.EBUSY, "I2C lib was already opened"),
    ("SMBus(1)\n", errno.ENODEV, "I2C1 is not wired out on this board: use bus 0"),
    ("SMBus('/dev/i2c-1')\n", errno.ENODEV, "I2C1 is not wired out on this board: use bus 0"),
    ("SMBus('/dev/spidev0')\n", errno.ENOENT,
     "/dev/spidev0 is not an I2C bus of this board: use bus 0"),
    ("bus = SMBus()\nbus.read_byte(0x50)\n", errno.EBADF, "the bus is not open"),
])
def test_failures_are_oserrors_with_linux_errno(code, number, message):
    code = "try:\n" + textwrap.indent(code, "    ") + \
        "except OSError as e:\n    print(e.errno, e.strerror)\n"
    assert out_of(code) == "%d %s\n" % (number, message)


@pytest.mark.parametrize("call, message", [
    ("bus.write_quick(0x150)", "address 0x150 is not a 7-bit address"),  # not 0x50's
    ("bus.read_byte(0x10050)", "address 0x10050 is not a 7-bit address"),
    ("bus.i2c_rdwr(i2c_msg.read(0x50, 0x10001))", "message 0: 65537 bytes, more than 65535"),
])
def test_values_ctypes_would_cut_short_are_einval(call, message):
    code = "with SMBus(0) as bus:\n    try:\n        %s\n    except OSError as e:\n" \
        "        print(errno.errorcode[e.errno], e.strerror)\n" % call
    assert out_of(code) == "EINVAL %s\n" % message


def test_a_board_that_is_not_the_one_asked_for_is_enodev():
    code = "try:\n    SMBus(0)\nexcept OSError as e:\n    print(errno.errorcode[e.errno], e.strerror)\n"
    assert out_of(code, sim="cpu=23") == "ENODEV unmatched Orvane version\n"


def test_errno_of_a_data_byte_left_unacknowledged_is_eio():
    from orvkit import smbus
    assert smbus._errno_of(622, address_byte=False) == errno.EIO
    assert smbus._errno_of(622, address_byte=True) == errno.ENXIO
    assert smbus._errno_of(621, address_byte=False) == errno.EAGAIN


@pytest.mark.parametrize("call, message", [
    ("bus.read_i2c_block_data(0x50, 0, 33)", "Desired block length over 32 bytes"),
    ("bus.write_i2c_block_data(0x50, 0, [0] * 33)", "Data length cannot exceed 32 bytes"),
])
def test_blocks_longer_than_smbus_allows_are_refused(call, message):
    code = "with SMBus(0) as bus:\n    try:\n        %s\n    except ValueError as e:\n" \
        "        print(e)\n" % call
    assert out_of(code) == message + "\n"


def test_a_device_path_opens_the_bus_as_smbus2_takes_it():
    assert out_of("with SMBus('/dev/i2c-0') as bus:\n    print(bus.read_byte_data(0x50, 2))\n") \
        == "238\n"


def test_the_bus_is_closed_and_free_again_after_with():
    code = """
    with SMBus(0) as bus:
        pass
    with SMBus(0) as bus:
        print(bus.read_byte_data(0x50, 0))
    """
    assert out_of(code) == "192\n"


def test_speed_reads_back_what_the_controller_makes():
    code = """
    with SMBus(0, speed=400000) as bus:
        print(bus.speed, bus.read_byte_data(0x50, 0))
    """
    speed, value = out_of(code).split()
    assert 300000 <= int(speed) <= 400000 and value == "192"


def test_software_engine_reads_the_same():
    assert out_of("with SMBus(0, software=True) as bus:\n    print(bus.read_byte_data(0x50, 2))\n") \
        == "238\n"


def test_board_identification():
    out = out_of("with SMBus(0):\n    b = orvkit.board()\n"
                 "print(b['cpu'], b['cpu_name'], b['version'])\n")
    assert out == "21 family 2, revision A 100\n"


def test_sim_config_is_read_and_set():
    out = out_of("""
    print(orvkit.sim_config())
    orvkit.set_sim_config(chip="0x51:ab")
    with SMBus(0) as bus:
        print(bus.read_byte_data(0x51, 0))
    """, sim="")
    assert out == "{}\n171\n"


@pytest.mark.parametrize("backend, loaded", [(None, "sim"), ("", "sim"), ("sim", "sim")])
def test_backend_default_is_the_virtual_board(backend, loaded):
    out, err, rc = run("print(orvkit.BACKEND, orvkit.LIBRARY.rsplit('/', 1)[-1])\n",
                       backend=backend)
    assert (rc, out) == (0, "%s liborvkit_%s.so.0.1\n" % (loaded, loaded)), err


def test_an_unknown_backend_is_refused_at_import():
    out, err, rc = run("", backend="arm")
    assert rc != 0
    assert "orvkit: ORVKIT_BACKEND is 'arm'; it must be 'sim' (the virtual board) " \
        "or 'x86' (the board itself)" in err


def test_the_x86_backend_loads_its_own_library():
    out, err, rc = run("print(orvkit.BACKEND, orvkit.LIBRARY.rsplit('/', 1)[-1])\n",
                       backend="x86")
    assert (rc, out) == (0, "x86 liborvkit_x86.so.0.1\n"), err


def test_the_ported_tmp102_sample_prints_config_and_temperature():
    sample = os.path.join(os.path.dirname(__file__), "..", "..", "samples", "python", "tmp102.py")
    env = dict(os.environ, ORVKIT_SIM="chip=0x48:19406020")
    env.pop("ORVKIT_BACKEND", None)
    p = subprocess.run([sys.executable, sample], env=env, capture_output=True, text=True,
                       timeout=60)
    assert (p.returncode, p.stdout) == (
        0, "Old CONFIG: [64, 96]\nNew CONFIG: [64, 160]\n25.25 C\n25.25 C\n25.25 C\n"), p.stderr
