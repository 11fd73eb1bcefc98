#!/bin/sh
# SPDX-License-Identifier: MIT
# The guest kernel's own view of PCI bus 0, one function a line:
# slot vendor device class revision, in orvkit-pci's hex forms.
# The attributes are read with the shell's own read: a cat a value was a
# process each, which in the emulated PC costs more than the listing.
for d in /sys/bus/pci/devices/0000:00:*; do
    [ -e "$d" ] || continue
    read -r v < "$d/vendor"; read -r i < "$d/device"
    read -r c < "$d/class"; read -r r < "$d/revision"
    echo "${d##*/0000:} ${v#0x} ${i#0x} ${c#0x} ${r#0x}"
done
