// The power source read from sysfs folders laid out the way the kernel lays them out.
#include "power_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

using Supply = std::map<std::string, std::string>;  // attribute file -> content

// Each test gets an empty temporary folder laid out like the kernel's power_supply class. `add`
// makes one subfolder per supply holding its attribute files, with the trailing newline sysfs
// uses.
class PowerSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/power-supply-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    void add(const std::string& name, const Supply& attributes) {
        fs::create_directories(root / name);
        for (const auto& [file, content] : attributes) std::ofstream(root / name / file) << content;
    }

    // Compared with STREQ, since only the text, not the pointer, is checked.
    const char* read() { return providing_power_source_type(root.c_str()); }

    fs::path root;
};

const Supply MAINS_ONLINE = {{"type", "Mains\n"}, {"online", "1\n"}};
const Supply MAINS_OFFLINE = {{"type", "Mains\n"}, {"online", "0\n"}};
const Supply BATTERY = {{"type", "Battery\n"}, {"status", "Discharging\n"}};
// A device-scope battery belongs to a peripheral, not to the machine.
const Supply MOUSE_BATTERY = {{"type", "Battery\n"}, {"scope", "Device\n"}};

TEST_F(PowerSourceTest, MainsOnlineIsAc) {
    add("AC", MAINS_ONLINE);
    EXPECT_STREQ(read(), "AC Power");
}

TEST_F(PowerSourceTest, BatteryOnlyIsBattery) {
    add("BAT0", BATTERY);
    EXPECT_STREQ(read(), "Battery Power");
}

// An online mains supply outranks a battery. Once the only mains supply is offline, the battery
// decides.
TEST_F(PowerSourceTest, BatteryWithMainsOnlineIsAcAndOfflineIsBattery) {
    add("BAT0", BATTERY);
    add("AC", MAINS_ONLINE);
    EXPECT_STREQ(read(), "AC Power");
    fs::remove_all(root / "AC");
    add("ADP1", MAINS_OFFLINE);
    EXPECT_STREQ(read(), "Battery Power");
}

// With no system battery the answer is AC Power, even when the only mains supply is offline.
TEST_F(PowerSourceTest, NoBatteryIsAc) {
    EXPECT_STREQ(read(), "AC Power") << "empty folder: a desktop without supplies";
    add("hidpp_battery_0", MOUSE_BATTERY);
    add("ADP1", MAINS_OFFLINE);
    EXPECT_STREQ(read(), "AC Power") << "a peripheral's battery does not power the machine";
}

TEST_F(PowerSourceTest, SupplyWithUnreadableAttributesIsSkipped) {
    add("BAT0", BATTERY);
    // Without its online file the mains supply is skipped entirely, so the battery alone decides.
    add("AC", {{"type", "Mains\n"}});  // no online file
    EXPECT_STREQ(read(), "Battery Power");
}

TEST_F(PowerSourceTest, UnreadableFolderIsNone) {
    // A missing path, or a path that is a file instead of a folder, gives nullptr.
    EXPECT_EQ(providing_power_source_type((root / "missing").c_str()), nullptr);
    std::ofstream(root / "file") << "x";
    EXPECT_EQ(providing_power_source_type((root / "file").c_str()), nullptr);
}

}  // namespace
