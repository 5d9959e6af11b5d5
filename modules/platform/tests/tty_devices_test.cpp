// The serial devices of a made-up tty class folder laid out as the kernel lays out its own.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kv/platform/tty_devices.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

class TtyDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kv-tty-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    top_ = tmpl;
    fs::create_directories(root());
  }
  void TearDown() override { fs::remove_all(top_); }

  fs::path root() const { return top_ / "class" / "tty"; }

  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // A tty entry whose device link points at `device` (relative to the tree's devices folder).
  void add_tty(const std::string& name, const std::string& device) {
    const auto target = top_ / "devices" / device;
    fs::create_directories(target);
    fs::create_directories(root() / name);
    fs::create_directory_symlink(target, root() / name / "device");
  }

  fs::path top_;
};

TEST_F(TtyDevicesTest, ListsHardwarePortsWithWhatTheyCallThemselves) {
  // A USB adapter: the product string sits on the USB device, two levels above the tty.
  add_tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
  write(top_ / "devices/usb1/1-1/product", "FT232R USB UART\n");
  // A modem-class adapter with only an interface text.
  add_tty("ttyACM0", "usb1/1-2/1-2:1.0");
  write(top_ / "devices/usb1/1-2/1-2:1.0/interface", "  Scanner Port (COM3)  \n");
  // An on-board port: only its driver names it.
  add_tty("ttyS1", "pnp0/00:05");
  write(root() / "ttyS1/type", "4\n");
  fs::create_directories(top_ / "devices/drivers/serial");
  fs::create_directory_symlink(top_ / "devices/drivers/serial", top_ / "devices/pnp0/00:05/driver");
  // A placeholder port with no hardware, and a virtual terminal with no device at all.
  add_tty("ttyS2", "platform/serial8250/tty/ttyS2");
  write(root() / "ttyS2/type", "0\n");
  fs::create_directories(root() / "tty0");

  std::error_code ec;
  auto devices = list_tty_devices(root(), ec);
  ASSERT_FALSE(ec);
  std::sort(devices.begin(), devices.end(),
            [](const TtyDevice& a, const TtyDevice& b) { return a.name < b.name; });
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].name, "ttyACM0");
  EXPECT_EQ(devices[0].description, "Scanner Port (COM3)");
  EXPECT_EQ(devices[1].name, "ttyS1");
  EXPECT_EQ(devices[1].description, "serial");
  EXPECT_EQ(devices[2].name, "ttyUSB0");
  EXPECT_EQ(devices[2].description, "FT232R USB UART");
}

TEST_F(TtyDevicesTest, EmptyFolderGivesNoDevicesAndNoError) {
  std::error_code ec;
  EXPECT_TRUE(list_tty_devices(root(), ec).empty());
  EXPECT_FALSE(ec);
}

TEST_F(TtyDevicesTest, MissingFolderGivesTheSystemsReason) {
  std::error_code ec;
  EXPECT_TRUE(list_tty_devices(top_ / "absent", ec).empty());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace kv::platform
