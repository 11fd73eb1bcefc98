# SPDX-License-Identifier: MIT
# The TMP102 temperature sensor read as the well-known Raspberry Pi tutorial
# for the smbus module does it (read the configuration, set 4 Hz
# conversions, print the temperature), ported to orvkit: only the import
# differs from an smbus/smbus2 program, and the bus number, since the board
# wires out I2C0 alone (the tutorial's Raspberry Pi uses bus 1). The loop
# ends after READINGS readings instead of running until Ctrl-C.
#
# On the virtual board a register chip stands in for the sensor:
#   ORVKIT_SIM="chip=0x48:19406020" python3 samples/python/tmp102.py
import time

import orvkit as smbus

i2c_ch = 0
READINGS = 3

# TMP102 address on the I2C bus
i2c_address = 0x48

# Register addresses
reg_temp = 0x00
reg_config = 0x01


def twos_comp(val, bits):
    """The signed value of a `bits`-bit two's complement number."""
    if (val & (1 << (bits - 1))) != 0:
        val = val - (1 << bits)
    return val


def read_temp():
    """The temperature in degrees Celsius: 12 bits, 1/16 degree a step."""
    val = bus.read_i2c_block_data(i2c_address, reg_temp, 2)
    temp_c = (val[0] << 4) | (val[1] >> 4)
    temp_c = twos_comp(temp_c, 12)
    return temp_c * 0.0625


bus = smbus.SMBus(i2c_ch)

# Read the CONFIG register (2 bytes)
val = bus.read_i2c_block_data(i2c_address, reg_config, 2)
print("Old CONFIG:", val)

# Set to 4 Hz sampling (CR1, CR0 = 0b10)
val[1] = val[1] & 0b00111111
val[1] = val[1] | (0b10 << 6)

# Write 4 Hz sampling back to CONFIG
bus.write_i2c_block_data(i2c_address, reg_config, val)

# Read CONFIG to verify that we changed it
val = bus.read_i2c_block_data(i2c_address, reg_config, 2)
print("New CONFIG:", val)

for _ in range(READINGS):
    temperature = read_temp()
    print(round(temperature, 2), "C")
    time.sleep(0.25)
bus.close()
