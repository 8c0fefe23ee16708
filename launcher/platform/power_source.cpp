#include "power_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

// Reads the first line of `name` inside the folder `dir` into `buffer` without its line feed;
// -1 when the file cannot be read.
static int read_attribute(int dir, const char* name, char* buffer, size_t size) {
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t length = read(fd, buffer, size - 1);
    close(fd);
    if (length < 0) return -1;
    buffer[length] = '\0';
    buffer[strcspn(buffer, "\n")] = '\0';
    return 0;
}

static bool attribute_is(int dir, const char* name, const char* value) {
    char buffer[64];
    return read_attribute(dir, name, buffer, sizeof buffer) == 0 && strcmp(buffer, value) == 0;
}

// A battery that powers a peripheral (a wireless mouse, a headset) says so in its scope.
static bool is_system_battery(int supply) {
    return attribute_is(supply, "type", "Battery") && !attribute_is(supply, "scope", "Device");
}

const char* providing_power_source_type(const char* sysfs_root) {
    DIR* root = opendir(sysfs_root);
    if (root == nullptr) return nullptr;
    bool mains_online = false;
    bool battery = false;
    struct dirent* entry;
    while ((entry = readdir(root)) != nullptr) {
        if (entry->d_name[0] == '.') continue;
        int supply = openat(dirfd(root), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (supply < 0) continue;
        if (attribute_is(supply, "type", "Mains") && attribute_is(supply, "online", "1")) {
            mains_online = true;
        } else if (is_system_battery(supply)) {
            battery = true;
        }
        close(supply);
    }
    closedir(root);
    if (mains_online || !battery) return POWER_SOURCE_AC;
    return POWER_SOURCE_BATTERY;
}
