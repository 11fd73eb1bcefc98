#!/bin/sh
# SPDX-License-Identifier: MIT
# The guest kernel's own view of PCI bus 0, one function a line:
# slot vendor device class revision, in orvkit-pci's hex forms.
for d in /sys/bus/pci/devices/0000:00:*; do
    [ -e "$d" ] || continue
    v=$(cat "$d/vendor") i=$(cat "$d/device") c=$(cat "$d/class") r=$(cat "$d/revision")
    echo "${d##*/0000:} ${v#0x} ${i#0x} ${c#0x} ${r#0x}"
done
