// The adapter list and the TCP reachability probe, against this machine's own loopback.

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "kv/editor/network_adapter.h"
#include "kv/editor/tcp_probe.h"
#include "kv/platform/testing/loopback_ports.h"

namespace kv::editor {
namespace {

using kv::platform::testing::FullBacklogListener;
using kv::platform::testing::LoopbackPort;

// The entry is looked up by name, so the test relies on Linux calling its loopback "lo". An
// interface that came back twice, or not at all, fails the count before any field is looked at.
TEST(NetworkAdapterTest, ListsLoopbackOnceWithItsAddressAndPrefix) {
  const auto adapters = list_network_adapters();
  const auto lo_count = std::count_if(adapters.begin(), adapters.end(),
                                      [](const NetworkAdapter& a) { return a.name == "lo"; });
  // Fatal on purpose: the search below dereferences its result unchecked, which is valid only when
  // a match exists.
  ASSERT_EQ(lo_count, 1);
  const auto lo = *std::find_if(adapters.begin(), adapters.end(),
                                [](const NetworkAdapter& a) { return a.name == "lo"; });
  // Network order: the first octet in the lowest byte of memory.
  const auto* octets = reinterpret_cast<const unsigned char*>(&lo.address);
  EXPECT_EQ(octets[0], 127);
  EXPECT_EQ(octets[3], 1);
  // Covers the two middle octets that the checks above skip: INADDR_LOOPBACK is 0x7F000001, so
  // memory must hold 127, 0, 0, 1.
  EXPECT_EQ(lo.address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(lo.prefix_length, 8u);
  EXPECT_TRUE(lo.up);
  // The loopback's physical address is six zero bytes.
  EXPECT_EQ(lo.mac, (std::array<std::uint8_t, 6>{}));
  // Holds for the whole list, not just loopback: an adapter that is down must not be listed.
  for (const auto& a : adapters) EXPECT_TRUE(a.up) << a.name;
}

TEST(NetworkAdapterTest, RouteMetricIsTheInterfacesLowestAndZeroWithoutRoutes) {
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t20\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
      "eth1\t0002A8C0\t00000000\t0001\t0\t0\tbad\t00FFFFFF\t0\t0\t0\n"
      "short line\n";
  // eth0 has two routes, with metrics 100 and 20, and the lower one wins.
  EXPECT_EQ(route_metric(table, "eth0"), 20u);
  EXPECT_EQ(route_metric(table, "wlan0"), 600u);
  // The metric column reads "bad", which counts as no metric instead of failing the parse. The
  // line with too few columns at the table's end must be passed over in the same way.
  EXPECT_EQ(route_metric(table, "eth1"), 0u);
  EXPECT_EQ(route_metric(table, "Iface"), 0u);  // the header is no route
  EXPECT_EQ(route_metric(table, "lo"), 0u);
  EXPECT_EQ(route_metric("", "eth0"), 0u);
}

TEST(TcpProbeTest, WaitIsSplitIntoSecondsAndMicroseconds) {
  struct Case {
    std::int64_t ms, seconds, micros;
  };
  // 1500 ms splits into 1 s and 500 ms, the latter given as 500000 microseconds. A negative wait
  // is clamped to zero, so neither part ever goes below it for -5.
  for (const auto& c : {Case{1500, 1, 500000}, Case{500, 0, 500000}, Case{2000, 2, 0},
                        Case{1, 0, 1000}, Case{0, 0, 0}, Case{-5, 0, 0}}) {
    const auto w = probe_wait(c.ms);
    EXPECT_EQ(w.seconds, c.seconds) << c.ms;
    EXPECT_EQ(w.microseconds, c.micros) << c.ms;
  }
}

TEST(TcpProbeTest, ListeningPortIsReachable) {
  LoopbackPort port;
  ASSERT_TRUE(port.listen());
  const auto r = probe_tcp_reachable("127.0.0.1", port.port(), 1500);
  EXPECT_TRUE(r.reachable);
  EXPECT_EQ(r.error, 0);
  EXPECT_GE(r.elapsed_ms, 0);
  EXPECT_LT(r.elapsed_ms, 1500);
}

TEST(TcpProbeTest, PortWithoutListenerIsRefused) {
  LoopbackPort port;
  ASSERT_NE(port.port(), 0);
  // Nothing called listen() on this port, so the kernel refuses the connection at once and the
  // probe ends long before its limit.
  const auto r = probe_tcp_reachable("127.0.0.1", port.port(), 1500);
  EXPECT_FALSE(r.reachable);
  EXPECT_EQ(r.error, ECONNREFUSED);
  EXPECT_LT(r.elapsed_ms, 1500);
}

TEST(TcpProbeTest, SilentListenerTimesOutAfterTheLimit) {
  FullBacklogListener silent;
  ASSERT_TRUE(silent.ready());
  // With the backlog full the connection attempt gets no answer, so only the probe's own 300 ms
  // limit can end it. The upper bound is loose to allow for a busy machine.
  const auto r = probe_tcp_reachable("127.0.0.1", silent.port(), 300);
  EXPECT_FALSE(r.reachable);
  EXPECT_EQ(r.error, ETIMEDOUT);
  EXPECT_GE(r.elapsed_ms, 300);
  EXPECT_LT(r.elapsed_ms, 5000);
}

TEST(TcpProbeTest, UnresolvableHostReportsTheResolversMessage) {
  // An empty name is refused by the resolver itself, with no lookup on the network.
  const auto r = probe_tcp_reachable("", 10940, 500);
  EXPECT_FALSE(r.reachable);
  EXPECT_NE(r.error, 0);
  // Compared with the resolver's own text rather than a literal, since the wording belongs to the
  // C library.
  EXPECT_EQ(r.resolve_error, ::gai_strerror(EAI_NONAME));
  EXPECT_LT(r.elapsed_ms, 5000);
  // A failure after the lookup keeps the message empty: its code is an error number.
  LoopbackPort port;
  ASSERT_NE(port.port(), 0);
  EXPECT_EQ(probe_tcp_reachable("127.0.0.1", port.port(), 1500).resolve_error, "");
}

}  // namespace
}  // namespace kv::editor
