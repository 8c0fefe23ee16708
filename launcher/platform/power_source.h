// Which power source the machine runs on, from the kernel's power-supply class in sysfs.
#pragma once

// The names the answer takes.
#define POWER_SOURCE_AC "AC Power"
#define POWER_SOURCE_BATTERY "Battery Power"

// Reads the supplies under `sysfs_root` (normally /sys/class/power_supply): POWER_SOURCE_AC
// when a mains supply is online or the machine has no system battery, POWER_SOURCE_BATTERY
// when it has one and no mains supply is online, nullptr when the folder cannot be read.
const char* providing_power_source_type(const char* sysfs_root);
