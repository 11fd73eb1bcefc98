# SPDX-License-Identifier: MIT
"""SMBus and i2c_msg with smbus2's interface and meaning, on the board's I2C0."""
import ctypes
import errno
import re

from . import _native

I2C_SMBUS_BLOCK_MAX = 32  # the longest block smbus2 (and Linux's SMBus layer) moves
I2C_M_RD = 0x0001  # i2c_msg.flags of a read, as Linux's

_ERR_I2C_ALREADY_OPEN, _ERR_I2C_RESET_FAILED = 600, 602
_ERR_I2C_BUS, _ERR_I2C_BUSLOST, _ERR_I2C_NO_ACK = 620, 621, 622
_ERR_I2C_USAGE, _ERR_I2C_CANCELLED = 630, 631
_I2CPROBE_QUICK, _I2CPROBE_PRESENT, _I2CPROBE_ABSENT = 1, 1, 0
_I2CMODE_AUTO = 3
_OV_100 = 100


def _errno_of(code, address_byte):
    """The errno Linux's I2C layer gives for the same failure."""
    if code == _ERR_I2C_NO_ACK:
        # Linux: an address nobody acknowledges is ENXIO, a data byte left
        # unacknowledged EIO.
        return errno.ENXIO if address_byte else errno.EIO
    return {
        _ERR_I2C_BUSLOST: errno.EAGAIN,  # arbitration lost
        _ERR_I2C_BUS: errno.ETIMEDOUT,  # a line held, a controller that never finished
        _ERR_I2C_USAGE: errno.EINVAL,
        _ERR_I2C_ALREADY_OPEN: errno.EBUSY,
        _ERR_I2C_CANCELLED: errno.EINTR,
        _ERR_I2C_RESET_FAILED: errno.EIO,
    }.get(code, errno.ENODEV)  # the board's chipset not found or not the version asked for


def _check_address(addr):
    # ctypes cuts an int to the C type's width without a word: 0x150 would
    # reach the bus as 0x50, another device's address.
    if not 0 <= addr <= 0x7F:
        raise OSError(errno.EINVAL, "address 0x%x is not a 7-bit address" % addr)


def _fail(address_byte=False):
    code, message = _native.error()
    e = _errno_of(code, address_byte)
    raise OSError(e, message)


class i2c_msg:
    """One message of SMBus.i2c_rdwr(): as smbus2's, made by i2c_msg.read()
    or i2c_msg.write(); after the transfer a read message holds the bytes
    read (bytes(msg), list(msg), iterating over it)."""

    def __init__(self, addr, flags, data):
        self.addr = addr
        self.flags = flags
        self._buf = (ctypes.c_uint8 * len(data))(*data)

    @property
    def len(self):
        """The number of bytes to move."""
        return len(self._buf)

    @property
    def buf(self):
        """The message's buffer (ctypes array of bytes)."""
        return self._buf

    @staticmethod
    def read(address, length):
        """A message that reads `length` bytes from `address`."""
        return i2c_msg(address, I2C_M_RD, bytes(length))

    @staticmethod
    def write(address, buf):
        """A message that writes `buf` (bytes, a list of ints, or a str) to `address`."""
        if isinstance(buf, str):
            buf = buf.encode("latin-1")
        return i2c_msg(address, 0, bytes(buf))

    def __iter__(self):
        return iter(bytes(self._buf))

    def __bytes__(self):
        return bytes(self._buf)

    def __len__(self):
        return self.len

    def __repr__(self):
        return "i2c_msg(%d,%d,%r)" % (self.addr, self.flags, bytes(self._buf))

    def __str__(self):
        return bytes(self._buf).decode("latin-1")


class SMBus:
    """I2C0 of the board as smbus2's SMBus: SMBus(0) opens the bus (through
    the controller at `speed` Hz, by default 100 kHz; software=True drives
    the pins from the library's own engine instead), close() or the end of a
    `with` block closes it. Every failure is an OSError whose errno is what
    Linux gives for the same failure (ENXIO: no device acknowledged its
    address; EIO: a data byte was not acknowledged; EAGAIN: arbitration
    lost; ETIMEDOUT: a line held, the controller never done; EBUSY: the bus
    is already open in this process; ENODEV: no bus of that number or not
    this board) and whose strerror is the library's message. The board has
    one bus, and the library drives it once per process: one SMBus open at
    a time."""

    def __init__(self, bus=None, force=False, *, speed=100000, software=False):
        self.fd = None
        self.funcs = 0
        self.force = force
        self.address = None
        self._bus = None
        self._speed = speed
        self._software = software
        if bus is not None:
            self.open(bus)

    def open(self, bus):
        """Opens bus number `bus` (the board's only bus is 0), or the bus a
        device path names as smbus2 takes it ("/dev/i2c-0")."""
        if isinstance(bus, str):
            m = re.fullmatch(r"/dev/i2c[-/](\d+)", bus)
            if not m:
                raise OSError(errno.ENOENT, "%s is not an I2C bus of this board: use bus 0" % bus)
            bus = int(m.group(1))
        if not isinstance(bus, int):
            raise TypeError("Unexpected type(bus)=%s" % type(bus))
        if bus != 0:
            raise OSError(errno.ENODEV, "I2C%d is not wired out on this board: use bus 0" % bus)
        lib = _native.lib
        if not lib.orvkit_SetOVVer(_OV_100):
            _fail()
        if self._software:
            # A half bit of 1/(2*speed) s, in whole microseconds.
            ok = lib.i2c_InitSW(1, max(1, 500000 // self._speed))
        else:
            ok = lib.i2c_Init2(0xFFFF, 1, 0, 0)
        if not ok:
            _fail()
        self._bus = bus
        self.fd = bus
        if not self._software:
            try:
                self.speed = self._speed
            except OSError:
                self.close()
                raise

    def close(self):
        """Closes the bus; harmless when it is not open."""
        if self._bus is not None:
            _native.lib.i2c_Close()
            self._bus = None
            self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc_val, exc_tb):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    @property
    def speed(self):
        """The bus clock in Hz that the controller runs at (set: the
        controller takes the nearest it can make, which is read back)."""
        return self._speed

    @speed.setter
    def speed(self, hz):
        self._check_open()
        if self._software:
            raise OSError(errno.EOPNOTSUPP, "the speed of the software engine is set when it opens")
        got = _native.lib.i2c_SetSpeed(0, _I2CMODE_AUTO, hz)
        if got == 0xFFFFFFFF:
            _fail()
        self._speed = got

    def _check_open(self):
        if self._bus is None:
            raise OSError(errno.EBADF, "the bus is not open")

    def _transfer(self, *msgs):
        self._check_open()
        n = len(msgs)
        c = (_native.Message * n)()
        for i, m in enumerate(msgs):
            _check_address(m.addr)
            if m.len > 0xFFFF:
                raise OSError(errno.EINVAL, "message %d: %d bytes, more than 65535" % (i, m.len))
            c[i].addr, c[i].flags, c[i].len = m.addr, m.flags, m.len
            c[i].buf = ctypes.cast(m.buf, ctypes.POINTER(ctypes.c_uint8))
        where = _native.TransferPos()
        if not _native.lib.i2cmaster_Transfer(0, c, n, ctypes.byref(where)):
            _fail(address_byte=where.byte == -1)

    def i2c_rdwr(self, *i2c_msgs):
        """Runs the messages as one transaction, each joined to the next by
        a repeated start, one stop at the end (Linux's I2C_RDWR)."""
        self._transfer(*i2c_msgs)

    def write_quick(self, i2c_addr, force=None):
        """SMBus quick write: the address with the write bit, then a stop."""
        self._check_open()
        _check_address(i2c_addr)
        r = _native.lib.i2cmaster_Probe(0, i2c_addr, _I2CPROBE_QUICK)
        if r != _I2CPROBE_PRESENT:
            _fail(address_byte=r == _I2CPROBE_ABSENT)

    def read_byte(self, i2c_addr, force=None):
        """Reads one byte from the device (no register)."""
        m = i2c_msg.read(i2c_addr, 1)
        self._transfer(m)
        return m.buf[0]

    def write_byte(self, i2c_addr, value, force=None):
        """Writes one byte to the device (no register)."""
        self._transfer(i2c_msg.write(i2c_addr, [value]))

    def read_byte_data(self, i2c_addr, register, force=None):
        """Reads the byte of `register`."""
        return self.read_i2c_block_data(i2c_addr, register, 1)[0]

    def write_byte_data(self, i2c_addr, register, value, force=None):
        """Writes `value` to `register`."""
        self._transfer(i2c_msg.write(i2c_addr, [register, value]))

    def read_word_data(self, i2c_addr, register, force=None):
        """Reads the 16-bit `register`, low byte first as SMBus orders it."""
        lo, hi = self.read_i2c_block_data(i2c_addr, register, 2)
        return lo | hi << 8

    def write_word_data(self, i2c_addr, register, value, force=None):
        """Writes the 16-bit `value` to `register`, low byte first."""
        self._transfer(i2c_msg.write(i2c_addr, [register, value & 0xFF, value >> 8 & 0xFF]))

    def read_i2c_block_data(self, i2c_addr, register, length, force=None):
        """Reads `length` bytes (at most 32) from `register` on: a list of ints."""
        if length > I2C_SMBUS_BLOCK_MAX:
            raise ValueError("Desired block length over %d bytes" % I2C_SMBUS_BLOCK_MAX)
        m = i2c_msg.read(i2c_addr, length)
        self._transfer(i2c_msg.write(i2c_addr, [register]), m)
        return list(m)

    def write_i2c_block_data(self, i2c_addr, register, data, force=None):
        """Writes `data` (at most 32 bytes) to `register` on."""
        if len(data) > I2C_SMBUS_BLOCK_MAX:
            raise ValueError("Data length cannot exceed %d bytes" % I2C_SMBUS_BLOCK_MAX)
        self._transfer(i2c_msg.write(i2c_addr, [register] + list(data)))
