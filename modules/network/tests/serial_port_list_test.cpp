// The serial port list over a made-up tty class folder, and the name helpers it keeps.

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kv/core/logging.h"
#include "kv/network/serial_port_list.h"
#include "kv/network/testing/loopback.h"

namespace kv::network {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder, laid out like the system's tty class: "tty" holds one
// entry per terminal, and a "device" link in an entry leads to the adapter's folder with its
// "product" file. Tests fill it through add_port and pass the "tty" folder to the listing.
class SerialPortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log buffer is shared by the whole process, and the tests compare its full content, so
    // earlier messages must go.
    kv::core::LogBuffer::instance()->clear();
    std::string tmpl = (fs::temp_directory_path() / "kv-ports-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the folder's name can be taken from it
    // only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    top_ = tmpl;
    fs::create_directories(top_ / "tty");
  }
  void TearDown() override { fs::remove_all(top_); }

  // A USB adapter whose product string is `product`.
  void add_port(const std::string& name, const std::string& product) {
    const auto device = top_ / "devices" / name;
    fs::create_directories(device);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // listing reads it. The expected descriptions lack the newline written here.
    std::ofstream(device / "product") << product << "\n";
    fs::create_directories(top_ / "tty" / name);
    fs::create_directory_symlink(device, top_ / "tty" / name / "device");
  }

  fs::path top_;
};

TEST_F(SerialPortListTest, ListsPortsSortedByNameWithTheirPortPartCut) {
  // Added out of order, so the listing has to sort: 'A' comes before 'U', and "ttyUSB10" before
  // "ttyUSB2" because '1' is below '2'.
  add_port("ttyUSB2", "USB Serial Device (COM3)");
  add_port("ttyUSB10", "Scanner Adapter");
  add_port("ttyACM0", "Modem(COM7)");
  fs::create_directories(top_ / "tty" / "tty0");  // no device: not a port

  const auto ports = list_serial_ports(top_ / "tty");
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].port, "/dev/ttyACM0");
  EXPECT_EQ(ports[0].description, "Modem");
  // Byte order, as the ports' users expect from the list they already know.
  EXPECT_EQ(ports[1].port, "/dev/ttyUSB10");
  EXPECT_EQ(ports[1].description, "Scanner Adapter");
  EXPECT_EQ(ports[2].port, "/dev/ttyUSB2");
  EXPECT_EQ(ports[2].description, "USB Serial Device");
  EXPECT_TRUE(testing::log_messages().empty());
}

TEST_F(SerialPortListTest, NoPortsGivesAnEmptyListAndNoWarning) {
  // The folder exists but is empty, which is a normal result and not a failure to log.
  EXPECT_TRUE(list_serial_ports(top_ / "tty").empty());
  EXPECT_TRUE(testing::log_messages().empty());
}

TEST_F(SerialPortListTest, UnreadableFolderGivesAnEmptyListAndAWarning) {
  const auto missing = top_ / "absent";
  // A folder that can't be read is logged with the system's error number, 2 for a missing one, and
  // doesn't throw.
  EXPECT_TRUE(list_serial_ports(missing).empty());
  EXPECT_EQ(
      testing::log_messages(),
      std::vector<std::string>{"listing serial ports in " + missing.string() + " failed: error 2"});
}

TEST(SerialPortListSystemTest, ReadsThisMachinesListWithoutFailing) {
  kv::core::LogBuffer::instance()->clear();
  // The loop also passes on a machine with no ports; what must hold everywhere is the prefix and
  // the empty log.
  for (const auto& p : list_serial_ports()) EXPECT_EQ(p.port.rfind("/dev/", 0), 0u) << p.port;
  EXPECT_TRUE(testing::log_messages().empty());
}

TEST(ExtractComPortTest, TakesTheLastParenthesesWhenTheyHoldAComName) {
  struct Case {
    const char* name;
    const char* port;
  };
  // Only the last pair of parentheses counts, so "Port (COM3) (x)" gives nothing. At least one
  // character must follow COM, but it need not be a digit, and the case is kept as written.
  for (const auto& c : {
           Case{"USB Serial Device (COM3)", "COM3"},
           Case{"Adapter (com12)", "com12"},
           Case{"Odd (COMX)", "COMX"},
           Case{"Port (COM3) (x)", ""},
           Case{"Short (COM)", ""},
           Case{"Printer Port (LPT1)", ""},
           Case{"Reversed )COM3(", ""},
           Case{"No parentheses", ""},
           Case{"", ""},
           Case{"(COM1", ""},
       }) {
    EXPECT_EQ(extract_com_port(c.name), c.port) << c.name;
  }
}

TEST(SerialPortDescriptionTest, CutsTheTrailingPortPartAndTrims) {
  struct Case {
    const char* name;
    const char* description;
  };
  // The cut starts at the last "(COM", so "A (COM1) B (COM2)" keeps its first part. Unlike the
  // port name, it needs no closing parenthesis: "(COM" alone leaves nothing. Tabs and line ends
  // are trimmed like spaces.
  for (const auto& c : {
           Case{"USB Serial Device (COM3)", "USB Serial Device"},
           Case{"  Adapter\t(COM4)", "Adapter"},
           Case{"Modem(COM7)", "Modem"},
           Case{"A (COM1) B (COM2)", "A (COM1) B"},
           Case{"Printer Port (LPT1)", "Printer Port (LPT1)"},
           Case{"(COM", ""},
           Case{"COM", "COM"},
           Case{" \r\n", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(serial_port_description(c.name), c.description) << c.name;
  }
}

}  // namespace
}  // namespace kv::network
